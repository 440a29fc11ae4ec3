// Round trips through a warm pool slot: what the system adds to the worker's own time.
//
// Two peers answer the requests. The OpenEdge stand-in (Python) compiles a small file for real;
// its time is mostly its own. The echo peer is this executable started as a worker: it speaks the
// worker protocol (token, hello, frames) and answers each frame at once, so a round trip through
// it is the system's own cost (pool admission, request encoding, frame write and read, answer
// decoding, r-code folder clearing, idle timer) plus a negligible parse and write in the peer.
// The counter "req/s" gives requests per second; Time is per iteration (eight requests in the
// benchmark of eight environments).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/platform/dirs.h"
#include "internal/platform/env.h"
#include "internal/platform/net.h"
#include "internal/platform/process.h"
#include "internal/platform/system.h"
#include "internal/worker/frame.h"
#include "internal/worker/library.h"
#include "internal/worker/pool.h"
#include "internal/worker/process.h"

namespace vexo::worker {
namespace {

using namespace std::chrono_literals;
using base::json::Value;

// The echo peer: connects to the "-param" port, says hello with the token of its environment
// and answers every request with an empty envelope (one result per compiled file).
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
  for (;;) {
    auto request = ReadFrame(**conn);
    if (!request.ok()) return 0;
    Value answer = {{"ok", true}, {"fatal", ""}, {"databases", Value::array()}};
    if (const Value* files = base::json::FindKey(*request, "files"); files && files->is_array()) {
      Value results = Value::array();
      for (size_t i = 0; i < files->size(); ++i) {
        results.push_back({{"error", false}, {"messages", Value::array()}});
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

}  // namespace
}  // namespace vexo::worker

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-param") == 0) return vexo::worker::RunEchoWorker(argc, argv);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
