// The class parser and the catalog on a generated project: parsing one class, loading the
// catalog of a project of many classes from cold (every file parsed) and warm (every file from
// the parse cache), describing a class with its inherited members, parsing and describing one
// class of very many members, and describing a small class beside such a one.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/classes/catalog.h"
#include "internal/classes/parser.h"

namespace vexo::classes {
namespace {

constexpr int kClasses = 1000;

std::string ClassText(int n) {
  std::string name = "Service" + std::to_string(n);
  std::string parent = n > 0 ? "app.svc.Service" + std::to_string(n - 1) : "Progress.Lang.Object";
  std::string s =
      "/*------------------------------------------------------------\n"
      "  File    : " +
      name +
      ".cls\n  Purpose : generated for the benchmark\n"
      "  ------------------------------------------------------------*/\n"
      "USING Progress.Lang.*.\nUSING app.svc.*.\n\nBLOCK-LEVEL ON ERROR UNDO, THROW.\n\n"
      "/** Serves orders (" +
      name + "). */\nCLASS app.svc." + name + " INHERITS " + parent +
      " IMPLEMENTS IService:\n\n"
      "  DEFINE PRIVATE TEMP-TABLE ttOrder NO-UNDO FIELD OrderNum AS INTEGER\n"
      "    FIELD Total AS DECIMAL INDEX pk IS PRIMARY UNIQUE OrderNum.\n"
      "  DEFINE PUBLIC PROPERTY Count AS INTEGER NO-UNDO GET. PRIVATE SET.\n\n";
  for (int m = 0; m < 12; ++m) {
    std::string method = "Handle" + std::to_string(m);
    s += "  /* Handles request " + std::to_string(m) +
         ".\n     @param piOrder the order\n     @return the total */\n"
         "  METHOD PUBLIC DECIMAL " +
         method +
         " (INPUT piOrder AS INTEGER, OUTPUT pcNote AS CHARACTER):\n"
         "    DEFINE VARIABLE dTotal AS DECIMAL NO-UNDO.\n"
         "    FOR EACH ttOrder WHERE ttOrder.OrderNum = piOrder:\n"
         "      dTotal = dTotal + ttOrder.Total.\n"
         "      IF dTotal > 100 THEN DO:\n        pcNote = \"big\".\n      END.\n"
         "    END.\n    RUN app/log.p (INPUT piOrder).\n    RETURN dTotal.\n"
         "  END METHOD.\n\n";
  }
  return s + "END CLASS.\n";
}

class Project {
 public:
  Project() {
    char tmpl[] = "/tmp/vexo-classes-bench-XXXXXX";
    root_ = mkdtemp(tmpl);
    std::filesystem::create_directories(root_ + "/src/app/svc");
    for (int i = 0; i < kClasses; ++i) {
      std::ofstream(root_ + "/src/app/svc/Service" + std::to_string(i) + ".cls") << ClassText(i);
    }
  }
  ~Project() { std::filesystem::remove_all(root_); }
  Options Opts() const {
    Options o;
    o.Root = root_;
    o.Propath = {root_ + "/src"};
    return o;
  }

 private:
  std::string root_;
};

Project& TheProject() {
  static Project p;
  return p;
}

void BM_ParseClass(benchmark::State& state) {
  std::string text = ClassText(7);
  for (auto _ : state) {
    auto c = Parse(text, {});
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseClass);

// Every file is touched first so that the parse cache parses it again.
void BM_LoadCatalogCold(benchmark::State& state) {
  Project& p = TheProject();
  for (auto _ : state) {
    state.PauseTiming();
    auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& e : std::filesystem::directory_iterator(p.Opts().Propath[0] + "/app/svc")) {
      std::filesystem::last_write_time(e.path(), now);
    }
    state.ResumeTiming();
    Catalog c = Load(p.Opts());
    benchmark::DoNotOptimize(c.Count());
  }
  state.SetItemsProcessed(state.iterations() * kClasses);
}
BENCHMARK(BM_LoadCatalogCold)->Unit(benchmark::kMillisecond);

void BM_LoadCatalogWarm(benchmark::State& state) {
  Project& p = TheProject();
  Catalog first = Load(p.Opts());
  for (auto _ : state) {
    Catalog c = Load(p.Opts());
    benchmark::DoNotOptimize(c.Count());
  }
  state.SetItemsProcessed(state.iterations() * kClasses);
}
BENCHMARK(BM_LoadCatalogWarm)->Unit(benchmark::kMillisecond);

// A class with 63 ancestors, every one of them with its own members.
void BM_DescribeInherited(benchmark::State& state) {
  Catalog c = Load(TheProject().Opts());
  for (auto _ : state) {
    auto d = c.Describe("app.svc.Service63", "", {}, true);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_DescribeInherited)->Unit(benchmark::kMillisecond);

// One generated class of `n` one-line methods (about 30 bytes each): 10,000 and 100,000, the
// second read against the first (linear: about ten times as long).
std::string OneLineMethods(int n) {
  std::string s = "CLASS Big:\n";
  for (int i = 0; i < n; ++i) s += "  METHOD VOID M" + std::to_string(i) + "(): END.\n";
  return s + "END CLASS.\n";
}

void BM_ParseOneLineMethods(benchmark::State& state) {
  std::string text = OneLineMethods(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto c = Parse(text, {});
    benchmark::DoNotOptimize(c);
  }
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParseOneLineMethods)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// What vexo-class-describe does for such a class once it is parsed: the catalog from the parse
// cache and the first page of 500 members.
void BM_DescribeFirstPage(benchmark::State& state) {
  char tmpl[] = "/tmp/vexo-classes-bench-big-XXXXXX";
  std::string root = mkdtemp(tmpl);
  std::filesystem::create_directories(root + "/src");
  std::ofstream(root + "/src/Big.cls") << OneLineMethods(static_cast<int>(state.range(0)));
  Options o;
  o.Root = root;
  o.Propath = {root + "/src"};
  Catalog warm = Load(o);
  for (auto _ : state) {
    Catalog c = Load(o);
    MemberPage page{0, 500, 0};
    auto d = c.Describe("Big", "", {}, false, &page);
    if (!d.ok()) state.SkipWithError(d.error().message().c_str());
    benchmark::DoNotOptimize(d);
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_DescribeFirstPage)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Describing a three-line class in a project that also holds one class of `n` one-line methods
// (0, 10,000 and 100,000), the large file touched before each description so that it would be
// parsed again, as in a fresh process. `on_demand` 1: the catalog parses what the description
// needs; 0, its peer: every class file first, as a search does. Linear in the small class alone:
// the same time at every size.
void BM_DescribeSmallBesideLarge(benchmark::State& state) {
  char tmpl[] = "/tmp/vexo-classes-bench-tiny-XXXXXX";
  std::string root = mkdtemp(tmpl);
  std::filesystem::create_directories(root + "/src");
  std::ofstream(root + "/src/Tiny.cls")
      << "CLASS Tiny:\n  METHOD PUBLIC VOID Run(): END.\nEND CLASS.\n";
  const std::string big = root + "/src/Big.cls";
  if (state.range(0) > 0) std::ofstream(big) << OneLineMethods(static_cast<int>(state.range(0)));
  Options o;
  o.Root = root;
  o.Propath = {root + "/src"};
  o.OnDemand = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (state.range(0) > 0) {
      std::filesystem::last_write_time(big, std::filesystem::file_time_type::clock::now());
    }
    state.ResumeTiming();
    Catalog c = Load(o);
    auto d = c.Describe("Tiny", "", {}, true);
    if (!d.ok()) state.SkipWithError(d.error().message().c_str());
    benchmark::DoNotOptimize(d);
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_DescribeSmallBesideLarge)
    ->ArgsProduct({{0, 10000, 100000}, {1, 0}})
    ->ArgNames({"methods", "on_demand"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vexo::classes
