// Reading a help file shaped like OpenEdge's ABL reference: a few thousand HTML pages of 1 KB to
// 80 KB, a table of contents and an index, LZX-compressed with a reset point every 64 KiB.
//
// The file is made once per run with the test kit's CHM writer. Peak memory is measured in a
// fresh process (chm_peak), so nothing the benchmark itself holds is counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/ref/chm.h"
#include "internal/ref/testkit.h"

#ifndef VEXO_CHM_PEAK
#define VEXO_CHM_PEAK "chm_peak"
#endif

namespace vexo::ref {
namespace {

namespace fs = std::filesystem;

constexpr int kPages = 3500;

const char* const kWords[] = {
    "DEFINE",    "BUFFER",  "FOR",       "EACH",      "customer", "NO-LOCK",   "WHERE",  "the",
    "a",         "of",      "statement", "table",     "field",    "index",     "record", "ABL",
    "function",  "returns", "value",     "handle",    "query",    "is",        "phrase", "option",
    "syntax",    "example", "see",       "also",      "widget",   "attribute", "method", "event",
    "CHARACTER", "INTEGER", "LOGICAL",   "procedure", "frame"};

// Page sizes like the reference's: most pages a few KB, some long, a few very long.
size_t PageSize(int n) {
  uint32_t x = static_cast<uint32_t>(n) * 2246822519u + 7;
  x ^= x >> 13;
  x *= 3266489917u;
  x ^= x >> 16;
  const uint32_t r = x % 100;
  if (r < 70) return 1000 + x % 5000;   // 1-6 KB
  if (r < 95) return 6000 + x % 14000;  // 6-20 KB
  return 20000 + x % 60000;             // 20-80 KB
}

// Deterministic page text that compresses like help pages do.
std::string Page(int n) {
  std::string out = base::Format(
      "<html><head><title>KEYWORD-%d statement</title><link rel=\"stylesheet\" "
      "href=\"style.css\"></head><body><h1 class=\"title\">KEYWORD-%d statement</h1>\n",
      n, n);
  const size_t size = PageSize(n);
  uint32_t x = static_cast<uint32_t>(n) * 2654435761u + 1;
  while (out.size() < size) {
    out += "<p class=\"body\">";
    for (int w = 0; w < 40; ++w) {
      x = x * 1103515245u + 12345u;
      out += kWords[(x >> 16) % (sizeof(kWords) / sizeof(kWords[0]))];
      out += (x >> 8) % 11 == 0 ? ".\n" : " ";
    }
    const uint32_t target = (x >> 4) % kPages;
    out += base::Format("<a href=\"p%d.htm\">KEYWORD-%d</a></p>\n", target, target);
    if ((x >> 3) % 5 == 0) {
      out +=
          "<table class=\"syntax\"><tr><td><b>DEFINE</b> [ NEW [ GLOBAL ] SHARED ] "
          "<b>BUFFER</b> <i>buffer-name</i> <b>FOR</b> <i>table-name</i></td></tr></table>\n";
    }
  }
  return out + "</body></html>\n";
}

std::string Object(const std::string& name, const std::string& local) {
  return "<li><object type=\"text/sitemap\"><param name=\"Name\" value=\"" + name +
         "\"><param name=\"Local\" value=\"" + local + "\"></object>\n";
}

struct Fixture {
  std::string Dir, CHM;
  uint64_t FileBytes = 0, SectionBytes = 0, Largest = 0;
  size_t Entries = 0;
  std::string Middle;  // a page in the middle of the section
  bool OK = false;
};

const Fixture& Chm() {
  static const Fixture fixture = [] {
    Fixture f;
    f.Dir = (fs::temp_directory_path() / "vexo-chm-bench").string();
    fs::remove_all(f.Dir);
    fs::create_directories(f.Dir);
    std::vector<testkit::ChmItem> items;
    std::string toc = "<ul>", index = "<ul>";
    for (int i = 0; i < kPages; ++i) {
      const std::string name = base::Format("p%d.htm", i);
      items.push_back({"/" + name, Page(i), 1});
      toc += Object(base::Format("KEYWORD-%d statement", i), name);
      index += Object(base::Format("KEYWORD-%d", i), name) +
               Object(base::Format("term %d", i % 1000), name);
    }
    items.push_back({"/toc.hhc", toc + "</ul>", 1});
    items.push_back({"/index.hhk", index + "</ul>", 1});
    items.push_back({"/#SYSTEM", std::string(4096, 's'), 0});
    for (const testkit::ChmItem& item : items) {
      if (item.Section == 1) f.SectionBytes += item.Bytes.size();
      f.Largest = std::max<uint64_t>(f.Largest, item.Bytes.size());
    }
    f.Middle = items[kPages / 2].Name;
    const std::string bytes = testkit::WriteChm(items, {.EntriesPerChunk = 120}).Bytes;
    f.FileBytes = bytes.size();
    f.CHM = f.Dir + "/ref.chm";
    std::FILE* out = std::fopen(f.CHM.c_str(), "wb");
    if (out == nullptr) return f;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !written) return f;
    base::Result<ChmFile> file = OpenCHM(f.CHM);
    if (!file.ok()) return f;
    f.Entries = file->Names().size();
    f.OK = true;
    return f;
  }();
  return fixture;
}

bool Ready(benchmark::State& state) {
  if (Chm().OK) return true;
  state.SkipWithError("could not write the CHM file");
  return false;
}

void Sizes(benchmark::State& state) {
  const Fixture& f = Chm();
  state.counters["fileMB"] = static_cast<double>(f.FileBytes) / 1e6;
  state.counters["sectionMB"] = static_cast<double>(f.SectionBytes) / 1e6;
  state.counters["entries"] = static_cast<double>(f.Entries);
}

// Open the file and read every entry, in the order Names gives them.
void BM_ReadAllEntries(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    base::Result<ChmFile> file = OpenCHM(Chm().CHM);
    size_t total = 0;
    for (const std::string& name : file->Names()) total += file->Read(name)->size();
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Chm().SectionBytes));
  Sizes(state);
}
BENCHMARK(BM_ReadAllEntries)->Unit(benchmark::kMillisecond)->UseRealTime();

// Open the file and read every entry in byte order of the names, which is not the order of
// their bytes in the section.
void BM_ReadAllEntriesByName(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    base::Result<ChmFile> file = OpenCHM(Chm().CHM);
    std::vector<std::string> names = file->Names();
    std::sort(names.begin(), names.end());
    size_t total = 0;
    for (const std::string& name : names) total += file->Read(name)->size();
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Chm().SectionBytes));
  Sizes(state);
}
BENCHMARK(BM_ReadAllEntriesByName)->Unit(benchmark::kMillisecond)->UseRealTime();

// Open the file and read every entry in a random order: the worst case, where most reads start
// a decoder at their interval's reset point.
void BM_ReadAllEntriesShuffled(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    base::Result<ChmFile> file = OpenCHM(Chm().CHM);
    std::vector<std::string> names = file->Names();
    std::shuffle(names.begin(), names.end(), std::mt19937(1));
    size_t total = 0;
    for (const std::string& name : names) total += file->Read(name)->size();
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Chm().SectionBytes));
  Sizes(state);
}
BENCHMARK(BM_ReadAllEntriesShuffled)->Unit(benchmark::kMillisecond)->UseRealTime();

// Open the file alone: reading it whole and parsing the directory.
void BM_Open(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(OpenCHM(Chm().CHM)->entries().size());
  Sizes(state);
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->UseRealTime();

// Open the file and read one page from the middle of the section.
void BM_ReadOneEntry(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    base::Result<ChmFile> file = OpenCHM(Chm().CHM);
    benchmark::DoNotOptimize(file->Read(Chm().Middle)->size());
  }
  Sizes(state);
}
BENCHMARK(BM_ReadOneEntry)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole compressed section decoded at once.
void BM_DecompressSection(benchmark::State& state) {
  if (!Ready(state)) return;
  base::Result<ChmFile> file = OpenCHM(Chm().CHM);
  for (auto _ : state) {
    base::Result<std::string> section = file->Decompress();
    benchmark::DoNotOptimize(section->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Chm().SectionBytes));
  Sizes(state);
}
BENCHMARK(BM_DecompressSection)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the C reader's extraction in `out` lacks of the entries ours reads ("" when nothing):
// it writes a file for each non-empty entry whose name starts with "/".
std::string ExtractedShortOf(const std::string& out) {
  base::Result<ChmFile> file = OpenCHM(Chm().CHM);
  if (!file.ok()) return file.error().message();
  size_t want_files = 0, got_files = 0;
  uint64_t want_bytes = 0, got_bytes = 0;
  std::string first_bad;
  for (const std::string& key : file->Names()) {
    const std::string& name = file->entries().at(key).Name;  // as stored, as the files are named
    if (!name.starts_with("/") || name.ends_with("/")) continue;
    base::Result<std::string_view> ours = file->Read(key);
    if (!ours.ok() || ours->empty()) continue;
    ++want_files;
    want_bytes += ours->size();
    const std::string theirs = testkit::ReadAll(out + name);
    if (theirs == *ours) {
      ++got_files;
      got_bytes += theirs.size();
    } else if (first_bad.empty()) {
      first_bad = name;
    }
  }
  if (got_files == want_files) return "";
  return base::Format("%d of %d entries (%d of %d bytes) match, first wrong: %s", got_files,
                      want_files, got_bytes, want_bytes, first_bad);
}

// The C library's tool extracting every page of the same file to a folder.
void BM_ExtractChmLib(benchmark::State& state) {
  if (!Ready(state) || std::system("command -v extract_chmLib >/dev/null 2>&1") != 0) {
    state.SkipWithError("extract_chmLib (libchm-bin) or the CHM file is missing");
    return;
  }
  const std::string out = Chm().Dir + "/out";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    if (std::system(("extract_chmLib " + Chm().CHM + " " + out + " >/dev/null").c_str()) != 0) {
      state.SkipWithError("extract_chmLib failed");
      return;
    }
  }
  // A C reader that gives up on entries is fast for no reason: its figure counts only when it
  // wrote every entry ours reads, byte for byte.
  const std::string short_of = ExtractedShortOf(out);
  if (!short_of.empty()) {
    state.SkipWithError(("extract_chmLib read less than ours: " + short_of).c_str());
    return;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Chm().SectionBytes));
  Sizes(state);
}
BENCHMARK(BM_ExtractChmLib)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak resident memory of a fresh process that opens the file and reads every entry ("all") or
// one page: the peak, and its rise over the process before it opened the file.
void PeakMemory(benchmark::State& state, const std::string& what) {
  if (!Ready(state)) return;
  long base_kib = 0, peak_kib = 0;
  for (auto _ : state) {
    const std::string command = std::string(VEXO_CHM_PEAK) + " " + Chm().CHM + " " + what;
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr || std::fscanf(p, "%ld %ld", &base_kib, &peak_kib) != 2) {
      if (p != nullptr) pclose(p);
      state.SkipWithError("chm_peak failed");
      return;
    }
    pclose(p);
  }
  state.counters["peakMB"] = static_cast<double>(peak_kib) / 1024;
  state.counters["riseMB"] = static_cast<double>(peak_kib - base_kib) / 1024;
  state.counters["largestEntryMB"] = static_cast<double>(Chm().Largest) / 1e6;
  Sizes(state);
}

void BM_PeakMemoryReadAll(benchmark::State& state) { PeakMemory(state, "all"); }
BENCHMARK(BM_PeakMemoryReadAll)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeakMemoryReadOne(benchmark::State& state) { PeakMemory(state, Chm().Middle); }
BENCHMARK(BM_PeakMemoryReadOne)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vexo::ref
