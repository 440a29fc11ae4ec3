// Round trips through a warm pool slot: what the system adds to the worker's own time.
//
// Two peers answer the requests. The OpenEdge stand-in (Python) compiles a small file for real;
// its time is mostly its own. The echo peer is this executable started as a worker: it speaks the
// worker protocol (token, hello, frames) and answers each frame at once, so a round trip through
// it is the system's own cost (pool admission, request encoding, frame write and read, answer
// decoding, r-code folder clearing, idle timer) plus a negligible parse and write in the peer.
// The counter "req/s" gives requests per second; Time is per iteration (eight requests in the
// benchmark of eight environments).
//
// BM_AnalyzeBatch is lint's compile: a batch of 100 files through a session whose OpenEdge is the
// echo peer answering each file with a cross-reference and a listing of a real program's size.
// Its figure is the system's own CPU per compiled file (the peer is another process) as a
// multiple of the CPU that reading the same bytes from disk takes, timed in the same run.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "bench/abl/corpus.h"
#include "bench/worker/outputs.h"
#include "internal/base/json.h"
#include "internal/platform/dirs.h"
#include "internal/platform/env.h"
#include "internal/platform/fs.h"
#include "internal/platform/net.h"
#include "internal/platform/process.h"
#include "internal/platform/system.h"
#include "internal/worker/batch.h"
#include "internal/worker/frame.h"
#include "internal/worker/library.h"
#include "internal/worker/pool.h"
#include "internal/worker/process.h"
#include "internal/worker/session.h"

namespace vexo::worker {
namespace {

using namespace std::chrono_literals;
using base::json::Value;

// The shape of a compiled file's outputs in BM_AnalyzeBatch: a procedure of about 3 KB whose
// compile reads a few include files gives some 350 cross-reference entries (150 KB of XREF-XML)
// and a listing of 100 lines (12 KB with its block table); 100 of them make a 16 MB answer, the
// size of the largest frames of a lint of a real 2 MB code base.
constexpr int kXrefEntries = 350;
constexpr int kListingLines = 100;
constexpr int kBatchFiles = 100;

// The outputs the echo peer gives each file asked for with outputs: one text each, the same for
// every file, so that the reading side's cost is the same whatever the order.
struct PeerOutputs {
  std::string Xref = bench::XrefText(kXrefEntries);
  std::string Listing = bench::ListingText(kListingLines);
};

// One file's result: inline texts, or, when the request asks the worker to leave its outputs,
// files in `saveInto` named by the result.
Value PeerResult(const PeerOutputs& o, const Value& request, size_t i) {
  Value r = {{"error", false}, {"messages", Value::array()}};
  const Value* outputs = base::json::FindKey(request, "outputs");
  if (outputs == nullptr || !outputs->is_array() || outputs->empty()) return r;
  const Value* leave = base::json::FindKey(request, "leaveOutputs");
  const Value* save = base::json::FindKey(request, "saveInto");
  bool files = leave && leave->is_boolean() && leave->get<bool>() && save && save->is_string();
  for (const auto& word : *outputs) {
    if (!word.is_string()) continue;
    const std::string w = word.get<std::string>();
    const std::string* text = w == "xref" ? &o.Xref : w == "listing" ? &o.Listing : nullptr;
    if (text == nullptr) continue;
    if (!files) {
      r[w] = *text;
      continue;
    }
    std::string name =
        "vexo-output-" + std::to_string(i + 1) + (w == "xref" ? ".xref.xml" : ".listing");
    std::ofstream(save->get<std::string>() + "/" + name, std::ios::binary) << *text;
    r[w + "File"] = name;
  }
  return r;
}

// The echo peer: connects to the "-param" port, says hello with the token of its environment
// and answers every request with an empty envelope and one result per compiled file (with the
// outputs asked for).
int RunEchoWorker(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-param") == 0) port = std::atoi(argv[i + 1]);
  }
  auto conn = platform::Dial(base::Context::Background(), "127.0.0.1", port, 10s);
  if (!conn.ok()) return 1;
  const char* token = std::getenv("VEXO_WORKER_TOKEN");
  if (WriteFrame(**conn, Value{{"token", token ? token : ""},
                               {"protocol", kProtocol},
                               {"proversion", "12.8.3"}})) {
    return 1;
  }
  std::optional<PeerOutputs> outputs;
  for (;;) {
    auto request = ReadFrame(**conn);
    if (!request.ok()) return 0;
    Value answer = {{"ok", true}, {"fatal", ""}, {"databases", Value::array()}};
    if (const Value* files = base::json::FindKey(*request, "files"); files && files->is_array()) {
      if (!outputs) outputs.emplace();
      Value results = Value::array();
      for (size_t i = 0; i < files->size(); ++i) {
        results.push_back(PeerResult(*outputs, *request, i));
      }
      answer["results"] = results;
    }
    if (WriteFrame(**conn, answer)) return 0;
  }
}

// A temporary folder with a stand-in installation, the placeholder library and a source file.
struct Setup {
  std::string Dir, DLC, Library, Source;
  Setup() {
    Dir = *platform::MakeTempDir(platform::ProcessEnviron(), "vexo-worker-bench-");
    DLC = Dir + "/dlc";
    platform::Command cmd{"python3",
                          {std::string(VEXO_SOURCE_DIR) + "/tools/oe-standin/make_install.py", DLC,
                           "--release", "12.8.3"}};
    auto r = platform::Run(base::Context::Background(), cmd, {.MergeOutput = true});
    if (!r.ok() || !r->Success()) std::abort();
    Library = *InstallLibrary(*WorkerLibrary("12.8"), Dir + "/cache");
    Source = Dir + "/x.p";
    std::ofstream(Source) << "DEFINE VARIABLE i AS INTEGER NO-UNDO.\ni = i + 1.\nMESSAGE i.\n";
  }
  ~Setup() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
};

Setup& Shared() {
  static Setup s;
  return s;
}

enum class Peer { kStandin, kEcho };

PoolTarget Target(Peer peer, const std::string& env) {
  Setup& s = Shared();
  PoolTarget t;
  t.Root = s.Dir;
  t.Environment = env;
  t.DLC = s.DLC;
  t.Key = "bench";
  Launch l;
  l.Client = peer == Peer::kStandin ? s.DLC + "/bin/_progres" : *platform::ExecutablePath();
  l.Library = s.Library;
  l.WorkingDir = s.Dir;
  l.DLC = s.DLC;
  t.Start = [l](const base::Context& ctx) { return Process::Start(ctx, l, "bench"); };
  t.CanCheck = [](const std::vector<std::string>&) { return false; };
  return t;
}

Value CompileRequest() {
  return {{"op", "compile"},
          {"files", {Shared().Source}},
          {"propath", Shared().Dir},
          {"outputs", Value::array()}};
}

void Report(benchmark::State& state, int64_t requests) {
  state.counters["req/s"] =
      benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kIsRate);
}

// Sequential requests through one warm slot.
void BM_WarmSlot(benchmark::State& state, Peer peer) {
  auto pool = NewPool();
  PoolTarget t = Target(peer, "dev");
  if (!pool->Do(base::Context::Background(), t, CompileRequest(), 60s).ok()) {
    state.SkipWithError("the worker didn't start");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    auto answer = pool->Do(base::Context::Background(), t, CompileRequest(), 60s);
    if (!answer.ok()) {
      state.SkipWithError(answer.error().message().c_str());
      break;
    }
    ++n;
  }
  Report(state, n);
  pool->Close();
}
BENCHMARK_CAPTURE(BM_WarmSlot, standin, Peer::kStandin)->UseRealTime()->MinTime(3.0);
BENCHMARK_CAPTURE(BM_WarmSlot, echo, Peer::kEcho)->UseRealTime()->MinTime(2.0);

// One call straight on a warm process, without the pool: the frame exchange alone.
void BM_ProcessCall(benchmark::State& state) {
  PoolTarget t = Target(Peer::kEcho, "dev");
  auto p = t.Start(base::Context::Background());
  if (!p.ok()) {
    state.SkipWithError(p.error().message().c_str());
    return;
  }
  Value request = CompileRequest();
  request["saveInto"] = (*p)->scratch();
  int64_t n = 0;
  for (auto _ : state) {
    auto answer = (*p)->Call(base::Context::Background(), request);
    if (!answer.ok()) {
      state.SkipWithError(answer.error().message().c_str());
      break;
    }
    ++n;
  }
  Report(state, n);
  (*p)->Stop();
}
BENCHMARK(BM_ProcessCall)->UseRealTime()->MinTime(2.0);

// Eight environments at once: one request to each, side by side, per iteration.
void BM_EightEnvironments(benchmark::State& state, Peer peer) {
  constexpr int kEnvironments = 8;
  auto pool = NewPool();
  std::vector<PoolTarget> targets;
  for (int i = 0; i < kEnvironments; ++i)
    targets.push_back(Target(peer, "env" + std::to_string(i)));
  auto all = [&] {
    std::vector<std::future<bool>> done;
    for (const auto& t : targets) {
      done.push_back(std::async(std::launch::async, [&pool, &t] {
        return pool->Do(base::Context::Background(), t, CompileRequest(), 60s).ok();
      }));
    }
    bool ok = true;
    for (auto& d : done) ok = d.get() && ok;
    return ok;
  };
  if (!all()) {
    state.SkipWithError("a worker didn't start");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    if (!all()) {
      state.SkipWithError("a request failed");
      break;
    }
    n += kEnvironments;
  }
  Report(state, n);
  pool->Close();
}
BENCHMARK_CAPTURE(BM_EightEnvironments, standin, Peer::kStandin)->UseRealTime()->MinTime(3.0);
BENCHMARK_CAPTURE(BM_EightEnvironments, echo, Peer::kEcho)->UseRealTime()->MinTime(2.0);

// The CPU time of this process (all its threads; the peer is another process).
double ProcessCPUSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// An installation whose client, bin/_progres, is the echo peer (this executable).
void WriteEchoInstall(const std::string& dlc) {
  std::filesystem::create_directories(dlc + "/bin");
  std::ofstream(dlc + "/version") << "OpenEdge Release 12.8.3 as of Fri Jan  1 00:00:00 2024\n";
  {
    std::ofstream client(dlc + "/bin/_progres");
    client << "#!/bin/sh\nexec '" << *platform::ExecutablePath() << "' \"$@\"\n";
  }
  std::filesystem::permissions(dlc + "/bin/_progres", std::filesystem::perms::owner_all);
}

// A project of kBatchFiles procedures under src, and a session on an installation whose client
// is the echo peer (this executable), with the worker library installed in the setup's folder.
struct BatchSetup {
  std::string Root, DLC;
  std::vector<std::string> Files;
  Session S;
  BatchSetup() {
    Setup& base = Shared();
    Root = base.Dir + "/project";
    DLC = base.Dir + "/echo-dlc";
    std::filesystem::create_directories(Root + "/src");
    WriteEchoInstall(DLC);
    // The per-user library cache of the session's workers: the setup's, not the user's.
    ::setenv("XDG_CACHE_HOME", (base.Dir + "/cache").c_str(), 1);
    std::string line(3000 / 60, 'x');
    for (int i = 0; i < kBatchFiles; ++i) {
      Files.push_back("src/p" + std::to_string(100 + i) + ".p");
      std::ofstream src(Root + "/" + Files.back());
      for (int k = 0; k < 60; ++k) src << "/* " << line << " */\n";
    }
    S.Root = Root;
    S.Environment = "bench";
    S.Settings.SourceRoots = {{"src", {}, {}}};
    S.Installation.DLC = DLC;
    S.Installation.Version = "12.8.3";
    S.Workers = NewPool();
  }
  ~BatchSetup() { S.Workers->Close(); }
};

// Reading the bytes of one batch's outputs from disk (files in the page cache, as the worker's
// would be): the floor of the batch's cost.
double ReadFloorSeconds(const std::string& dir, const PeerOutputs& o, int rounds) {
  std::filesystem::create_directories(dir);
  for (int i = 0; i < kBatchFiles; ++i) {
    std::ofstream(dir + "/" + std::to_string(i) + ".xref.xml", std::ios::binary) << o.Xref;
    std::ofstream(dir + "/" + std::to_string(i) + ".listing", std::ios::binary) << o.Listing;
  }
  size_t bytes = 0;
  double began = ProcessCPUSeconds();
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < kBatchFiles; ++i) {
      for (const char* ext : {".xref.xml", ".listing"}) {
        auto text = platform::ReadFile(dir + "/" + std::to_string(i) + ext);
        bytes += text.ok() ? text->size() : 0;
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  return (ProcessCPUSeconds() - began) / rounds;
}

void BM_AnalyzeBatch(benchmark::State& state) {
  BatchSetup setup;  // its pool closes with the run, not among the statics at exit
  const base::Context& ctx = base::Context::Background();
  auto warm = AnalyzeBatch(ctx, setup.S, setup.Files);
  if (!warm.ok()) {
    state.SkipWithError(warm.error().message().c_str());
    return;
  }
  double cpu = 0;
  int64_t batches = 0;
  for (auto _ : state) {
    double began = ProcessCPUSeconds();
    auto r = AnalyzeBatch(ctx, setup.S, setup.Files);
    cpu += ProcessCPUSeconds() - began;
    if (!r.ok() || r->Files.size() != setup.Files.size() || r->Files[0].Lines.empty()) {
      state.SkipWithError(r.ok() ? "a file lacks its outputs" : r.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
    ++batches;
  }
  if (batches == 0) return;
  PeerOutputs o;
  const double floor = ReadFloorSeconds(Shared().Dir + "/floor", o, 20);
  const double per_file = cpu / static_cast<double>(batches * kBatchFiles);
  state.counters["cpu_ms/file"] = per_file * 1e3;
  state.counters["read_ms/file"] = floor / kBatchFiles * 1e3;
  state.counters["x_read"] = per_file / (floor / kBatchFiles);
  state.counters["KB/file"] = static_cast<double>(o.Xref.size() + o.Listing.size()) / 1024;
}
BENCHMARK(BM_AnalyzeBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

// Writes a project for a whole lint through the echo peer: `dir`/dlc, an installation whose
// client is this executable, and `dir`/project/src, the realistic corpus's `programs` programs
// and its include files. Peak memory of a lint is measured on it (see bench/README.md).
int WriteLintProject(const std::string& dir, int programs) {
  WriteEchoInstall(dir + "/dlc");
  vexo::bench::AblCorpus corpus = vexo::bench::MakeAblCorpus(programs);
  auto write = [&](const std::string& rel, const std::string& text) {
    std::filesystem::path p = dir + "/project/src/" + rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  };
  for (const auto& f : corpus.Programs) write(f.Name, f.Text);
  for (const auto& [name, text] : corpus.Includes) write(name, text);
  std::printf(
      "%zu programs of %.1f KB on average (%zu KB), %zu include files, under %s/project\n",
      corpus.Programs.size(),
      static_cast<double>(corpus.ProgramBytes) / 1024 / static_cast<double>(corpus.Programs.size()),
      corpus.ProgramBytes / 1024, corpus.Includes.size(), dir.c_str());
  return 0;
}

}  // namespace
}  // namespace vexo::worker

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-param") == 0) return vexo::worker::RunEchoWorker(argc, argv);
  }
  if (argc >= 2 && std::strcmp(argv[1], "--lint-project") == 0) {
    const int programs = argc >= 4 ? std::atoi(argv[3]) : 400;
    if (argc < 3 || programs < 1) {
      std::fprintf(stderr, "usage: worker_bench --lint-project DIR [PROGRAMS]\n");
      return 2;
    }
    return vexo::worker::WriteLintProject(argv[2], programs);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
