// Sessions on an SSH host over loopback: a private sshd started here, a stand-in installation
// as the host's. What the host adds to a warm syntax check, and what a mirror sync costs for a
// project of 1,000 files (about 5 MB) when nothing changed and when everything is sent, and a
// one-shot command's time beside `ssh host true` and the worker's start.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "internal/config/model.h"
#include "internal/platform/dirs.h"
#include "internal/platform/env.h"
#include "internal/platform/net.h"
#include "internal/platform/process.h"
#include "internal/platform/system.h"
#include "internal/remote/host.h"
#include "internal/remote/mirror.h"
#include "internal/worker/compile.h"
#include "internal/worker/session.h"

namespace vexo::worker {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void Sh(const std::string& line) {
  auto r = platform::Run(base::Context::Background(), {"/bin/sh", {"-c", line}});
  if (!r.ok() || !r->Success()) std::abort();
}

// A temporary folder with an sshd on loopback, a stand-in installation, and a project with a
// local and an SSH environment.
struct Setup {
  std::string Dir;
  int Port = 0;
  std::unique_ptr<platform::Child> Sshd;
  Setup() {
    Dir = *platform::MakeTempDir(platform::ProcessEnviron(), "vexo-remote-bench-");
    for (const char* k : {"host", "client"}) {
      Sh(std::string("ssh-keygen -q -t ed25519 -N '' -f '") + Dir + "/" + k + "'");
    }
    Sh("cp '" + Dir + "/client.pub' '" + Dir + "/authorized_keys' && mkdir -p '" + Dir +
       "/home' && mkdir -p /run/sshd");
    auto probe = platform::TcpListener::ListenLoopback();
    Port = (*probe)->port();
    (*probe)->Close();
    probe->reset();
    std::ofstream(Dir + "/sshd_config")
        << "Port " << Port << "\nListenAddress 127.0.0.1\nHostKey " << Dir << "/host\n"
        << "AuthorizedKeysFile " << Dir << "/authorized_keys\nPidFile none\nStrictModes no\n"
        << "UsePAM no\nPermitRootLogin prohibit-password\nPasswordAuthentication no\n"
        << "AllowTcpForwarding yes\nMaxSessions 100\nLogLevel ERROR\n"
        // As a stock OpenSSH server offers it.
        << "Subsystem sftp internal-sftp\nSetEnv HOME=" << Dir << "/home\n";
    auto child =
        platform::Child::Start({"/bin/sh",
                                {"-c", "exec /usr/sbin/sshd -D -E '" + Dir + "/sshd.log' -f '" +
                                           Dir + "/sshd_config' </dev/null >/dev/null 2>&1"}});
    if (!child.ok()) std::abort();
    Sshd = std::move(*child);
    for (int i = 0; i < 100; ++i) {
      if (platform::Dial(base::Context::Background(), "127.0.0.1", Port, 500ms).ok()) break;
      std::this_thread::sleep_for(50ms);
    }
    std::string key;
    std::ifstream(Dir + "/host.pub") >> key >> key;
    std::ofstream(Dir + "/known_hosts") << "[127.0.0.1]:" << Port << " ssh-ed25519 " << key << "\n";
    Sh("python3 '" + std::string(VEXO_SOURCE_DIR) + "/tools/oe-standin/make_install.py' '" + Dir +
       "/dlc' >/dev/null");
    fs::create_directories(Dir + "/proj/src");
    std::ofstream(Dir + "/proj/src/x.p") << "DEFINE VARIABLE i AS INTEGER NO-UNDO.\ni = 1.\n";
    std::ofstream(Dir + "/proj/.vexo.yaml")
        << "environments:\n  local:\n    dlc: " << Dir << "/dlc\n    sourceRoots: [{path: src}]\n"
        << "  remote:\n    runtime: ssh\n    dlc: " << Dir << "/dlc\n    workDir: " << Dir
        << "/work\n    ssh: {host: 127.0.0.1, port: " << Port << ", keyFile: " << Dir
        << "/client, knownHosts: " << Dir << "/known_hosts}\n    sourceRoots: [{path: src}]\n";
  }
  ~Setup() {
    Sshd.reset();
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  std::shared_ptr<Session> Make(const std::string& env) {
    config::Model m = config::Load(Dir + "/proj", {"-"});
    auto e = m.Resolve(env);
    if (!e.ok()) std::abort();
    auto s = NewSession(Dir + "/proj", *e, "");
    if (!s.ok()) {
      std::fprintf(stderr, "%s\n", s.error().message().c_str());
      std::abort();
    }
    return *s;
  }
};

Setup& Shared() {
  static Setup s;
  return s;
}

// A warm syntax check of one file, on the local environment and on the SSH one.
void BM_WarmCheckSyntax(benchmark::State& state, const std::string& env) {
  auto pool = NewPool();
  auto s = Shared().Make(env);
  s->Workers = pool;
  if (!CheckSyntax(base::Context::Background(), *s, {"src/x.p"}).ok()) {
    state.SkipWithError("the first check failed");
    return;
  }
  for (auto _ : state) {
    // A session per call, as every tool call makes one.
    auto call = Shared().Make(env);
    call->Workers = pool;
    if (!CheckSyntax(base::Context::Background(), *call, {"src/x.p"}).ok()) {
      state.SkipWithError("a check failed");
      break;
    }
  }
  pool->Close();
}
BENCHMARK_CAPTURE(BM_WarmCheckSyntax, local, std::string("local"))->UseRealTime()->MinTime(3.0);
BENCHMARK_CAPTURE(BM_WarmCheckSyntax, ssh, std::string("remote"))->UseRealTime()->MinTime(3.0);

// A one-shot syntax check as `vexo check-syntax` runs it: the session made (on the SSH
// environment: the connection, the host's preparation), the check on a private worker (the sync,
// the worker's start, the compile, its stop) and the session's end (the connection closed).
// Beside it in the same run, the floor it is read against: `ssh host true` with the system's
// client, and the same one-shot on the local environment, which is the worker's start. The
// SSH one-shot should stay within 500 ms of the sum of the two.
void BM_OneShotCheckSyntax(benchmark::State& state, const std::string& env) {
  // Each step's share, in ms per run: the session made, the check, the session's end.
  double made = 0, checked = 0, ended = 0;
  auto ms = [](base::Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  for (auto _ : state) {
    auto t0 = base::Clock::now();
    auto s = Shared().Make(env);
    auto t1 = base::Clock::now();
    auto r = CheckSyntax(base::Context::Background(), *s, {"src/x.p"});
    auto t2 = base::Clock::now();
    if (!r.ok() || !r->Success) {
      state.SkipWithError(r.ok() ? "the check failed" : r.error().message().c_str());
      break;
    }
    s.reset();
    made += ms(t1 - t0);
    checked += ms(t2 - t1);
    ended += ms(base::Clock::now() - t2);
  }
  double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["session_ms"] = made / n;
  state.counters["check_ms"] = checked / n;
  state.counters["end_ms"] = ended / n;
}
BENCHMARK_CAPTURE(BM_OneShotCheckSyntax, local, std::string("local"))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
BENCHMARK_CAPTURE(BM_OneShotCheckSyntax, ssh, std::string("remote"))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

void BM_SshTrue(benchmark::State& state) {
  const Setup& set = Shared();
  platform::Command cmd{
      "ssh",
      {"-q", "-o", "BatchMode=yes", "-o", "UserKnownHostsFile=" + set.Dir + "/known_hosts", "-i",
       set.Dir + "/client", "-p", std::to_string(set.Port), "127.0.0.1", "true"}};
  for (auto _ : state) {
    auto r = platform::Run(base::Context::Background(), cmd);
    if (!r.ok() || !r->Success()) {
      state.SkipWithError("ssh host true failed");
      break;
    }
  }
}
BENCHMARK(BM_SshTrue)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// A project of 1,000 files of about 5 KB each.
std::string BigProject() {
  std::string root = Shared().Dir + "/big";
  if (fs::exists(root)) return root;
  std::string line = "DEFINE VARIABLE cValue AS CHARACTER NO-UNDO INITIAL \"abcdefghij\".\n";
  for (int d = 0; d < 20; ++d) {
    fs::create_directories(root + "/src/d" + std::to_string(d));
    for (int f = 0; f < 50; ++f) {
      std::ofstream out(root + "/src/d" + std::to_string(d) + "/f" + std::to_string(f) + ".p");
      for (int i = 0; i < 75; ++i) out << "/* " << d << "." << f << "." << i << " */ " << line;
    }
  }
  return root;
}

std::shared_ptr<remote::Host> Connect() {
  remote::Config c{"127.0.0.1", Shared().Port, "", Shared().Dir + "/client",
                   Shared().Dir + "/known_hosts"};
  auto h = remote::Dial(base::Context::Background(), c);
  if (!h.ok()) std::abort();
  return *h;
}

void BM_SyncUnchanged(benchmark::State& state) {
  std::string root = BigProject();
  remote::Mirror m(Connect(), root, Shared().Dir + "/work/big", {"src"}, root + "/manifest.json");
  if (!m.Sync(base::Context::Background()).ok()) std::abort();
  for (auto _ : state) {
    auto r = m.Sync(base::Context::Background());
    if (!r.ok() || r->Sent != 0) std::abort();
  }
}
BENCHMARK(BM_SyncUnchanged)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SyncFirst(benchmark::State& state) {
  std::string root = BigProject();
  auto host = Connect();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(root + "/first.json");
    remote::Mirror m(host, root, Shared().Dir + "/work/first", {"src"}, root + "/first.json");
    state.ResumeTiming();
    auto r = m.Sync(base::Context::Background());
    if (!r.ok() || r->Sent != 1000) std::abort();
    state.counters["MB"] = static_cast<double>(r->Bytes) / 1e6;
  }
}
BENCHMARK(BM_SyncFirst)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vexo::worker

BENCHMARK_MAIN();
