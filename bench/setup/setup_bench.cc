// A project of many environments: loading its configuration, the status report over every
// environment and the settings of one (show-config), at 700 and 7,000 environments; the status
// report of a long `extends` chain and of a long build path. Each figure is read against the same
// one ten times smaller: linear growth takes about ten times as long. The status report of an
// `extends` chain, of an `extends` cycle and of a chain whose environments each add to the
// PROPATH is also read against parsing the same file alone, and the peak memory of the
// environment list against the size of its answer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
// first environment extending the last; the chain with each environment appending 20 PROPATH
// folders to what it extends (about 450 bytes apiece); or one environment and an
// openedge-project.json of n build-path folders (about 40 bytes apiece); or n environments side by
// side with nothing of their own (14 bytes apiece).
enum class Shape { kSideBySide, kExtendsChain, kExtendsCycle, kAppendingChain, kBuildPath, kEmpty };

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
      case Shape::kAppendingChain:
        out << "defaultEnvironment: e00000\nenvironments:\n";
        for (int i = 0; i < n; ++i) {
          out << "  " << name(i) << ":\n";
          if (i > 0) out << "    extends: " << name(i - 1) << "\n";
          out << "    propath:\n      append:\n";
          for (int k = 0; k < 20; ++k) out << "        - src/" << name(i) << "/p" << k << "\n";
        }
        break;
      case Shape::kEmpty:
        out << "environments:\n";
        for (int i = 0; i < n; ++i) out << "  " << name(i) << ": {}\n";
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
  // Set up for VE-XO, as the MCP tools ask.
  void Enable() const {
    fs::create_directories(root_ + "/.vexo");
    std::ofstream(root_ + "/.vexo/project.json")
        << R"({"projectId":"p1","initializedAt":"2026-01-01T00:00:00Z","vexoVersion":"1.3.0"})";
  }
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
BENCHMARK(BM_LoadConfiguration)->Arg(700)->Arg(7000)->Unit(benchmark::kMillisecond);

void BM_Status(benchmark::State& state) {
  Project p(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = Status(base::Context::Background(), p.Root(), false, p.Opts());
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  p.Count(state);
}
BENCHMARK(BM_Status)->Arg(700)->Arg(7000)->Unit(benchmark::kMillisecond);

// The status report of an `extends` chain of 200 and 2,000 environments, and of a build path of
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
    ->Arg(200)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StatusOfShape, BuildPath, Shape::kBuildPath)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

// The status report of a configuration against parsing the same file alone, timed right after it
// in the same run (`x_parse`, the ratio of the two over the run); `reportKB` is the report's
// size, `refused` 1 when the configuration is past its budget (no environment resolved).
void StatusAgainstParse(benchmark::State& state, Shape shape) {
  const int n = static_cast<int>(state.range(0));
  Project p(n, shape);
  std::ifstream in(p.File());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  using Clock = std::chrono::steady_clock;
  double status_s = 0, parse_s = 0;
  size_t report = 0;
  bool refused = false;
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
    refused = std::any_of(r->Problems.begin(), r->Problems.end(), [](const std::string& line) {
      return line.starts_with("error: ") && line.find("over the limit") != std::string::npos;
    });
    const double took = std::chrono::duration<double>(middle - start).count();
    status_s += took;
    state.SetIterationTime(took);
    parse_s += std::chrono::duration<double>(end - middle).count();
    benchmark::DoNotOptimize(doc);
  }
  p.Count(state);
  state.counters["x_parse"] = parse_s > 0 ? status_s / parse_s : 0;
  state.counters["reportKB"] = static_cast<double>(report) / 1024;
  state.counters["refused"] = refused ? 1 : 0;
}

// An `extends` chain (`cycle:0`) and the same chain closed into a cycle (`cycle:1`), its first
// environment extending the last, of 1,000 to 16,000 environments (30 KB to 500 KB), the project
// untrusted (no user file): resolving every environment of a chain costs a constant multiple of
// reading its file, and a cycle's report names the cycle in each environment's problem. A chain
// of 4,000 lists 8 million names of environments that it extends, past the budget of a
// configuration: it is refused.
void BM_ChainAgainstParse(benchmark::State& state) {
  StatusAgainstParse(state, state.range(1) != 0 ? Shape::kExtendsCycle : Shape::kExtendsChain);
}
BENCHMARK(BM_ChainAgainstParse)
    ->ArgNames({"environments", "cycle"})
    ->ArgsProduct({{1000, 2000, 4000, 16000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A chain whose every environment appends 20 PROPATH folders to what it extends: environment k
// holds 20k of them, so that the environments hold in all about ten times the square of the
// chain's length, and each the 12 settings every environment is given. 25, 50 and 98 environments
// (11 KB to 45 KB: 6,800 to 98,196 entries) stay within the budget of a configuration, 99 (100,188
// entries) is just past it, and 1,000 and 4,000 (447 KB and 1.8 MB: 10 and 160 million entries)
// far past it.
void BM_AppendingChainAgainstParse(benchmark::State& state) {
  StatusAgainstParse(state, Shape::kAppendingChain);
}
BENCHMARK(BM_AppendingChainAgainstParse)
    ->ArgName("environments")
    ->Arg(25)
    ->Arg(50)
    ->Arg(98)
    ->Arg(99)
    ->Arg(1000)
    ->Arg(4000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The peak memory of answering vexo-list-environments (`status` 0) or vexo-status (`status` 1) in a
// fresh process (envlist_peak), against the answer's size (`x_answer`: the rise of the peak over
// the bytes of the answer written) and against loading the same configuration alone in a fresh
// process (`x_load`: the rise of the one over the rise of the other). A chain of 500 to 2,000
// environments lists each one's chain (2.6 MB to 40 MB of answer), 7,000 environments side by side
// their descriptions (1.9 MB); a chain of 4,000 is past the budget of a configuration and answers
// with its error line. Environments with nothing of their own: 7,000 are within the budget (each
// holds the settings every environment is given), 100,000 (a 1.4 MB file) past it.
void AnswerPeak(benchmark::State& state, Shape shape, bool status) {
  Project p(static_cast<int>(state.range(0)), shape);
  p.Enable();
  // The rise of the peak of one run of envlist_peak, and the bytes it wrote; -1 when it failed.
  auto run = [&](const char* mode, size_t* bytes) -> double {
    const std::string command = std::string(VEXO_ENVLIST_PEAK) + " " + p.Root() + mode;
    long base_kib = 0, peak_kib = 0;
    std::FILE* out = popen(command.c_str(), "r");
    bool read = out != nullptr && std::fscanf(out, "%ld %ld %zu", &base_kib, &peak_kib, bytes) == 3;
    if (out != nullptr) pclose(out);
    return read ? static_cast<double>(peak_kib - base_kib) * 1024 : -1;
  };
  double rise = 0, floor = 0;
  size_t bytes = 0, none = 0;
  for (auto _ : state) {
    rise = run(status ? " status" : "", &bytes);
    floor = run(" load", &none);
    if (rise < 0 || floor < 0) {
      state.SkipWithError("envlist_peak failed");
      break;
    }
  }
  p.Count(state);
  state.counters["answerMB"] = static_cast<double>(bytes) / 1e6;
  state.counters["riseMB"] = rise / 1e6;
  state.counters["x_answer"] = bytes > 0 ? rise / static_cast<double>(bytes) : 0;
  state.counters["x_load"] = floor > 0 ? rise / floor : 0;
}
void BM_ListEnvironmentsPeak(benchmark::State& state, Shape shape) {
  AnswerPeak(state, shape, false);
}
BENCHMARK_CAPTURE(BM_ListEnvironmentsPeak, ExtendsChain, Shape::kExtendsChain)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ListEnvironmentsPeak, SideBySide, Shape::kSideBySide)
    ->Arg(7000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ListEnvironmentsPeak, Empty, Shape::kEmpty)
    ->Arg(7000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
void BM_StatusPeak(benchmark::State& state, Shape shape) { AnswerPeak(state, shape, true); }
BENCHMARK_CAPTURE(BM_StatusPeak, Empty, Shape::kEmpty)
    ->Arg(7000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ShowConfig(benchmark::State& state) {
  Project p(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = ShowConfig(base::Context::Background(), p.Root(), "e00400", p.Opts());
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  p.Count(state);
}
BENCHMARK(BM_ShowConfig)->Arg(700)->Arg(7000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vexo::setup
