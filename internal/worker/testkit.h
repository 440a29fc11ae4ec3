// Test kit of the worker package: stand-in OpenEdge installations and worker launches.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/json.h"
#include "internal/config/testkit.h"
#include "internal/platform/dirs.h"
#include "internal/platform/env.h"
#include "internal/platform/process.h"
#include "internal/worker/library.h"
#include "internal/worker/process.h"
#include "internal/worker/session.h"

namespace vexo::worker::testkit {

/// A temporary folder removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir() {
    auto dir = platform::MakeTempDir(platform::ProcessEnviron(), "vexo-worker-test-");
    EXPECT_TRUE(dir.ok());
    path_ = *dir;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string SourceDir() {
  const char* dir = std::getenv("VEXO_SOURCE_DIR");
  return dir ? dir : ".";
}

/// A file of the real OpenEdge output kept beside the project (VEXO_REFERENCE_DIR, else
/// shared/reference/openedge beside the source tree); empty when it is not there, for the test to
/// report a skip.
inline std::string OpenEdgeReferenceFile(const std::string& name) {
  const char* dir = std::getenv("VEXO_REFERENCE_DIR");
  std::string folder = dir && *dir ? dir : SourceDir() + "/../shared/reference/openedge";
  std::ifstream in(folder + "/" + name, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "";
}

/// A stand-in OpenEdge installation of `release` in its own temporary folder, with the fault
/// switches `faults` (a JSON object) in its standin/faults.json.
class StandinInstall {
 public:
  explicit StandinInstall(const std::string& release = "12.8.3",
                          const base::json::Value& faults = base::json::Value::object()) {
    platform::Command cmd{
        "python3",
        {SourceDir() + "/tools/oe-standin/make_install.py", dir_ / "dlc", "--release", release}};
    auto r = platform::Run(base::Context::Background(), cmd, {.MergeOutput = true});
    EXPECT_TRUE(r.ok() && r->Success()) << (r.ok() ? r->Output.Text : r.error().message());
    if (!faults.empty()) SetFaults(faults);
  }
  void SetFaults(const base::json::Value& faults) {
    std::ofstream(dlc() + "/standin/faults.json") << base::json::Dump(faults);
  }
  std::string dlc() const { return dir_ / "dlc"; }
  const TempDir& dir() const { return dir_; }
  /// The request log that the fault switch "requestLog" writes when set to it.
  std::string log() const { return dir_ / "requests.jsonl"; }
  /// The base names of the files of every compile request in the request log, in order.
  std::vector<std::string> Compiled() const;

  /// A launch of the persistent worker on this installation, its library installed in the
  /// installation's own temporary cache.
  Launch WorkerLaunch(const std::string& version = "12.8") const {
    Launch l;
    l.Client = dlc() + "/bin/_progres";
    auto lib = WorkerLibrary(version);
    EXPECT_TRUE(lib.ok());
    auto installed = InstallLibrary(*lib, dir_ / "cache");
    EXPECT_TRUE(installed.ok());
    l.Library = *installed;
    l.WorkingDir = dir_.path();
    l.DLC = dlc();
    return l;
  }

 private:
  TempDir dir_;
};

/// The JSON lines of a stand-in request log (none when it does not exist yet).
inline std::vector<base::json::Value> ReadLog(const std::string& path) {
  std::vector<base::json::Value> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    auto v = base::json::Parse(line);
    if (v.ok()) out.push_back(*v);
  }
  return out;
}

inline std::vector<std::string> StandinInstall::Compiled() const {
  std::vector<std::string> out;
  for (const auto& l : ReadLog(log())) {
    if (l.value("kind", "") == "request" && l["request"].value("op", "") == "compile") {
      for (const auto& f : l["request"]["files"]) {
        std::string name = f.get<std::string>();
        out.push_back(name.substr(name.rfind('/') + 1));
      }
    }
  }
  return out;
}

/// Polls `done` every 20ms until it holds or `limit` has passed; whether it held.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

/// A process alive as /proc shows it.
struct LiveProcess {
  int Parent = 0;
  std::string CommandLine;        // the arguments, each ended by a NUL
  std::vector<std::string> Args;  // the same, from the program on
};

/// The processes alive (zombies left out).
inline std::vector<LiveProcess> LiveProcesses() {
  std::vector<LiveProcess> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat_file(e.path() / "stat");
    std::stringstream stat;
    stat << stat_file.rdbuf();
    // "pid (name) state parent ...": the name may hold blanks and parentheses.
    std::string text = stat.str();
    size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream rest(text.substr(name_end + 1));
    std::string state;
    LiveProcess p;
    if (!(rest >> state >> p.Parent) || state == "Z") continue;
    std::ifstream in(e.path() / "cmdline");
    std::stringstream cmdline;
    cmdline << in.rdbuf();
    p.CommandLine = cmdline.str();
    for (size_t start = 0; start < p.CommandLine.size();) {
      size_t end = p.CommandLine.find('\0', start);
      if (end == std::string::npos) end = p.CommandLine.size();
      p.Args.push_back(p.CommandLine.substr(start, end - start));
      start = end + 1;
    }
    out.push_back(std::move(p));
  }
  return out;
}

/// The processes alive whose command line mentions `text` (a stand-in installation's folder).
inline int ProcessesMentioning(const std::string& text) {
  int n = 0;
  for (const auto& p : LiveProcesses()) n += p.CommandLine.find(text) != std::string::npos;
  return n;
}

/// A loopback port that nothing listens on (it did a moment ago, so nothing else took it).
inline int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

/// A loopback listener that never accepts and whose queue is full: a connection attempt gets no
/// answer at all, so it runs into its time limit instead of being refused.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    for (int i = 0; i < 3; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the queue fill
  }
  ~SilentServer() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

/// A loopback server on a given port that accepts every connection and closes it at once,
/// counting them.
class AcceptingServer {
 public:
  explicit AcceptingServer(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ok_ =
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 16) == 0;
    if (ok_) {
      thread_ = std::thread([this] {
        for (;;) {
          int c = ::accept(fd_, nullptr, nullptr);
          if (c < 0) return;  // shut down
          ++connections_;
          ::close(c);
        }
      });
    }
  }
  ~AcceptingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  /// The connections accepted so far.
  int Connections() const { return connections_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

/// Points VEXO_WORK_ROOT at a temporary folder for the life of the value (the operations that
/// write into the project's work folder read the process's environment), restoring it after.
class WorkRoot {
 public:
  WorkRoot() {
    if (const char* old = std::getenv("VEXO_WORK_ROOT")) old_ = old;
    ::setenv("VEXO_WORK_ROOT", dir_.path().c_str(), 1);
  }
  ~WorkRoot() {
    if (old_) {
      ::setenv("VEXO_WORK_ROOT", old_->c_str(), 1);
    } else {
      ::unsetenv("VEXO_WORK_ROOT");
    }
  }
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::optional<std::string> old_;
};

/// A project whose environment "dev" runs on a stand-in installation of its own, sources under
/// src. `extra` is YAML added to the environment (lines indented by four blanks) and `faults` the
/// installation's fault switches. The session has a pool of its own, closed at the end.
struct SessionFixture {
  StandinInstall Install;
  config::testkit::Project Project;
  std::shared_ptr<worker::Session> Session;

  explicit SessionFixture(const std::string& extra = "",
                          const base::json::Value& faults = base::json::Value::object())
      : Install("12.8.3", faults) {
    // The project's own file names the installation: the user trusts it.
    Project.Trust();
    Project.Shared("environments:\n  dev:\n    dlc: " + Install.dlc() +
                   "\n    sourceRoots: [{path: src}]\n" + extra);
    config::Model m = Project.Load();
    auto env = m.Resolve("dev");
    EXPECT_TRUE(env.ok()) << (env.ok() ? "" : env.error().message());
    auto s = NewSession(Project.Root, *env, "");
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
    if (s.ok()) {
      Session = *s;
      Session->Workers = NewPool();
    }
  }
  ~SessionFixture() {
    if (Session && Session->Workers) Session->Workers->Close();
  }
};

}  // namespace vexo::worker::testkit
