// The readers behind batch compiles: the usage index and lint read the cross-reference and the
// listing of every file of a project, so their cost per file bounds how fast a whole project is
// indexed or linted (the compile itself aside). The inputs are generated in the compiler's
// layouts: a cross-reference of N entries over a procedure and two include files, and a listing
// of N source lines with includes and a block table. "items/s" counts entries or lines.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/worker/outputs.h"
#include "internal/platform/dirs.h"
#include "internal/platform/env.h"
#include "internal/worker/listing.h"
#include "internal/worker/session.h"
#include "internal/worker/xref.h"

namespace vexo::worker {
namespace {

// A project folder that lives as long as the benchmark process.
struct BenchRoot {
  std::string Path;
  BenchRoot() {
    auto dir = platform::MakeTempDir(platform::ProcessEnviron(), "vexo-bench-");
    Path = dir.ok() ? *dir : "/tmp";
  }
  ~BenchRoot() {
    std::error_code ec;
    if (Path != "/tmp") std::filesystem::remove_all(Path, ec);
  }
};

Session BenchSession() {
  static BenchRoot root;
  Session s;
  s.Root = root.Path;
  return s;
}

void BM_ParseXref(benchmark::State& state) {
  Session s = BenchSession();
  std::string xml = bench::XrefText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto refs = ParseXref(s, xml);
    benchmark::DoNotOptimize(refs);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_ParseXref)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ListingBlocksAndLines(benchmark::State& state) {
  Session s = BenchSession();
  std::string listing = bench::ListingText(static_cast<int>(state.range(0)));
  std::vector<std::string> sources = {s.Root + "/src/app/order.p", s.Root + "/src/inc/defs.i"};
  for (auto _ : state) {
    ParsedListing parsed = ParseListing(listing);
    auto blocks = ListingBlocks(s, std::move(parsed.Rows), sources);
    auto lines = ListedLines(s, sources[0], parsed.Lines, sources);
    benchmark::DoNotOptimize(blocks);
    benchmark::DoNotOptimize(lines);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(listing.size()));
}
BENCHMARK(BM_ListingBlocksAndLines)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace
}  // namespace vexo::worker

BENCHMARK_MAIN();
