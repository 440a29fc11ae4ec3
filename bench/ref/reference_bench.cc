// Building, caching and searching a reference the size of OpenEdge's ABL reference (a few
// thousand pages): the build runs once per help file, the load once per process, searches and
// look-ups on every tool call.
//
// The help file is made once per run with the test kit's CHM writer from generated pages.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/platform/env.h"
#include "internal/ref/build.h"
#include "internal/ref/cache.h"
#include "internal/ref/testkit.h"

namespace vexo::ref {
namespace {

namespace fs = std::filesystem;

// Page count of the generated help file; Page also draws every link target modulo this, so each
// link points at one of pages 0 to 3999.
constexpr int kPages = 4000;

const char* const kKinds[] = {"statement", "function", "method", "attribute", "property",
                              "event",     "class",    "handle", "phrase",    "widget"};
const char* const kWords[] = {"DEFINE", "BUFFER", "FOR",    "EACH",    "customer", "NO-LOCK",
                              "WHERE",  "the",    "a",      "of",      "table",    "field",
                              "index",  "record", "ABL",    "returns", "value",    "handle",
                              "query",  "is",     "option", "syntax",  "example",  "see"};

std::string Title(int n) {
  if (n % 10 == 6) return base::Format("Progress.Lang.Class%d class", n);
  return base::Format("KEYWORD-%d%s %s", n, n % 10 == 2 ? "( )" : "", kKinds[n % 10]);
}

std::string Page(int n) {
  std::string out =
      "<html><head><title>" + Title(n) + "</title></head><body><h1>" + Title(n) + "</h1>\n";
  // Seeds the generator from the page number, so each page's words are the same on every run but
  // differ from page to page.
  uint32_t x = static_cast<uint32_t>(n) * 2654435761u + 1;
  for (int p = 0; p < 10; ++p) {
    out += "<p>";
    for (int w = 0; w < 40; ++w) {
      // A linear congruential step; bits above 16 pick among the 24 words, and a separate slice of
      // bits ends a sentence after roughly one word in eleven.
      x = x * 1103515245u + 12345u;
      out += kWords[(x >> 16) % (sizeof(kWords) / sizeof(kWords[0]))];
      out += (x >> 8) % 11 == 0 ? ".\n" : " ";
    }
    // Uses the generator's state after the paragraph's 40 words, so each paragraph links to a
    // pseudo-random page titled as Title would name it.
    const int target = static_cast<int>((x >> 4) % kPages);
    out += base::Format("<a href=\"p%d.htm\">%s</a></p>\n", target, Title(target));
  }
  out +=
      "<pre>DEFINE BUFFER b FOR Customer.\nFIND FIRST b NO-LOCK.</pre>\n"
      "<table><tr><th>Option</th><th>Meaning</th></tr><tr><td>FOR</td><td>The table</td></tr>"
      "</table>\n";
  // Only page 1 carries a 1,500-row keyword table, making it far larger than the others; its
  // abbreviation column holds "KEYW" on every fourth row and a dash entity otherwise.
  if (n == 1) {
    out += "<table><tr><th>Keyword</th><th>Rsrv</th><th>Abbreviation</th></tr>";
    for (int k = 0; k < 1500; ++k) {
      out += base::Format("<tr><td>KEYWORD-%d</td><td>%s</td><td>%s</td></tr>", k,
                          k % 3 ? "&#10003;" : "", k % 4 ? "&#8211;" : "KEYW");
    }
    out += "</table>";
  }
  return out + "</body></html>\n";
}

// Builds one sitemap entry in the HTML Help list format that the toc.hhc and index.hhk entries
// below are written in.
std::string Object(const std::string& name, const std::string& local) {
  return "<li><object type=\"text/sitemap\"><param name=\"Name\" value=\"" + name +
         "\"><param name=\"Local\" value=\"" + local + "\"></object>\n";
}

// OK stays false unless the help file was both built and saved to the cache file.
struct Fixture {
  std::string Dir, CHM, CacheFile;
  bool OK = false;
};

const Fixture& Help() {
  // A function-local static is initialised once, so the help file is written, built and cached a
  // single time per process, whichever benchmark reaches it first.
  static const Fixture fixture = [] {
    Fixture f;
    f.Dir = (fs::temp_directory_path() / "vexo-ref-reference-bench").string();
    // Clears whatever an earlier run left in the folder before writing afresh.
    fs::remove_all(f.Dir);
    fs::create_directories(f.Dir);
    std::vector<testkit::ChmItem> items;
    std::string toc = "<ul>" + Object("ABL Reference", "p0.htm") + "<ul>";
    std::string index = "<ul>";
    for (int i = 0; i < kPages; ++i) {
      const std::string name = base::Format("p%d.htm", i);
      items.push_back({"/" + name, Page(i), 1});
      // Every hundredth page opens a new "Part" node, closing the previous part's list first; the
      // three closing tags below then end the last part, the root's list and the outer list.
      if (i % 100 == 0) {
        toc += (i > 0 ? "</ul>" : "") + Object(base::Format("Part %d", i), name) + "<ul>";
      }
      toc += Object(Title(i), name);
      // Terms repeat every 1,000 pages, so each of the 1,000 index terms appears four times, once
      // for each of four pages.
      index += Object(base::Format("term %d", i % 1000), name);
    }
    items.push_back({"/toc.hhc", toc + "</ul></ul></ul>", 1});
    items.push_back({"/index.hhk", index + "</ul>", 1});
    f.CHM = f.Dir + "/ref.chm";
    std::ofstream(f.CHM, std::ios::binary)
        << testkit::WriteChm(items, {.EntriesPerChunk = 120}).Bytes;
    base::Result<Reference> ref = BuildFromCHM(f.CHM, "12.8");
    if (!ref.ok()) return f;
    f.CacheFile = f.Dir + "/cache/ref.json.gz";
    // A truthy result from SaveReference is taken as failure here, so OK is set only after a save
    // that returns a falsy value.
    if (SaveReference(*ref, f.CacheFile)) return f;
    f.OK = true;
    return f;
  }();
  return fixture;
}

// Called first by every benchmark, so a fixture that could not be made skips the benchmark with an
// error instead of running it.
bool Ready(benchmark::State& state) {
  if (Help().OK) return true;
  state.SkipWithError("could not make the help file");
  return false;
}

// Loaded once from the cache file Help wrote and dereferenced unchecked, so callers go through
// Ready first.
const Reference& Loaded() {
  static const Reference ref = *LoadReference(Help().CacheFile);
  return ref;
}

void BM_BuildFromCHM(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    base::Result<Reference> ref = BuildFromCHM(Help().CHM, "12.8");
    benchmark::DoNotOptimize(ref->Entries.size());
  }
  state.counters["MB"] = static_cast<double>(fs::file_size(Help().CHM)) / 1e6;
}
BENCHMARK(BM_BuildFromCHM)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveReference(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::string file = Help().Dir + "/save/ref.json.gz";
  // Every iteration rewrites the same file, and its size is read once the loop has finished.
  for (auto _ : state) benchmark::DoNotOptimize(SaveReference(Loaded(), file));
  state.counters["cacheMB"] = static_cast<double>(fs::file_size(file)) / 1e6;
}
BENCHMARK(BM_SaveReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadReference(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    base::Result<Reference> ref = LoadReference(Help().CacheFile);
    benchmark::DoNotOptimize(ref->Entries.size());
  }
}
BENCHMARK(BM_LoadReference)->Unit(benchmark::kMillisecond)->UseRealTime();

// The key reads the whole help file; an open of a help file already opened in the process, as
// every tool call makes, looks at its size and time instead: the peer of BM_CacheKey.
void BM_CacheKey(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(CacheKey(Help().CHM));
  state.counters["MB"] = static_cast<double>(fs::file_size(Help().CHM)) / 1e6;
}
BENCHMARK(BM_CacheKey)->Unit(benchmark::kMicrosecond);

void BM_OpenAgain(benchmark::State& state) {
  if (!Ready(state)) return;
  // Points the cache's home at a folder under the fixture, so the cache this benchmark writes
  // stays inside it.
  platform::MapEnviron env;
  env.Set("XDG_CACHE_HOME", Help().Dir + "/open");
  ReferenceCache cache(env);
  // The first open happens outside the timed loop, so every timed call opens a help file the cache
  // has already seen.
  if (!cache.Open(Help().CHM, "12.8").ok()) {
    state.SkipWithError("could not open the help file");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(cache.Open(Help().CHM, "12.8"));
  state.counters["MB"] = static_cast<double>(fs::file_size(Help().CHM)) / 1e6;
}
BENCHMARK(BM_OpenAgain)->Unit(benchmark::kMicrosecond);

// A title match, a name with "()", two common words of the text, a word found nowhere.
void BM_Search(benchmark::State& state) {
  if (!Ready(state)) return;
  static const char* const kQueries[] = {"KEYWORD-123 statement", "keyword-102()",
                                         "buffer customer", "zebra"};
  // DenseRange(0, 3) supplies indices 0 to 3, one for each of the four queries.
  const char* query = kQueries[state.range(0)];
  const Reference& ref = Loaded();
  int64_t total = 0;
  for (auto _ : state) {
    // Asks for at most 10 hits with default options; Total from the last iteration is reported as
    // a counter after the loop.
    SearchResult r = ref.Search(query, {}, 10);
    total = r.Total;
    benchmark::DoNotOptimize(r.Hits.data());
  }
  state.SetLabel(query);
  state.counters["total"] = static_cast<double>(total);
}
BENCHMARK(BM_Search)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_FindAndShow(benchmark::State& state) {
  if (!Ready(state)) return;
  const Reference& ref = Loaded();
  for (auto _ : state) {
    // Page 3006's title ends in "Class3006 class", so this looks up an existing class page by the
    // tail of its name.
    auto e = ref.Find("Class3006 class");
    benchmark::DoNotOptimize((*e)->Show(0, 12000).Text.size());
  }
}
BENCHMARK(BM_FindAndShow)->Unit(benchmark::kMicrosecond);

void BM_Keyword(benchmark::State& state) {
  if (!Ready(state)) return;
  const Reference& ref = Loaded();
  for (auto _ : state) benchmark::DoNotOptimize(ref.Keyword("keyw"));
}
BENCHMARK(BM_Keyword)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vexo::ref
