// The dependency scan over whole projects: one file's scan, and a project's graph rebuilt per
// request from the scan cache (the case of every dependents query, impact check and lint run).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/abl/corpus.h"
#include "internal/base/format.h"
#include "internal/deps/dependents.h"
#include "internal/deps/graph.h"
#include "internal/deps/scan.h"
#include "internal/platform/dirs.h"
#include "internal/platform/env.h"

namespace {

using namespace vexo;

// A procedure of about `lines` lines with includes, RUNs, class uses and plain code.
std::string Source(int i, int lines) {
  std::string s = "USING acme.sales.*.\n{inc/defs.i}\n";
  for (int l = 0; l < lines; ++l) {
    switch (l % 8) {
      case 0:
        // The RUN target index wraps at 500 and moves by 8 per RUN line. For example, file 3 names
        // sub/p3.p, then sub/p11.p, and file 498 at l = 8 names sub/p6.p.
        s += base::Format("RUN sub/p%d.p (INPUT cName, OUTPUT TABLE ttOrder).\n", (i + l) % 500);
        break;
      case 1:
        s += "DEFINE VARIABLE o AS Order NO-UNDO.\n";
        break;
      case 2:
        s += "o = NEW Order().\n";
        break;
      case 3:
        s += "FOR EACH Customer NO-LOCK WHERE Customer.CustNum > 10:\n";
        break;
      case 4:
        s += "  DISPLAY Customer.Name Customer.Balance. /* a comment RUN x.p */\n";
        break;
      case 5:
        s += "END.\n";
        break;
      case 6:
        s += "MESSAGE \"text with RUN y.p inside\" Util:Format(cName).\n";
        break;
      default:
        s += "ASSIGN iCount = iCount + 1.\n";
        break;
    }
  }
  return s;
}

void BM_Scan(benchmark::State& state) {
  // Source(1, n) yields n + 2 lines: the USING and include header plus n body lines. The text's
  // size sets the bytes-per-second figure.
  std::string text = Source(1, static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(deps::Scan(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Scan)->Arg(100)->Arg(2000)->Arg(8000);

// The scan of every file of the realistic corpus (bench/abl/corpus.h), from memory.
void BM_ScanRealisticCorpus(benchmark::State& state) {
  // As a function-local static, the corpus is built on the first call only and reused each time
  // the framework runs this benchmark again.
  static const bench::AblCorpus* c = new bench::AblCorpus(bench::MakeAblCorpus());
  size_t refs = 0;
  for (auto _ : state) {
    // Reset on each pass so the counter gives the refs of one pass over the corpus, not a running
    // sum.
    refs = 0;
    for (const auto& f : c->Programs) refs += deps::Scan(f.Text).Refs.size();
    for (const auto& [name, text] : c->Includes) refs += deps::Scan(text).Refs.size();
  }
  // The byte count of one pass over programs and includes, multiplied by the iterations to give
  // throughput.
  const size_t bytes = c->ProgramBytes + c->IncludeBytes;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.counters["corpus_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["refs"] = static_cast<double>(refs);
}
BENCHMARK(BM_ScanRealisticCorpus)->Unit(benchmark::kMillisecond);

// A project of `n` procedures (a fifth in sub/), 20 classes and one include file.
struct Project {
  std::string Root;
  // Every file is written before the constructor returns, so the benchmarks time only graph
  // loading and queries, never file creation.
  explicit Project(int n) {
    Root = *platform::MakeTempDir(platform::ProcessEnviron(), "vexo-deps-bench-");
    auto write = [&](const std::string& rel, const std::string& text) {
      std::filesystem::path p = Root + "/" + rel;
      std::filesystem::create_directories(p.parent_path());
      std::ofstream(p) << text;
    };
    // Indices that are multiples of 5 go to sub/, the rest to the root. For n = 1000 that gives
    // 200 files in sub/ (p0, p5, …) and 800 at the top, each with a 200-line body.
    for (int i = 0; i < n; ++i)
      write(base::Format(i % 5 ? "p%d.p" : "sub/p%d.p", i), Source(i, 200));
    for (int i = 0; i < 20; ++i) write(base::Format("acme/sales/C%d.cls", i), "CLASS x: END.");
    // This is the class that `NEW Order()` and `AS Order` name through the sources' USING
    // acme.sales.*.
    write("acme/sales/Order.cls", "CLASS acme.sales.Order: END.");
    write("inc/defs.i", "DEFINE TEMP-TABLE ttOrder NO-UNDO FIELD x AS INTEGER.");
  }
  ~Project() { std::filesystem::remove_all(Root); }
};

void BM_LoadGraphWarm(benchmark::State& state) {
  Project p(static_cast<int>(state.range(0)));
  deps::Graph::Load({p.Root, {p.Root}});  // fills the scan cache
  // Each iteration builds the whole graph again from scans already cached. Reading Files() keeps
  // the result from being discarded.
  for (auto _ : state) benchmark::DoNotOptimize(deps::Graph::Load({p.Root, {p.Root}}).Files());
  state.counters["files"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_LoadGraphWarm)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_FindDependentsOfAnInclude(benchmark::State& state) {
  Project p(static_cast<int>(state.range(0)));
  // Loading the graph once before the loop fills the scan cache, so the timed Find calls do not
  // pay for the first scan.
  deps::Graph::Load({p.Root, {p.Root}});
  for (auto _ : state) {
    auto r = deps::Find(p.Root, {p.Root}, "inc/defs.i", 0, 0);
    benchmark::DoNotOptimize(r.ok());
  }
}
BENCHMARK(BM_FindDependentsOfAnInclude)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_MentionsOverTheProject(benchmark::State& state) {
  Project p(static_cast<int>(state.range(0)));
  deps::Graph g = deps::Graph::Load({p.Root, {p.Root}});
  // The graph is loaded once outside the loop, so only the Mentions call is timed.
  for (auto _ : state) benchmark::DoNotOptimize(g.Mentions(p.Root + "/nothing.p", "", 20));
}
BENCHMARK(BM_MentionsOverTheProject)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
