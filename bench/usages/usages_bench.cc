// The usage index of a whole project: a query over every stored use (with the planning that
// every query does), adding compiled files, and writing and reading the index file.
#include <benchmark/benchmark.h>

#include <algorithm>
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
  // The name is relative to the session root and padded to five digits, so i = 42 gives
  // "src/p00042.p", the same path that Project writes on disk when it is not realistic.
  x.File = base::Format("src/p%05d.p", i);
  // Sources holds absolute paths: the program itself and the shared include defs.i that every
  // Project creates.
  x.Sources = {s.Root + "/" + x.File, s.Root + "/src/inc/defs.i"};
  for (int r = 0; r < refs; ++r) {
    worker::XrefReference ref;
    // Every fourth entry (r = 0, 4, 8, …) is placed in the include rather than the program, so the
    // index also holds uses whose file differs from the compiled one.
    ref.File = r % 4 == 0 ? "src/inc/defs.i" : x.File;
    ref.Line = r + 1;
    switch (r % 5) {
      case 0:
        ref.Type = "SEARCH";
        ref.Object = base::Format("sports.T%d", r % 40);
        ref.Context = "ix";
        break;
      case 1:
        ref.Type = "ACCESS";
        ref.Object = base::Format("F%d", r % 30);
        ref.Context = base::Format("sports.T%d", r % 40);
        break;
      case 2:
        ref.Type = "UPDATE";
        ref.Object = base::Format("F%d", r % 30);
        ref.Context = base::Format("sports.T%d", r % 40);
        break;
      case 3:
        ref.Type = "RUN";
        // The RUN target depends on i + r, so different programs call into one shared pool of 700
        // names.
        ref.Object = base::Format("sub/p%d.p", (i + r) % 700);
        break;
      default:
        ref.Type = "INVOKE";
        // The INVOKE targets are class:method pairs drawn from 50 classes and 7 methods.
        ref.Object = base::Format("acme.C%d:M%d", r % 50, r % 7);
        break;
    }
    x.References.push_back(std::move(ref));
  }
  return x;
}

// A project shaped like a real one: `files` programs under a few folders, each including 10 to
// 20 files of a shared set (one include per 15 programs, two levels of folders), with 20 to 2,000
// uses per program (most around 150, a few very large), a fifth of them standing in the
// include files; tables of one database with their fields, programs run, classes instantiated
// and invoked.
struct Realistic {
  int Files;
  std::vector<worker::XrefFile> Xrefs;
};

// This is a linear congruential step on the caller's state. It returns the top 24 bits, because
// the low bits of such a generator repeat with short periods.
uint32_t Next(uint32_t& x) {
  x = x * 1103515245u + 12345u;
  return x >> 8;
}

// For example, i = 123 gives "src/mod12/sub3/p00123.p" (123 % 37 = 12, 123 % 5 = 3).
std::string ProgramPath(int i) {
  return base::Format("src/mod%02d/sub%d/p%05d.p", i % 37, i % 5, i);
}
// For example, i = 45 gives "src/inc/grp22/i0045.i" (45 % 23 = 22).
std::string IncludePath(int i) { return base::Format("src/inc/grp%02d/i%04d.i", i % 23, i); }

worker::XrefFile RealisticXref(const worker::Session& s, int i, int files) {
  // ACCESS fills three of the ten slots, so about 30% of the uses read a field and each other kind
  // gets about 10%.
  static const char* const kUses[] = {"SEARCH", "ACCESS", "ACCESS", "ACCESS", "UPDATE",
                                      "CREATE", "DELETE", "RUN",    "NEW",    "INVOKE"};
  // This count matches the loop in Project, so every include picked here exists on disk. It is 66
  // at 1,000 files and 666 at 10,000, and never less than 20.
  const int includes = std::max(files / 15, 20);
  const int tables = 250;
  // The seed depends only on i, so the same program gets the same uses in every run. The order of
  // the Next calls below fixes every later value, so adding or moving a draw changes all the uses
  // that follow.
  uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 7;
  worker::XrefFile out;
  out.File = ProgramPath(i);
  out.Sources = {s.Root + "/" + out.File};
  std::vector<std::string> incs;
  // This makes 10 to 20 picks, which can repeat an include. Each pick is also appended to Sources.
  for (int n = 10 + static_cast<int>(Next(x) % 11); n > 0; --n) {
    incs.push_back(IncludePath(static_cast<int>(Next(x) % static_cast<uint32_t>(includes))));
    out.Sources.push_back(s.Root + "/" + incs.back());
  }
  const uint32_t size = Next(x) % 100;
  // Sizes 0–59 (60%) give 20 to 219 uses, 60–96 (37%) give 150 to 549, and 97–99 (3%) give 800 to
  // 1,999.
  const int refs = size < 60   ? 20 + static_cast<int>(Next(x) % 200)
                   : size < 97 ? 150 + static_cast<int>(Next(x) % 400)
                               : 800 + static_cast<int>(Next(x) % 1200);
  for (int r = 0; r < refs; ++r) {
    worker::XrefReference ref;
    const bool in_include = Next(x) % 5 == 0;
    ref.File = in_include ? incs[Next(x) % incs.size()] : out.File;
    // Lines in an include are random in 1..300. Program lines step by three (r = 0 → 1, r = 1 →
    // 4), so they ascend and never repeat.
    ref.Line = in_include ? 1 + static_cast<int>(Next(x) % 300) : 1 + r * 3;
    // A table is drawn for every use, even for RUN, NEW and INVOKE, which ignore it, so the draw
    // count per use stays stable.
    const int table = static_cast<int>(Next(x) % tables);
    const std::string table_name = base::Format("sports.Tab%03d", table);
    ref.Type = kUses[Next(x) % 10];
    if (ref.Type == "SEARCH") {
      ref.Object = table_name;
      // The index name is ix0 to ix3, by table % 4. Roughly one SEARCH in ten also carries the
      // WHOLE-INDEX detail.
      ref.Context = base::Format("ix%d", table % 4);
      if (Next(x) % 10 == 0) ref.Detail = "WHOLE-INDEX";
    } else if (ref.Type == "ACCESS" || ref.Type == "UPDATE") {
      ref.Object = base::Format("Fld%02d", static_cast<int>(Next(x) % 30));
      ref.Context = table_name;
    } else if (ref.Type == "CREATE" || ref.Type == "DELETE") {
      ref.Object = table_name;
    } else if (ref.Type == "RUN") {
      // The run number is below `files`, so "run0123.p" is within range at both sizes benchmarked.
      ref.Object = base::Format("mod%02d/run%04d.p", static_cast<int>(Next(x) % 37),
                                static_cast<int>(Next(x) % static_cast<uint32_t>(files)));
    } else if (ref.Type == "NEW") {
      // Classes run from Class000 to Class399, so the target "acme.svc.Class999:Nothing" names no
      // class that is ever used.
      ref.Object = base::Format("acme.svc.Class%03d", static_cast<int>(Next(x) % 400));
    } else {
      ref.Object = base::Format("acme.svc.Class%03d:Method%d", static_cast<int>(Next(x) % 400),
                                static_cast<int>(Next(x) % 12));
    }
    out.References.push_back(std::move(ref));
  }
  return out;
}

struct Project {
  std::string Dir;
  worker::Session S;
  explicit Project(int files, bool realistic = false) {
    Dir = *platform::MakeTempDir(platform::ProcessEnviron(), "vexo-usages-bench-");
    ::setenv("VEXO_WORK_ROOT", (Dir + "/work").c_str(), 1);
    S.Root = Dir + "/proj";
    S.Environment = "dev";
    // The project has a single source root, "src".
    S.Settings.SourceRoots = {{"src", {}, {}}};
    std::filesystem::create_directories(S.Root + "/src/inc");
    // defs.i is written in both modes because Xref lists it in every file's Sources.
    std::ofstream(S.Root + "/src/inc/defs.i") << "x";
    for (int i = 0; i < files; ++i) {
      std::string path =
          S.Root + "/" + (realistic ? ProgramPath(i) : base::Format("src/p%05d.p", i));
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      // The programs are one-byte files; the uses come from the generated cross-references, not
      // from these texts.
      std::ofstream(path) << "x";
    }
    if (realistic) {
      // This uses the same count as RealisticXref, so every include path it can pick has a file.
      for (int i = 0; i < std::max(files / 15, 20); ++i) {
        std::string path = S.Root + "/" + IncludePath(i);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "x";
      }
    }
  }
  ~Project() { std::filesystem::remove_all(Dir); }
};

// The whole index of a uniform project: every program with 200 uses.
void BM_QueryWholeIndex(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  Project p(files);
  usages::Indexes set(nullptr, 1);
  std::vector<worker::XrefFile> batch;
  for (int i = 0; i < files; ++i) {
    batch.push_back(Xref(p.S, i, 200));
    // Batches of 500 are recorded, and the final partial batch is flushed when i + 1 == files: 2
    // batches at 1,000 files and 20 at 10,000.
    if (batch.size() == 500 || i + 1 == files) {
      (void)set.Record(p.S, batch, std::chrono::system_clock::now());
      batch.clear();
    }
  }
  for (auto _ : state) {
    // Entries naming sports.T7 are only the UPDATEs with r % 40 == 7 (since 40 is a multiple of
    // 5), which is five per file of 200 (r = 7, 47, 87, 127, 167).
    auto r =
        set.Find(base::Context::Background(), p.S, "T7", {}, "", 0, 100, std::chrono::seconds(0));
    if (!r.ok() || r->Index.State != "ready") state.SkipWithError("query failed");
    benchmark::DoNotOptimize(r);
  }
  // For example, 10,000 files × 200 gives 2,000,000 uses.
  state.counters["uses"] = static_cast<double>(files) * 200;
}
BENCHMARK(BM_QueryWholeIndex)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A realistic project at two sizes ten times apart; the queries are a table (with its fields),
// a field, a program and a name found nowhere (which explains itself and proposes names).
void BM_QueryRealistic(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  static const char* const kTargets[] = {"Tab017", "sports.Tab042.Fld07", "run0123.p",
                                         "acme.svc.Class999:Nothing"};
  // range(1), from 0 to 3, picks one of the four targets.
  const char* target = kTargets[state.range(1)];
  Project p(files, true);
  usages::Indexes set(nullptr, 1);
  std::vector<worker::XrefFile> batch;
  size_t uses = 0;
  for (int i = 0; i < files; ++i) {
    batch.push_back(RealisticXref(p.S, i, files));
    // Uses are summed here because the count varies per program.
    uses += batch.back().References.size();
    // Batches of 1,000 mean a single Record at 1,000 files and ten at 10,000.
    if (batch.size() == 1000 || i + 1 == files) {
      (void)set.Record(p.S, batch, std::chrono::system_clock::now());
      batch.clear();
    }
  }
  // The first query plans the index; the timed ones are repeats, as an agent asks them.
  (void)set.Find(base::Context::Background(), p.S, target, {}, "", 0, 100, std::chrono::seconds(0));
  for (auto _ : state) {
    auto r =
        set.Find(base::Context::Background(), p.S, target, {}, "", 0, 100, std::chrono::seconds(0));
    if (!r.ok() || r->Index.State != "ready") state.SkipWithError("query failed");
    benchmark::DoNotOptimize(r);
  }
  state.counters["uses"] = static_cast<double>(uses);
}
// The product of the two lists gives 2 × 4 = 8 runs.
BENCHMARK(BM_QueryRealistic)
    ->ArgsProduct({{1000, 10000}, {0, 1, 2, 3}})
    ->ArgNames({"files", "target"})
    ->Unit(benchmark::kMillisecond);

void BM_AddCompiledFiles(benchmark::State& state) {
  Project p(100);
  std::vector<worker::XrefFile> xs;
  // The cross-references are built before the loop, so only Add is timed.
  for (int i = 0; i < 100; ++i) xs.push_back(Xref(p.S, i, 200));
  for (auto _ : state) {
    // A new Index each iteration means every pass adds 100 files to an empty index.
    usages::Index ix;
    for (const auto& x : xs) ix.Add(x.File, p.S, x, std::chrono::system_clock::now());
    benchmark::DoNotOptimize(ix.Strings.size());
  }
  // Items count compiled files, 100 per iteration.
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_AddCompiledFiles)->Unit(benchmark::kMillisecond);

void BM_SaveAndLoad(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  // With zero files, the Project gives only the temporary folder and defs.i; the index is filled
  // in memory from generated cross-references.
  Project p(0);
  usages::Index ix;
  for (int i = 0; i < files; ++i) {
    auto x = Xref(p.S, i, 200);
    ix.Add(x.File, p.S, x, std::chrono::system_clock::now());
  }
  std::string path = p.Dir + "/index.msgpack.gz";
  for (auto _ : state) {
    if (ix.Save(path)) state.SkipWithError("save failed");
    auto back = usages::Index::Load(path);
    if (!back.ok()) state.SkipWithError("load failed");
  }
  // This reports the size of the file written by the last iteration.
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_SaveAndLoad)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_Save(benchmark::State& state) {
  Project p(0);
  usages::Index ix;
  for (int i = 0; i < static_cast<int>(state.range(0)); ++i) {
    auto x = Xref(p.S, i, 200);
    ix.Add(x.File, p.S, x, std::chrono::system_clock::now());
  }
  std::string path = p.Dir + "/index.msgpack.gz";
  for (auto _ : state) {
    if (ix.Save(path)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_Save)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
