// The usage index of a whole project: a query over every stored use (with the planning that
// every query does), adding compiled files, and writing and reading the index file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "internal/base/format.h"
#include "internal/platform/dirs.h"
#include "internal/platform/env.h"
#include "internal/usages/indexes.h"

namespace {

using namespace vexo;

// The cross-reference of one compiled file: `refs` entries over tables, fields and programs.
worker::XrefFile Xref(const worker::Session& s, int i, int refs) {
  worker::XrefFile x;
  x.File = base::Format("src/p%05d.p", i);
  x.Sources = {s.Root + "/" + x.File, s.Root + "/src/inc/defs.i"};
  for (int r = 0; r < refs; ++r) {
    worker::XrefReference ref;
    ref.file = r % 4 == 0 ? "src/inc/defs.i" : x.File;
    ref.line = r + 1;
    switch (r % 5) {
      case 0: ref.type = "SEARCH"; ref.object = base::Format("sports.T%d", r % 40); ref.context = "ix"; break;
      case 1: ref.type = "ACCESS"; ref.object = base::Format("F%d", r % 30); ref.context = base::Format("sports.T%d", r % 40); break;
      case 2: ref.type = "UPDATE"; ref.object = base::Format("F%d", r % 30); ref.context = base::Format("sports.T%d", r % 40); break;
      case 3: ref.type = "RUN"; ref.object = base::Format("sub/p%d.p", (i + r) % 700); break;
      default: ref.type = "INVOKE"; ref.object = base::Format("acme.C%d:M%d", r % 50, r % 7); break;
    }
    x.References.push_back(std::move(ref));
  }
  return x;
}

struct Project {
  std::string dir;
  worker::Session s;
  explicit Project(int files) {
    dir = *platform::MakeTempDir(platform::ProcessEnviron(), "vexo-usages-bench-");
    ::setenv("VEXO_WORK_ROOT", (dir + "/work").c_str(), 1);
    s.Root = dir + "/proj";
    s.Environment = "dev";
    s.Settings.SourceRoots = {{"src", {}, {}}};
    std::filesystem::create_directories(s.Root + "/src/inc");
    std::ofstream(s.Root + "/src/inc/defs.i") << "x";
    for (int i = 0; i < files; ++i) std::ofstream(s.Root + base::Format("/src/p%05d.p", i)) << "x";
  }
  ~Project() { std::filesystem::remove_all(dir); }
};

void BM_QueryWholeIndex(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  Project p(files);
  usages::Indexes set(nullptr, 1);
  std::vector<worker::XrefFile> batch;
  for (int i = 0; i < files; ++i) {
    batch.push_back(Xref(p.s, i, 200));
    if (batch.size() == 500 || i + 1 == files) {
      (void)set.Record(p.s, batch, std::chrono::system_clock::now());
      batch.clear();
    }
  }
  for (auto _ : state) {
    auto r = set.Find(p.s, "T7", {}, "", 0, 100, std::chrono::seconds(0));
    if (!r.ok() || r->Index.State != "ready") state.SkipWithError("query failed");
    benchmark::DoNotOptimize(r);
  }
  state.counters["uses"] = static_cast<double>(files) * 200;
}
BENCHMARK(BM_QueryWholeIndex)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_AddCompiledFiles(benchmark::State& state) {
  Project p(100);
  std::vector<worker::XrefFile> xs;
  for (int i = 0; i < 100; ++i) xs.push_back(Xref(p.s, i, 200));
  for (auto _ : state) {
    usages::Index ix;
    for (const auto& x : xs) ix.Add(x.File, p.s, x, std::chrono::system_clock::now());
    benchmark::DoNotOptimize(ix.Strings.size());
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_AddCompiledFiles)->Unit(benchmark::kMillisecond);

void BM_SaveAndLoad(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  Project p(0);
  usages::Index ix;
  for (int i = 0; i < files; ++i) {
    auto x = Xref(p.s, i, 200);
    ix.Add(x.File, p.s, x, std::chrono::system_clock::now());
  }
  std::string path = p.dir + "/index.msgpack.gz";
  for (auto _ : state) {
    if (ix.Save(path)) state.SkipWithError("save failed");
    auto back = usages::Index::Load(path);
    if (!back.ok()) state.SkipWithError("load failed");
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_SaveAndLoad)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_Save(benchmark::State& state) {
  Project p(0);
  usages::Index ix;
  for (int i = 0; i < static_cast<int>(state.range(0)); ++i) {
    auto x = Xref(p.s, i, 200);
    ix.Add(x.File, p.s, x, std::chrono::system_clock::now());
  }
  std::string path = p.dir + "/index.msgpack.gz";
  for (auto _ : state) {
    if (ix.Save(path)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_Save)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
