// The server's own costs: start to the tools/list answer, a warm syntax check through the MCP
// layer against the same check called directly, the memory of an idle server, the reading of one
// very large line, and how soon a ping is answered behind many calls that start OpenEdge.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/json.h"
#include "internal/config/model.h"
#include "internal/mcpserver/tools.h"
#include "internal/platform/process.h"
#include "internal/worker/compile.h"

namespace {

using vexo::base::json::Value;

// A stand-in installation and a copy of the sample project, made once, with a user configuration
// that trusts the project (Trusting), for a server that starts OpenEdge for it.
struct Setup {
  std::string Dir, DLC, Project, Trusting;
  Setup() {
    char tmpl[] = "/tmp/vexo-cli-bench-XXXXXX";
    Dir = ::mkdtemp(tmpl);
    DLC = Dir + "/dlc";
    Project = Dir + "/sample";
    std::string cmd = "python3 " VEXO_SOURCE "/tools/oe-standin/make_install.py " + DLC +
                      " --release 12.8.3 >/dev/null && cp -r " VEXO_SOURCE "/demo/sample " +
                      Project;
    if (std::system(cmd.c_str()) != 0) std::abort();
    Trusting = Dir + "/config";
    std::filesystem::create_directories(Trusting + "/vexo");
    std::ofstream(Trusting + "/vexo/config.yaml") << "trustedProjects: ['" << Project << "']\n";
  }
  ~Setup() { std::filesystem::remove_all(Dir); }
};

Setup& Shared() {
  static Setup s;
  return s;
}

// The client end of a server's two pipes.
struct Peer {
  int In = -1, Out = -1;
  std::string Buffer;
  void Send(const Value& v) {
    std::string line = vexo::base::json::Dump(v) + "\n";
    if (::write(In, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
  }
  Value Read() { return *vexo::base::json::Parse(ReadLine()); }
  // One line as it arrived, not yet decoded.
  std::string ReadLine() {
    for (;;) {
      if (auto nl = Buffer.find('\n'); nl != std::string::npos) {
        std::string line = Buffer.substr(0, nl);
        Buffer.erase(0, nl + 1);
        return line;
      }
      char chunk[65536];
      ssize_t n = ::read(Out, chunk, sizeof chunk);
      if (n <= 0) std::abort();
      Buffer.append(chunk, static_cast<size_t>(n));
    }
  }
  void Initialize() {
    Send({{"jsonrpc", "2.0"},
          {"id", 0},
          {"method", "initialize"},
          {"params",
           {{"protocolVersion", "2025-06-18"},
            {"capabilities", Value::object()},
            {"clientInfo", {{"name", "bench"}, {"version", "1"}}}}}});
    Read();
    Send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  }
};

// A `vexo stdio` child on two pipes; `trusted`: with the user configuration that trusts the
// project.
struct Server : Peer {
  pid_t PID = -1;
  explicit Server(const Setup& s, bool trusted = false) {
    int a[2], b[2];
    if (::pipe2(a, O_CLOEXEC) != 0 || ::pipe2(b, O_CLOEXEC) != 0) std::abort();
    // Spawned, not forked: a fork copies this large process's page tables first, a cost of the
    // benchmark, not of the server's start.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, a[0], 0);
    posix_spawn_file_actions_adddup2(&fa, b[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string bin = VEXO_BIN;
    std::vector<char*> argv{bin.data(),
                            const_cast<char*>("stdio"),
                            const_cast<char*>("--project"),
                            const_cast<char*>(s.Project.c_str()),
                            const_cast<char*>("--dlc"),
                            const_cast<char*>(s.DLC.c_str()),
                            nullptr};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!trusted || std::string_view(*e).rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(*e);
    }
    if (trusted) env.push_back("XDG_CONFIG_HOME=" + s.Trusting);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&PID, bin.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    ::close(a[0]);
    ::close(b[1]);
    In = a[1];
    Out = b[0];
  }
  ~Server() {
    ::close(In);
    ::close(Out);
    int status;
    if (PID > 0) ::waitpid(PID, &status, 0);
  }
};

// A server of this process served over two pipes on a thread of its own; Stop ends the input and
// waits for the serving to end.
struct InProcess : Peer {
  std::future<vexo::base::Error> Serving;
  int ServerIn = -1, ServerOut = -1;
  explicit InProcess(vexo::mcpserver::Server& server) {
    int a[2], b[2];
    if (::pipe2(a, O_CLOEXEC) != 0 || ::pipe2(b, O_CLOEXEC) != 0) std::abort();
    ServerIn = a[0];
    ServerOut = b[1];
    In = a[1];
    Out = b[0];
    Serving = std::async(std::launch::async, [&server, this] {
      return server.Serve(vexo::base::Context::Background(), ServerIn, ServerOut);
    });
  }
  void Stop(benchmark::State& state) {
    ::close(In);
    In = -1;
    if (vexo::base::Error err = Serving.get()) state.SkipWithError(err.message().c_str());
    ::close(ServerIn);
    ::close(ServerOut);
  }
};

// From the process start to the answer of tools/list; the server's exit afterwards is not timed.
void BM_StartToToolsList(benchmark::State& state) {
  Setup& s = Shared();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    Server server(s);
    server.Initialize();
    server.Send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
    // The answer's arrival is timed, not the benchmark's decoding of its 120 KB.
    std::string answer = server.ReadLine();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (answer.find("\"tools\"") == std::string::npos) std::abort();
  }
}
BENCHMARK(BM_StartToToolsList)->Unit(benchmark::kMillisecond)->UseManualTime();

// tools/list asked again of a running server (over pipes, in process): the answer is about 115 KB.
void BM_ToolsListRepeated(benchmark::State& state) {
  Setup& s = Shared();
  auto pool = vexo::worker::NewPool();
  vexo::mcpserver::Options opts{s.Project, {"-"}, s.DLC, pool, nullptr};
  vexo::mcpserver::Tools tools(opts);
  auto server = vexo::mcpserver::New(tools);
  InProcess client(*server);
  for (auto _ : state) {
    client.Send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
    benchmark::DoNotOptimize(client.Read());
  }
  client.Stop(state);
  pool->Close();
}
BENCHMARK(BM_ToolsListRepeated)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The resident memory of a server that has answered initialize and waits.
void BM_IdleServerMemory(benchmark::State& state) {
  Setup& s = Shared();
  long rss_kb = 0;
  for (auto _ : state) {
    Server server(s);
    server.Initialize();
    server.Send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
    server.Read();
    std::ifstream status("/proc/" + std::to_string(server.PID) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) rss_kb = std::stol(line.substr(6));
    }
  }
  state.counters["rss_MB"] = static_cast<double>(rss_kb) / 1024.0;
}
BENCHMARK(BM_IdleServerMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A warm syntax check called directly, and the same through the MCP layer (in process, over
// pipes): the difference is the server's own cost per call.
struct Warm {
  std::shared_ptr<vexo::worker::Pool> Pool = vexo::worker::NewPool();
  std::shared_ptr<vexo::worker::Session> Session;
  Warm() {
    Setup& s = Shared();
    vexo::config::Model m = vexo::config::Load(s.Project, {"-"});
    auto env = m.Resolve("");
    Session = *vexo::worker::NewSession(s.Project, *env, s.DLC);
    Session->Workers = Pool;
  }
  ~Warm() { Pool->Close(); }
};

void BM_CheckSyntaxDirect(benchmark::State& state) {
  Warm warm;
  for (auto _ : state) {
    auto r = vexo::worker::CheckSyntax(vexo::base::Context::Background(), *warm.Session,
                                       {"src/hello.p"});
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
  }
}
BENCHMARK(BM_CheckSyntaxDirect)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CheckSyntaxThroughMCP(benchmark::State& state) {
  Setup& s = Shared();
  auto pool = vexo::worker::NewPool();
  vexo::mcpserver::Options opts{s.Project, {"-"}, s.DLC, pool, nullptr};
  vexo::mcpserver::Tools tools(opts);
  auto server = vexo::mcpserver::New(tools);
  InProcess client(*server);
  Value call = {
      {"jsonrpc", "2.0"},
      {"id", 1},
      {"method", "tools/call"},
      {"params", {{"name", "vexo-check-syntax"}, {"arguments", {{"files", {"src/hello.p"}}}}}}};
  for (auto _ : state) {
    client.Send(call);
    benchmark::DoNotOptimize(client.Read());
  }
  client.Stop(state);
  pool->Close();
}
BENCHMARK(BM_CheckSyntaxThroughMCP)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A ping whose params hold `keys` members ("k00001":1, 11 bytes each: 80,000 make 870 KB), or, with
// `keys` 0, the floor: a ping of the same length whose params hold one long string. Both go through
// the server's line handling over pipes (read, parse, dispatch, answer); the object's cost over the
// floor's is the parsing of its members, which must grow linearly with their number.
std::string PingLine(int keys, size_t length) {
  std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{)";
  if (keys > 0) {
    char member[32];
    for (int i = 0; i < keys; ++i) {
      std::snprintf(member, sizeof member, R"(%s"k%05d":1)", i ? "," : "", i);
      line += member;
    }
  } else {
    std::string head = line + R"("s":")";
    line = head + std::string(length > head.size() + 3 ? length - head.size() - 3 : 0, 'x') + "\"";
  }
  return line + "}}";
}

void BM_LargePing(benchmark::State& state) {
  int keys = static_cast<int>(state.range(0));
  std::string line = PingLine(keys, 0);
  if (state.range(1) == 0) line = PingLine(0, line.size());  // the floor of the same length
  vexo::mcpserver::Tools tools(vexo::mcpserver::Options{});
  auto server = vexo::mcpserver::New(tools);
  InProcess client(*server);
  client.Initialize();
  line += "\n";
  for (auto _ : state) {
    if (::write(client.In, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      std::abort();
    }
    std::string answer = client.ReadLine();
    if (answer.find(R"("result":{})") == std::string::npos) std::abort();
  }
  state.counters["line_KB"] = static_cast<double>(line.size()) / 1024.0;
  client.Stop(state);
}
// {keys, 1}: the object; {keys, 0}: the floor of the same length.
BENCHMARK(BM_LargePing)
    ->Args({40000, 0})
    ->Args({40000, 1})
    ->Args({80000, 0})
    ->Args({80000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The processors this process may use cut to the first `n` (0: left as they are), for as long
// as it lives; the servers it starts, and their clients, inherit the set.
class Cpus {
 public:
  explicit Cpus(int64_t n) {
    CPU_ZERO(&all_);
    pinned_ = n > 0 && sched_getaffinity(0, sizeof all_, &all_) == 0;
    if (!pinned_) return;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int c = 0, got = 0; c < CPU_SETSIZE && got < n; ++c) {
      if (CPU_ISSET(c, &all_)) {
        CPU_SET(c, &some);
        ++got;
      }
    }
    sched_setaffinity(0, sizeof some, &some);
  }
  ~Cpus() {
    if (pinned_) sched_setaffinity(0, sizeof all_, &all_);
  }

 private:
  cpu_set_t all_;
  bool pinned_ = false;
};

Value RunTestsCall(int id) {
  return {
      {"jsonrpc", "2.0"},
      {"id", id},
      {"method", "tools/call"},
      {"params", {{"name", "vexo-run-tests"}, {"arguments", {{"tests", {"tests/hello_test.p"}}}}}}};
}

// Writes all of `text` to the server.
void WriteAll(Server& server, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(server.In, text.data() + done, text.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
}

// A probe written right behind `calls` tools/call requests of vexo-run-tests (each starts an
// OpenEdge client of its own, at once), or, with `cancelled` 1, behind as many requests and a
// cancellation of each: the time from the probe's write to its answer. The probe is a ping
// (`probe:0`), which tells whether the server takes its input in, or a call of a tool that
// starts no OpenEdge (`probe:1`, vexo-list-environments), which also waits for a thread and the
// processors the runs share. The floor, `lone_ms`, is the same probe answered by the same server
// before, with nothing else in flight (the median of 9); `x_lone` is the ratio. `cpus:2` runs
// the server and its clients on two processors, `cpus:0` on all. The calls' answers are not
// timed: the input then ends and the server finishes them.
void BM_ProbeBehindQueuedCalls(benchmark::State& state) {
  Setup& s = Shared();
  const int calls = static_cast<int>(state.range(0));
  const bool cancelled = state.range(1) == 1;
  const bool tool = state.range(2) == 1;
  Cpus cpus(state.range(3));
  using Seconds = std::chrono::duration<double>;
  // Writes the probe and reads until its answer; the seconds that took.
  auto probe = [tool](Server& server, const std::string& id) {
    Value v = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}};
    if (tool) {
      v["method"] = "tools/call";
      v["params"] = {{"name", "vexo-list-environments"}, {"arguments", Value::object()}};
    }
    std::string line = vexo::base::json::Dump(v) + "\n";
    auto start = std::chrono::steady_clock::now();
    WriteAll(server, line);
    const std::string want = "\"id\":\"" + id + "\"";
    while (server.ReadLine().find(want) == std::string::npos) {
    }
    return Seconds(std::chrono::steady_clock::now() - start).count();
  };
  double behind_s = 0, lone_s = 0;
  for (auto _ : state) {
    Server server(s, true);
    server.Initialize();
    std::vector<double> lone;
    for (int i = 0; i < 9; ++i) lone.push_back(probe(server, "lone" + std::to_string(i)));
    std::sort(lone.begin(), lone.end());
    std::string burst;
    for (int i = 0; i < calls; ++i) burst += vexo::base::json::Dump(RunTestsCall(i)) + "\n";
    for (int i = 0; cancelled && i < calls; ++i) {
      Value cancel = {{"jsonrpc", "2.0"},
                      {"method", "notifications/cancelled"},
                      {"params", {{"requestId", i}}}};
      burst += vexo::base::json::Dump(cancel) + "\n";
    }
    WriteAll(server, burst);
    const double behind = probe(server, "behind");
    state.SetIterationTime(behind);
    behind_s += behind;
    lone_s += lone[lone.size() / 2];
  }
  state.counters["lone_ms"] = 1000 * lone_s / static_cast<double>(state.iterations());
  state.counters["x_lone"] = lone_s > 0 ? behind_s / lone_s : 0;
}
BENCHMARK(BM_ProbeBehindQueuedCalls)
    ->ArgNames({"calls", "cancelled", "probe", "cpus"})
    ->Args({150, 0, 0, 2})
    ->Args({150, 0, 0, 0})
    ->Args({300, 1, 0, 2})
    ->Args({300, 1, 0, 0})
    ->Args({150, 0, 1, 2})
    ->Args({150, 0, 1, 0})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The time from a terminate signal to the server's exit with a run in flight that never ends
// (`running:1`, src/forever.p: the run is cancelled after the server's grace of a second), and
// the floor, an idle server's (`running:0`); `unclean` counts the stops whose exit status wasn't
// the stop's, 1. Clients kill a server 2 seconds after their signal.
void BM_StopAfterSignal(benchmark::State& state) {
  Setup& s = Shared();
  const bool running = state.range(0) == 1;
  Cpus cpus(state.range(1));
  std::ofstream(s.Project + "/src/forever.p") << "/* @standin hang */\n";
  double stop_s = 0;
  int unclean = 0;
  for (auto _ : state) {
    Server server(s, true);
    server.Initialize();
    if (running) {
      Value run = {{"jsonrpc", "2.0"},
                   {"id", "forever"},
                   {"method", "tools/call"},
                   {"params", {{"name", "vexo-run"}, {"arguments", {{"file", "src/forever.p"}}}}}};
      server.Send(run);
      // The run's client has started once the server has a child (a thread's, the one that
      // starts them all).
      auto has_child = [&] {
        std::error_code ec;
        for (const auto& t : std::filesystem::directory_iterator(
                 "/proc/" + std::to_string(server.PID) + "/task", ec)) {
          std::ifstream in(t.path() / "children");
          std::string pid;
          if (in >> pid) return true;
        }
        return false;
      };
      while (!has_child()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // well into its run
    }
    auto start = std::chrono::steady_clock::now();
    ::kill(server.PID, SIGTERM);
    int status = 0;
    ::waitpid(server.PID, &status, 0);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    server.PID = -1;
    // A clean stop ends with the stop's status, 1; anything else shows in the figures.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) ++unclean;
    state.SetIterationTime(took);
    stop_s += took;
  }
  state.counters["stop_ms"] = 1000 * stop_s / static_cast<double>(state.iterations());
  state.counters["unclean"] = unclean;
}
BENCHMARK(BM_StopAfterSignal)
    ->ArgNames({"running", "cpus"})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
