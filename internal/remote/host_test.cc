#include "internal/remote/host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "internal/base/format.h"
#include "internal/platform/fs.h"
#include "internal/remote/errors.h"
#include "internal/remote/known_hosts.h"
#include "internal/remote/testkit.h"

namespace vexo::remote {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testkit::Server;
using testkit::Sh;

base::Context Bg() { return base::Context::Background(); }

// A home folder of its own per test, so that every test has its own known_hosts and, through
// it, its own connection.
struct Home {
  platform::testkit::ScratchDir dir;
  std::string path = dir.At("home");
  Home() { platform::MakeDirs(path + "/.ssh", 0700); }
  std::string KnownHosts() const { return path + "/.ssh/known_hosts"; }
  void Know(const std::string& line) {
    platform::MakeDirs(path + "/.ssh", 0700);
    Sh("printf '%s\\n' '" + line + "' >> '" + KnownHosts() + "'");
  }
  // Trusts the server's Ed25519 key.
  void KnowServer() {
    std::string key = Server()->Ed25519Line();
    Know(Server()->Name() + " " + key.substr(0, key.rfind(' ')));
  }
};

// The SHA-256 fingerprint that OpenSSH itself prints for a public key file.
std::string KeygenFingerprint(const std::string& pub) {
  std::string out = Sh("ssh-keygen -l -E sha256 -f '" + pub + "'");
  // "256 SHA256:xxxx comment (ED25519)"
  size_t b = out.find(' ') + 1;
  return out.substr(b, out.find(' ', b) - b);
}

[[maybe_unused]] std::shared_ptr<Host> MustDial(const Home& home, DialOptions opts = {}) {
  if (opts.Who.Home.empty()) opts = testkit::SshServer::In(home.path);
  auto host = Dial(Bg(), Server()->ConfigIn(home.path), opts);
  EXPECT_TRUE(host.ok()) << host.error().message();
  return host.ok() ? *host : nullptr;
}

TEST(HostKeyTest, UnknownHostIsRefusedUntilTrusted) {
  VEXO_REQUIRE_SSHD();
  Home home;
  Config cfg = Server()->ConfigIn(home.path);
  auto opts = testkit::SshServer::In(home.path);
  std::string fingerprint = KeygenFingerprint(Server()->dir() + "/host_ed25519.pub");

  auto first = Dial(Bg(), cfg, opts);
  ASSERT_FALSE(first.ok());
  auto unknown = UnknownHostError::From(first.error());
  ASSERT_TRUE(unknown) << first.error().message();
  EXPECT_FALSE(unknown->Mismatch);
  EXPECT_EQ(unknown->Fingerprint, fingerprint);
  EXPECT_EQ(first.error().message(),
            base::Format("ssh %s: unknown host key %s. Check the fingerprint with the host's "
                         "administrator, then trust it with: vexo ssh-trust --env <environment> "
                         "--fingerprint %s",
                         cfg.WithDefaults(opts.Who).String(), fingerprint, fingerprint));

  auto probe = HostKey(Bg(), cfg, opts);
  ASSERT_TRUE(probe.ok()) << probe.error().message();
  EXPECT_FALSE(probe->Known);
  EXPECT_FALSE(probe->Mismatch);
  EXPECT_EQ(probe->Fingerprint, fingerprint);
  EXPECT_EQ(probe->KeyLine, unknown->KeyLine);
  EXPECT_THAT(probe->KeyLine, StartsWith(Server()->Name() + " ssh-ed25519 AAAA"));

  ASSERT_FALSE(Trust(cfg, unknown->KeyLine, opts));
  struct stat st;
  ASSERT_EQ(stat(home.KnownHosts().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // OpenSSH's own client reads the line that was written.
  Sh("ssh-keygen -F '" + Server()->Name() + "' -f '" + home.KnownHosts() + "' | grep -q ssh-ed25519");

  auto host = Dial(Bg(), cfg, opts);
  ASSERT_TRUE(host.ok()) << host.error().message();
  EXPECT_TRUE((*host)->Alive());
  auto again = HostKey(Bg(), cfg, opts);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->Known);
  EXPECT_FALSE(again->Mismatch);
}

}  // namespace
}  // namespace vexo::remote
