// Decoding a large CHM section, against the C library's extract_chmLib on the same file.
//
// The file is made once per run with chmcmd (fp-utils) from generated pages of several MB.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/base/format.h"
#include "internal/ref/chm.h"

namespace vexo::ref {
namespace {

namespace fs = std::filesystem;

constexpr int kPages = 2500;

// Deterministic page text that compresses like help pages do.
std::string Page(int n) {
  static const char* const kWords[] = {
      "DEFINE", "BUFFER", "FOR", "EACH", "customer", "NO-LOCK", "WHERE", "the", "a", "of",
      "statement", "table", "field", "index", "record", "ABL", "function", "returns", "value",
      "handle", "query", "is", "phrase", "option", "syntax", "example", "see", "also"};
  std::string out = base::Format(
      "<html><head><title>Page %d statement</title></head><body><h1>Page %d statement</h1>\n", n, n);
  uint32_t x = static_cast<uint32_t>(n) * 2654435761u + 1;
  for (int p = 0; p < 12; ++p) {
    out += "<p>";
    for (int w = 0; w < 40; ++w) {
      x = x * 1103515245u + 12345u;
      out += kWords[(x >> 16) % (sizeof(kWords) / sizeof(kWords[0]))];
      out += (x >> 8) % 11 == 0 ? ".\n" : " ";
    }
    out += base::Format("<a href=\"p%d.htm\">page %d</a></p>\n", (x >> 4) % kPages, (x >> 4) % kPages);
  }
  out += "<table><tr><td>Option</td><td>Meaning</td></tr></table></body></html>\n";
  return out;
}

struct Fixture {
  std::string dir;
  std::string chm;
  uint64_t section_bytes = 0;
  bool ok = false;
};

const Fixture& Chm() {
  static const Fixture fixture = [] {
    Fixture f;
    f.dir = (fs::temp_directory_path() / "vexo-ref-bench").string();
    fs::remove_all(f.dir);
    fs::create_directories(f.dir);
    std::ofstream hhp(f.dir + "/p.hhp");
    hhp << "[OPTIONS]\nCompiled file=ref.chm\nTitle=Bench\nDefault topic=p0.htm\n\n[FILES]\n";
    for (int i = 0; i < kPages; ++i) {
      const std::string name = base::Format("p%d.htm", i);
      std::ofstream(f.dir + "/" + name) << Page(i);
      hhp << name << "\n";
    }
    hhp.close();
    if (std::system(("cd " + f.dir + " && chmcmd p.hhp >/dev/null 2>&1").c_str()) != 0) return f;
    f.chm = f.dir + "/ref.chm";
    base::Result<ChmFile> file = OpenCHM(f.chm);
    if (!file.ok()) return f;
    base::Result<std::string> section = file->Decompress();
    if (!section.ok()) return f;
    f.section_bytes = section->size();
    f.ok = true;
    return f;
  }();
  return fixture;
}

// Ours: open the file, decode the compressed section and read every entry.
void BM_ReadAllEntries(benchmark::State& state) {
  const Fixture& f = Chm();
  if (!f.ok) {
    state.SkipWithError("could not make the CHM file (is chmcmd installed?)");
    return;
  }
  for (auto _ : state) {
    base::Result<ChmFile> file = OpenCHM(f.chm);
    size_t total = 0;
    for (const std::string& name : file->Names()) total += file->Read(name)->size();
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.section_bytes));
  state.counters["sectionMB"] = static_cast<double>(f.section_bytes) / 1e6;
}
BENCHMARK(BM_ReadAllEntries)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ours, decoding only.
void BM_DecompressSection(benchmark::State& state) {
  const Fixture& f = Chm();
  if (!f.ok) {
    state.SkipWithError("could not make the CHM file (is chmcmd installed?)");
    return;
  }
  base::Result<ChmFile> file = OpenCHM(f.chm);
  for (auto _ : state) {
    base::Result<std::string> section = file->Decompress();
    benchmark::DoNotOptimize(section->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.section_bytes));
}
BENCHMARK(BM_DecompressSection)->Unit(benchmark::kMillisecond)->UseRealTime();

// The C library's tool extracting every page of the same file to a folder.
void BM_ExtractChmLib(benchmark::State& state) {
  const Fixture& f = Chm();
  if (!f.ok || std::system("command -v extract_chmLib >/dev/null 2>&1") != 0) {
    state.SkipWithError("extract_chmLib (libchm-bin) or the CHM file is missing");
    return;
  }
  const std::string out = f.dir + "/out";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    if (std::system(("extract_chmLib " + f.chm + " " + out + " >/dev/null").c_str()) != 0) {
      state.SkipWithError("extract_chmLib failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.section_bytes));
}
BENCHMARK(BM_ExtractChmLib)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vexo::ref
