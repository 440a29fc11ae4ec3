// The dependents query through the server, repeated on an unchanged project and after one file
// changed, and cold through the command against grep, on projects shaped like real ones:
// programs with long header comments, 10 to 20 includes from a shared set whose files include
// others three deep, RUN statements and classes, over two PROPATH folders.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "internal/base/format.h"
#include "internal/deps/dependents.h"
#include "internal/platform/dirs.h"
#include "internal/platform/env.h"
#include "internal/platform/process.h"

namespace {

using namespace vexo;
namespace fs = std::filesystem;

std::string Header(int i) {
  std::string s = "/*------------------------------------------------------------------------\n";
  s += base::Format("  File        : %d\n  Purpose     : generated for the benchmark\n", i);
  for (int l = 0; l < 12; ++l)
    s += "  History     : changed by someone, for some reason, long ago\n";
  // Words of the language in comments, as real headers have them: the search of the bytes can't
  // tell them from code, so these files are lexed.
  if (i % 4 == 0) s += "  Notes       : returns the value of the last order\n";
  return s + "------------------------------------------------------------------------*/\n";
}

// A project of `files` source files: 6% include files (a third at each level), 4% classes in
// lib/, the rest programs in src/app/mNN/, files from about 1 KB to 100 KB.
struct Project {
  std::string Root;
  int KIncludes, KClasses, Programs;
  bool Kept = false;  // written where asked, and left there
  // In a fresh temporary folder, removed with the project, or in `root`, kept.
  explicit Project(int files, const std::string& root = "")
      : KIncludes(files / 50), KClasses(files / 25), Programs(files - 3 * KIncludes - KClasses) {
    Kept = !root.empty();
    Root =
        Kept ? root : *platform::MakeTempDir(platform::ProcessEnviron(), "vexo-dependents-bench-");
    std::mt19937 rnd(7);
    auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<unsigned>(n)); };
    for (int level = 1; level <= 3; ++level) {
      for (int i = 0; i < KIncludes; ++i) {
        std::string s = Header(i);
        if (level < 3) {
          for (int k = 0; k < 2; ++k)
            s += base::Format("{inc/l%d/i%03d.i}\n", level + 1, pick(KIncludes));
        }
        for (int d = 0; d < 20; ++d) {
          s += base::Format("&GLOBAL-DEFINE L%dI%dD%d %d /* a define with a comment */\n", level, i,
                            d, d);
        }
        Write(base::Format("src/inc/l%d/i%03d.i", level, i), s);
      }
    }
    for (int i = 0; i < KClasses; ++i) {
      std::string s = Header(i) + "USING Progress.Lang.*.\nUSING acme.base.*.\n";
      s += base::Format("CLASS acme.sales.C%03d INHERITS Base%d:\n", i, i % 5);
      for (int m = 0; m < 10; ++m) {
        s += base::Format("  METHOD PUBLIC VOID M%d():\n    DEFINE VARIABLE o AS C%03d NO-UNDO.\n",
                          m, pick(KClasses));
        s += base::Format("    o = NEW C%03d().\n  END METHOD.\n", pick(KClasses));
      }
      Write(base::Format("lib/acme/sales/C%03d.cls", i), s + "END CLASS.\n");
    }
    for (int i = 0; i < 5; ++i) {
      Write(base::Format("lib/acme/base/Base%d.cls", i),
            "CLASS acme.base.Base" + std::to_string(i) + ": END CLASS.\n");
    }
    for (int i = 0; i < Programs; ++i) {
      std::string s = Header(i) + "USING acme.sales.*.\n";
      int includes = 10 + pick(11);
      for (int k = 0; k < includes; ++k) s += base::Format("{inc/l1/i%03d.i}\n", pick(KIncludes));
      if (i % 25 == 0) s += "RUN VALUE(\"app/m00/p\" + STRING(iCount, \"99999\") + \".p\").\n";
      int lines = 20 + pick(i % 50 == 0 ? 3000 : 400);
      for (int l = 0; l < lines; ++l) {
        switch (l % 10) {
          case 0: {
            int run = pick(Programs);
            s += base::Format("RUN app/m%02d/p%05d.p (INPUT cName, OUTPUT TABLE ttOrder).\n",
                              run % 40, run);
            break;
          }
          case 1:
            s += base::Format("DEFINE VARIABLE o%d AS C%03d NO-UNDO.\n", l, pick(KClasses));
            break;
          case 2:
            s += base::Format("o%d = NEW C%03d().\n", l - 1, pick(KClasses));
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
            s += "MESSAGE \"text with RUN y.p inside\" STRING(iCount).\n";
            break;
          default:
            s += "ASSIGN iCount = iCount + 1.\n";
            break;
        }
      }
      Write(base::Format("src/app/m%02d/p%05d.p", i % 40, i), s);
    }
    // Nothing changed lately: a graph is kept only for files older than their clock's grain.
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& e : fs::recursive_directory_iterator(Root)) fs::last_write_time(e.path(), old);
    fs::last_write_time(Root, old);
  }
  ~Project() {
    if (!Kept) fs::remove_all(Root);
  }
  void Write(const std::string& rel, const std::string& text) const {
    fs::path p = Root + "/" + rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  std::vector<std::string> Propath() const { return {Root + "/src", Root + "/lib"}; }
};

// An include file three deep (reached through the shared first-level includes: most programs
// depend on it), and a class.
void BM_FindDependentsRepeated(benchmark::State& state) {
  Project p(static_cast<int>(state.range(0)));
  const char* target = state.range(1) == 0 ? "src/inc/l3/i005.i" : "acme.sales.C005";
  auto first = deps::Find(p.Root, p.Propath(), target, 0, 0);
  if (!first.ok()) state.SkipWithError(first.error().message().c_str());
  // The first query of a project scans only what leads to the target; the second loads the
  // whole graph that the next ones are served from.
  (void)deps::Find(p.Root, p.Propath(), target, 0, 0);
  for (auto _ : state) {
    auto r = deps::Find(p.Root, p.Propath(), target, 0, 0);
    benchmark::DoNotOptimize(r.ok());
  }
  state.counters["files"] = first.ok() ? first->Scanned : 0;
  state.counters["dependents"] = first.ok() ? first->Total : 0;
}
BENCHMARK(BM_FindDependentsRepeated)
    ->ArgNames({"files", "class"})
    ->Args({500, 0})
    ->Args({500, 1})
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Unit(benchmark::kMillisecond);

// A query after one program was edited: the graph is built again, the other scans coming from
// the scan cache.
void BM_FindDependentsAfterAnEdit(benchmark::State& state) {
  Project p(static_cast<int>(state.range(0)));
  for (int i = 0; i < 2; ++i) (void)deps::Find(p.Root, p.Propath(), "src/inc/l3/i005.i", 0, 0);
  int n = 0;
  std::string edited = p.Root + "/src/app/m00/p00000.p";
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(edited, std::ios::app) << "/* edit " << ++n << " */\n";
    fs::last_write_time(
        edited, fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::seconds(n));
    state.ResumeTiming();
    auto r = deps::Find(p.Root, p.Propath(), "src/inc/l3/i005.i", 0, 0);
    benchmark::DoNotOptimize(r.ok());
  }
}
BENCHMARK(BM_FindDependentsAfterAnEdit)->Arg(5000)->Unit(benchmark::kMillisecond);

// What a command-line run needs beside the tree: the project's configuration, and a rare include
// that three programs of their own include ("src/inc/rare.i", beside the common
// "src/inc/l3/i005.i").
void AddCommandTargets(const Project& p) {
  p.Write(".vexo.yaml",
          "common:\n  sourceRoots:\n    - path: src\n    - path: lib\n  propath: [src, lib]\n");
  p.Write("src/inc/rare.i", "DEFINE VARIABLE cRare AS CHARACTER NO-UNDO.\n");
  for (int i = 0; i < 3; ++i) {
    p.Write(base::Format("src/tools/t%d.p", i), Header(i) + "{inc/rare.i}\nMESSAGE cRare.\n");
  }
}

#ifdef VEXO_BIN
// `vexo dependents` as a user runs it on a project nobody queried yet: a fresh process, so every
// file is read and those that may lead to the target scanned, against `grep -rl` of the include's
// name over the same tree, run right after it (the floor: reading every byte once). Its time is
// the figure; x_grep is the ratio of the two summed over the run. `depth:1` asks for the direct
// dependents alone (`--depth 1`), `depth:0` for every level; `cpus:2` runs both on two
// processors, `cpus:0` on all.
void BM_DependentsColdAgainstGrep(benchmark::State& state) {
  Project p(static_cast<int>(state.range(0)));
  AddCommandTargets(p);
  // An include three deep, which most programs depend on (the project's files are all linked
  // to one another), or one that three programs of their own include.
  const bool rare = state.range(1) == 1;
  const std::string target = rare ? "src/inc/rare.i" : "src/inc/l3/i005.i";
  // Every level of dependents, or the direct ones alone (`--depth 1`).
  const int depth = static_cast<int>(state.range(2));
  platform::Command vexo{VEXO_BIN, {"dependents", "--project", p.Root, target}};
  if (depth > 0) vexo.Args.insert(vexo.Args.begin() + 1, {"--depth", std::to_string(depth)});
  platform::Command grep{"grep", {"-rl", target.substr(4), p.Root}};
  // Both commands on the first two processors this process may use (`taskset -c 0,1`), or on
  // all of them: the processes started inherit the set.
  cpu_set_t all;
  CPU_ZERO(&all);
  const bool pinned = state.range(3) > 0 && sched_getaffinity(0, sizeof all, &all) == 0;
  if (pinned) {
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int c = 0, n = 0; c < CPU_SETSIZE && n < state.range(3); ++c) {
      if (CPU_ISSET(c, &all)) {
        CPU_SET(c, &two);
        ++n;
      }
    }
    sched_setaffinity(0, sizeof two, &two);
  }
  const base::Context ctx = base::Context::Background();
  double vexo_s = 0, grep_s = 0;
  for (auto _ : state) {
    auto v = platform::Run(ctx, vexo, {});
    auto g = platform::Run(ctx, grep, {});
    if (!v.ok() || v->ExitCode != 0 || !g.ok() || g->ExitCode != 0) {
      state.SkipWithError(v.ok() ? v->ErrorOutput.Text.c_str() : v.error().message().c_str());
      break;
    }
    const double vs = std::chrono::duration<double>(v->Duration).count();
    vexo_s += vs;
    grep_s += std::chrono::duration<double>(g->Duration).count();
    state.SetIterationTime(vs);
  }
  if (pinned) sched_setaffinity(0, sizeof all, &all);
  state.counters["files"] = static_cast<double>(state.range(0));
  state.counters["x_grep"] = grep_s > 0 ? vexo_s / grep_s : 0;
}
BENCHMARK(BM_DependentsColdAgainstGrep)
    ->ArgNames({"files", "rare", "depth", "cpus"})
    ->Args({4700, 0, 0, 0})
    ->Args({4700, 1, 0, 0})
    ->Args({4700, 0, 1, 0})
    ->Args({4700, 1, 1, 0})
    ->Args({4700, 0, 1, 2})
    ->Args({4700, 1, 1, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
#endif

}  // namespace

// `dependents_bench --write-project DIR [FILES]` writes the tree of BM_DependentsColdAgainstGrep
// (4,700 files unless told) to DIR and keeps it, so that whole processes can be timed on it side
// by side with other tools.
int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--write-project") {
    const int files = argc >= 4 ? std::atoi(argv[3]) : 4700;
    if (argc < 3 || files < 100) {
      std::fprintf(stderr, "usage: dependents_bench --write-project DIR [FILES]\n");
      return 2;
    }
    Project p(files, argv[2]);
    AddCommandTargets(p);
    // The includes, classes and their five bases, programs, and the rare include and its three.
    const int written = 3 * p.KIncludes + p.KClasses + 5 + p.Programs + 4;
    std::printf("%s: %d source files; targets src/inc/l3/i005.i (common), src/inc/rare.i (rare)\n",
                argv[2], written);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
