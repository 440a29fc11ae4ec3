// A project of many environments: loading its configuration, the status report over every
// environment and the settings of one (show-config), at 800 and 8,000 environments; the status
// report of a long `extends` chain and of a long build path. Each figure is read against the same
// one ten times smaller: linear growth takes about ten times as long. The status report of an
// `extends` chain and of an `extends` cycle is also read against parsing the same file alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "internal/base/context.h"
#include "internal/base/json.h"
#include "internal/config/model.h"
#include "internal/config/yaml.h"
#include "internal/setup/init.h"
#include "internal/setup/status.h"

namespace vexo::setup {
namespace {

namespace fs = std::filesystem;

// The shape of a project's configuration of size n: n environments side by side, each with its
// own description and source roots (about 90 bytes of YAML apiece); n environments each
// extending the one before it (about 40 bytes apiece); the same chain closed into a cycle, its
// first environment extending the last; or one environment and an openedge-project.json of n
// build-path folders (about 40 bytes apiece).
enum class Shape { kSideBySide, kExtendsChain, kExtendsCycle, kBuildPath };

// A project of that shape, and a stand-in installation to find.
class Project {
 public:
  explicit Project(int n, Shape shape = Shape::kSideBySide) {
    char tmpl[] = "/tmp/vexo-setup-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    root_ = dir_ + "/proj";
    fs::create_directories(root_ + "/src");
    file_ = root_ + (shape == Shape::kBuildPath ? "/openedge-project.json" : "/.vexo.yaml");
    std::ofstream out(file_);
    auto name = [](int i) {
      char text[16];
      std::snprintf(text, sizeof text, "e%05d", i);
      return std::string(text);
    };
    switch (shape) {
      case Shape::kSideBySide:
        out << "defaultEnvironment: e00000\nenvironments:\n";
        for (int i = 0; i < n; ++i) {
          out << "  " << name(i) << ":\n    description: branch " << i
              << " of the build\n    sourceRoots: [{path: src}]\n";
        }
        break;
      case Shape::kExtendsChain:
      case Shape::kExtendsCycle:
        out << "defaultEnvironment: e00000\nenvironments:\n  e00000:\n"
               "    sourceRoots: [{path: src}]\n";
        if (shape == Shape::kExtendsCycle) out << "    extends: " << name(n - 1) << "\n";
        for (int i = 1; i < n; ++i)
          out << "  " << name(i) << ":\n    extends: " << name(i - 1) << "\n";
        break;
      case Shape::kBuildPath:
        out << "{\"name\": \"bp\", \"oeversion\": \"12.8\", \"buildPath\": [\n";
        for (int i = 0; i < n; ++i) {
          out << (i ? "," : "") << "{\"type\": \"source\", \"path\": \"src/" << name(i) << "\"}\n";
        }
        out << "]}\n";
        break;
    }
    out.close();
    bytes_ = fs::file_size(file_);
    dlc_ = dir_ + "/dlc";
    fs::create_directories(dlc_ + "/bin");
    std::ofstream(dlc_ + "/version") << "OpenEdge Release 12.8.3 as of Tue Mar 12 2024\n";
    std::ofstream(dlc_ + "/startup.pf") << "-cpinternal UTF-8\n";
    std::ofstream(dlc_ + "/bin/_progres") << "#!/bin/sh\n";
    fs::permissions(dlc_ + "/bin/_progres", fs::perms::owner_all);
  }
  ~Project() { fs::remove_all(dir_); }

  const std::string& Root() const { return root_; }
  const std::string& File() const { return file_; }
  Options Opts() const {
    Options o;
    o.Config = {"-"};
    o.ForcedDLC = dlc_;
    return o;
  }
  void Count(benchmark::State& state, const char* what = "environments") const {
    state.counters[what] = static_cast<double>(state.range(0));
    state.counters["fileKB"] = static_cast<double>(bytes_) / 1024;
  }

 private:
  std::string dir_, root_, file_, dlc_;
  uintmax_t bytes_ = 0;
};

void BM_LoadConfiguration(benchmark::State& state) {
  Project p(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    config::Model m = config::Load(p.Root(), {"-"});
    benchmark::DoNotOptimize(m);
  }
  p.Count(state);
}
BENCHMARK(BM_LoadConfiguration)->Arg(800)->Arg(8000)->Unit(benchmark::kMillisecond);

void BM_Status(benchmark::State& state) {
  Project p(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = Status(base::Context::Background(), p.Root(), false, p.Opts());
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  p.Count(state);
}
BENCHMARK(BM_Status)->Arg(800)->Arg(8000)->Unit(benchmark::kMillisecond);

// The status report of an `extends` chain of 400 and 4,000 environments, and of a build path of
// 2,000 and 20,000 folders: each read against the one ten times smaller.
void BM_StatusOfShape(benchmark::State& state, Shape shape) {
  Project p(static_cast<int>(state.range(0)), shape);
  for (auto _ : state) {
    auto r = Status(base::Context::Background(), p.Root(), false, p.Opts());
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  p.Count(state, shape == Shape::kBuildPath ? "folders" : "environments");
}
BENCHMARK_CAPTURE(BM_StatusOfShape, ExtendsChain, Shape::kExtendsChain)
    ->Arg(400)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StatusOfShape, BuildPath, Shape::kBuildPath)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

// The status report of an `extends` chain and of an `extends` cycle of 1,000 to 16,000
// environments (30 KB to 500 KB), against parsing the same file alone, timed right after it in
// the same run (`x_parse`, the ratio of the two over the run): resolving every environment of
// the chain costs a constant multiple of reading its file, whatever its length. A cycle's
// report names the cycle in each environment's problem: `reportKB` is the report's size.
void BM_ChainAgainstParse(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool cycle = state.range(1) != 0;
  Project p(n, cycle ? Shape::kExtendsCycle : Shape::kExtendsChain);
  std::ifstream in(p.File());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  using Clock = std::chrono::steady_clock;
  double status_s = 0, parse_s = 0;
  size_t report = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto r = Status(base::Context::Background(), p.Root(), false, p.Opts());
    auto middle = Clock::now();
    auto doc = config::ParseYAML(text);
    auto end = Clock::now();
    if (!r.ok() || !doc.ok()) {
      state.SkipWithError(!r.ok() ? r.error().message().c_str() : doc.error().message().c_str());
      break;
    }
    report = base::json::Dump(base::json::Encode(*r)).size();
    const double took = std::chrono::duration<double>(middle - start).count();
    status_s += took;
    state.SetIterationTime(took);
    parse_s += std::chrono::duration<double>(end - middle).count();
    benchmark::DoNotOptimize(doc);
  }
  p.Count(state);
  state.counters["x_parse"] = parse_s > 0 ? status_s / parse_s : 0;
  state.counters["reportKB"] = static_cast<double>(report) / 1024;
}
BENCHMARK(BM_ChainAgainstParse)
    ->ArgNames({"environments", "cycle"})
    ->ArgsProduct({{1000, 4000, 16000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ShowConfig(benchmark::State& state) {
  Project p(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = ShowConfig(base::Context::Background(), p.Root(), "e00400", p.Opts());
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  p.Count(state);
}
BENCHMARK(BM_ShowConfig)->Arg(800)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vexo::setup
