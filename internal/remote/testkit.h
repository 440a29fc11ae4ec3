// Shared helpers of this package's tests: an OpenSSH server on a loopback port with host keys,
// client keys and authorized_keys of its own, and an SSH agent.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "internal/platform/fs.h"
#include "internal/platform/net.h"
#include "internal/platform/process.h"
#include "internal/platform/system.h"
#include "internal/platform/testkit.h"
#include "internal/remote/config.h"
#include "internal/remote/host.h"

namespace vexo::remote::testkit {

/// Runs a shell command line and gives its standard output; a failure fails the test.
inline std::string Sh(const std::string& line) {
  auto r = platform::Run(base::Context::Background(), {"/bin/sh", {"-c", line}});
  EXPECT_TRUE(r.ok() && r->Success())
      << line << ": " << (r.ok() ? r->ErrorOutput.Text : r.error().message());
  return r.ok() ? r->Output.Text : "";
}

/// The trimmed content of a file.
inline std::string FirstLine(const std::string& path) {
  auto text = platform::ReadFile(path);
  if (!text.ok()) return "";
  return text->substr(0, text->find('\n'));
}

/// Makes an unencrypted key pair "<path>" and "<path>.pub".
inline void KeyGen(const std::string& path, const std::string& type = "ed25519") {
  std::string bits = type == "rsa" ? " -b 2048" : "";
  Sh("ssh-keygen -q -t " + type + bits + " -N '' -C vexo-test -f '" + path + "'");
}

/// Where sshd is, or "" when it isn't installed.
inline std::string SshdPath() {
  for (const char* p : {"/usr/sbin/sshd", "/usr/local/sbin/sshd"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return "";
}

/// An OpenSSH server run as the current user on 127.0.0.1 with a port of its own, stopped when
/// destroyed. It has an Ed25519 and an RSA host key, and accepts the client key `ClientKey`.
class SshServer {
 public:
  /// Starts one; null (and a message in `why`) when sshd is missing or doesn't start.
  static std::unique_ptr<SshServer> Start(std::string* why) {
    std::string sshd = SshdPath();
    if (sshd.empty()) {
      *why = "sshd is missing: install the Debian package openssh-server";
      return nullptr;
    }
    std::unique_ptr<SshServer> s(new SshServer());
    const std::string& d = s->dir_.path();
    KeyGen(d + "/host_ed25519");
    KeyGen(d + "/host_rsa", "rsa");
    KeyGen(d + "/client");
    if (base::Error err = platform::MakeDirs(d + "/home", 0700)) {
      *why = err.message();
      return nullptr;
    }
    Sh("cp '" + d + "/client.pub' '" + d + "/authorized_keys'");
    // sshd run by root wants its privilege separation folder.
    if (geteuid() == 0) {
      if (base::Error err = platform::MakeDirs("/run/sshd", 0755)) {
        *why = err.message();
        return nullptr;
      }
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
      auto probe = platform::TcpListener::ListenLoopback();
      if (!probe.ok()) break;
      s->port_ = (*probe)->port();
      (*probe)->Close();
      probe->reset();
      s->dir_.Write("sshd_config",
                    "Port " + std::to_string(s->port_) + "\n" +
                        "ListenAddress 127.0.0.1\n"
                        "HostKey " +
                        d + "/host_ed25519\n" + "HostKey " + d + "/host_rsa\n" +
                        "AuthorizedKeysFile " + d + "/authorized_keys\n" +
                        "PidFile none\n"
                        "StrictModes no\n"
                        "UsePAM no\n"
                        "PermitRootLogin prohibit-password\n"
                        "PasswordAuthentication no\n"
                        "KbdInteractiveAuthentication no\n"
                        "AllowTcpForwarding yes\n"
                        "MaxSessions 100\n"
                        "MaxStartups 100\n"
                        "LogLevel ERROR\n"
                        // A home of its own: the session shell then reads no start-up files
                        // of the user running the tests (bash reads ~/.bashrc under sshd).
                        "SetEnv HOME=" +
                        d + "/home\n");
      // The log goes to a file: the server's session processes would otherwise hold the
      // output pipe past the server's own end.
      auto child =
          platform::Child::Start({"/bin/sh",
                                  {"-c", "exec '" + sshd + "' -D -E '" + d + "/sshd.log' -f '" + d +
                                             "/sshd_config' </dev/null >/dev/null 2>&1"}});
      if (!child.ok()) {
        *why = child.error().message();
        return nullptr;
      }
      s->sshd_ = std::move(*child);
      for (int i = 0; i < 100 && !s->sshd_->Exited(); ++i) {
        auto conn = platform::Dial(base::Context::Background(), "127.0.0.1", s->port_,
                                   std::chrono::milliseconds(500));
        if (conn.ok()) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      auto log = platform::ReadFile(d + "/sshd.log");
      *why = "sshd didn't start: " + (log.ok() ? *log : std::string());
      s->sshd_.reset();
    }
    return nullptr;
  }

  int port() const { return port_; }
  const std::string& dir() const { return dir_.path(); }
  /// The private key that authorized_keys accepts.
  std::string ClientKey() const { return dir() + "/client"; }
  /// The public key lines of the host keys ("ssh-ed25519 AAAA... comment").
  std::string Ed25519Line() const { return FirstLine(dir() + "/host_ed25519.pub"); }
  std::string RsaLine() const { return FirstLine(dir() + "/host_rsa.pub"); }
  /// The known_hosts name of the server.
  std::string Name() const { return "[127.0.0.1]:" + std::to_string(port_); }

  /// A configuration of this server with the client key and a known_hosts file in `home`.
  Config ConfigIn(const std::string& home) const {
    Config c;
    c.Host = "127.0.0.1";
    c.Port = port_;
    c.KeyFile = ClientKey();
    c.KnownHosts = home + "/.ssh/known_hosts";
    return c;
  }
  /// Dial options whose identity is the current user with `home` and no agent.
  static DialOptions In(const std::string& home, const std::string& agent = "") {
    DialOptions o;
    o.Who.User = platform::CurrentUserName().ok() ? *platform::CurrentUserName() : "";
    o.Who.Home = home;
    o.Who.AgentSocket = agent;
    return o;
  }

 private:
  SshServer() = default;
  platform::testkit::ScratchDir dir_;
  int port_ = 0;
  std::unique_ptr<platform::Child> sshd_;
};

inline std::string& ServerWhy() {
  static std::string why;
  return why;
}
inline SshServer*& ServerSlot() {
  static SshServer* server = nullptr;
  return server;
}
/// The server shared by the tests of one executable, started on first use and stopped after
/// the last test; null when it can't run here, with the reason in ServerWhy().
inline SshServer* Server() {
  static bool started = false;
  if (!started) {
    started = true;
    ServerSlot() = SshServer::Start(&ServerWhy()).release();
  }
  return ServerSlot();
}
class ServerEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete ServerSlot();
    ServerSlot() = nullptr;
  }
};
inline const bool kServerEnvironment =
    (::testing::AddGlobalTestEnvironment(new ServerEnvironment), true);

/// Skips the test when no SSH server can run here, saying why.
#define VEXO_REQUIRE_SSHD()                         \
  if (::vexo::remote::testkit::Server() == nullptr) \
  GTEST_SKIP() << ::vexo::remote::testkit::ServerWhy()

/// An SSH agent on a socket of its own, holding the keys added to it; stopped when destroyed.
class Agent {
 public:
  Agent() {
    socket_ = dir_.At("agent.sock");
    auto child = platform::Child::Start({"ssh-agent", {"-D", "-a", socket_}});
    EXPECT_TRUE(child.ok()) << child.error().message();
    if (!child.ok()) return;
    agent_ = std::move(*child);
    for (int i = 0; i < 100; ++i) {
      if (access(socket_.c_str(), F_OK) == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "ssh-agent didn't start: " << agent_->Output();
  }
  const std::string& socket() const { return socket_; }
  void Add(const std::string& key) {
    Sh("SSH_AUTH_SOCK='" + socket_ + "' ssh-add -q '" + key + "'");
  }

 private:
  platform::testkit::ScratchDir dir_;
  std::string socket_;
  std::unique_ptr<platform::Child> agent_;
};

}  // namespace vexo::remote::testkit
