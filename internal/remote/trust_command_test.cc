// The command `vexo ssh-trust`, run as a user runs it, against the test SSH server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "internal/platform/env.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/platform/process.h"
#include "internal/platform/system.h"
#include "internal/remote/known_hosts.h"
#include "internal/remote/testkit.h"

namespace vexo::remote {
namespace {

using ::testing::HasSubstr;
using testkit::Server;

// The executable of this build; empty when the build leaves it out (a build of a few packages).
std::string Vexo() {
  // VEXO_BINARY_DIR, when set, overrides the folder worked out from the test's own location.
  std::string build;
  if (const char* dir = std::getenv("VEXO_BINARY_DIR")) {
    build = dir;
  } else if (auto self = platform::ExecutablePath(); self.ok()) {
    // This test sits in internal/remote of the build folder.
    build = platform::Clean(*self + "/../../..");
  }
  std::string path = build + "/cmd/vexo/vexo";
  // "" when no build folder was found or the file there isn't executable; SetUp then skips the
  // test.
  return !build.empty() && access(path.c_str(), X_OK) == 0 ? path : "";
}

struct Outcome {
  // Stays -1 when the executable could not be run at all.
  int Status = -1;
  std::string Out, Err;
};

class TrustCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vexo_ = Vexo();
    // This check comes before the server check, so a build without the executable is skipped with
    // that reason even when sshd is missing.
    if (vexo_.empty()) GTEST_SKIP() << "the vexo executable isn't part of this build";
    VEXO_REQUIRE_SSHD();
    // The file is not created here: the tests count on it being absent until a fingerprint is
    // trusted.
    known_hosts_ = dir_.At("ssh/known_hosts");
    dir_.Write("proj/.vexo.yaml",
               "environments:\n"
               "  here: {}\n"
               "  far:\n"
               "    runtime: ssh\n"
               "    ssh:\n"
               "      host: 127.0.0.1\n"
               "      port: " +
                   std::to_string(Server()->port()) + "\n");
    // The key and known-hosts files are the user's to name: in the user's own file, which
    // trusts the project whose file names the host.
    dir_.Write("config/vexo/config.yaml", UserFile(true));
    std::string pub = Server()->Ed25519Line();
    // ssh-keygen -l prints "bits SHA256:... comment (type)"; cut keeps the second field, the
    // fingerprint.
    fingerprint_ = testkit::Sh("ssh-keygen -l -E sha256 -f '" + Server()->dir() +
                               "/host_ed25519.pub' | cut -d' ' -f2");
    // Removes the newline that ends the command's output.
    fingerprint_.pop_back();
  }

  // With trusts_project false, the user's file names the key and known-hosts file but leaves the
  // project untrusted.
  std::string UserFile(bool trusts_project) {
    return "environments:\n  far:\n    ssh:\n      keyFile: " + Server()->ClientKey() +
           "\n      knownHosts: " + known_hosts_ + "\n" +
           (trusts_project ? "trustedProjects: ['" + dir_.At("proj") + "']\n" : "");
  }

  Outcome Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"ssh-trust", "--project", dir_.At("proj")});
    platform::Command cmd{vexo_, args};
    // XDG_CONFIG_HOME makes the executable read config/vexo/config.yaml in the scratch folder
    // rather than the real user's configuration.
    cmd.Env = platform::EnvironWith({"XDG_CONFIG_HOME=" + dir_.At("config")});
    auto r = platform::Run(base::Context::Background(), cmd);
    EXPECT_TRUE(r.ok());
    // A failed run gives an Outcome with Status -1 and empty output, after the failure above is
    // recorded.
    if (!r.ok()) return {};
    return {r->ExitCode, r->Output.Text, r->ErrorOutput.Text};
  }

  platform::testkit::ScratchDir dir_;
  std::string vexo_, known_hosts_, fingerprint_;
};

TEST_F(TrustCommandTest, ShowsThenTrustsTheCheckedFingerprint) {
  std::string host = "@127.0.0.1:" + std::to_string(Server()->port());

  // An environment without runtime ssh is refused with status 1.
  Outcome local = Run({"--env", "here"});
  EXPECT_EQ(local.Status, 1);
  EXPECT_EQ(local.Err, "vexo: environment \"here\" doesn't use runtime ssh\n");

  // Without --fingerprint the command only shows the key and the command line to run, and the
  // known-hosts file stays absent.
  Outcome first = Run({"--env", "far"});
  EXPECT_EQ(first.Status, 0) << first.Err;
  EXPECT_THAT(first.Out, HasSubstr(host + " presents the host key " + fingerprint_ +
                                   "\nCheck it with the host's administrator, then run:\n"
                                   "  vexo ssh-trust --env far --fingerprint " +
                                   fingerprint_ + "\n"));
  EXPECT_FALSE(platform::ReadFile(known_hosts_).ok());

  // A fingerprint that differs is refused and nothing is written.
  Outcome wrong = Run({"--env", "far", "--fingerprint", "SHA256:somethingelse"});
  EXPECT_EQ(wrong.Status, 1);
  EXPECT_THAT(wrong.Err, HasSubstr(host + " presents " + fingerprint_ +
                                   ", not SHA256:somethingelse: not trusted\n"));
  EXPECT_FALSE(platform::ReadFile(known_hosts_).ok());

  Outcome trusted = Run({"--env", "far", "--fingerprint", fingerprint_});
  EXPECT_EQ(trusted.Status, 0) << trusted.Err;
  EXPECT_THAT(trusted.Out,
              HasSubstr(host + ": host key " + fingerprint_ + " added to known_hosts\n"));
  EXPECT_THAT(*platform::ReadFile(known_hosts_),
              ::testing::StartsWith(Server()->Name() + " ssh-ed25519 "));

  Outcome again = Run({"--env", "far", "--fingerprint", fingerprint_});
  EXPECT_EQ(again.Status, 0);
  EXPECT_THAT(again.Out,
              HasSubstr(host + ": the host key " + fingerprint_ + " is already trusted\n"));
  // Exactly one line of output: the command says only that the key is already trusted.
  EXPECT_EQ(std::count(again.Out.begin(), again.Out.end(), '\n'), 1);
}

TEST_F(TrustCommandTest, ChangedKeyIsNeverTrusted) {
  testkit::KeyGen(dir_.At("other"));
  std::string other = testkit::FirstLine(dir_.At("other.pub"));
  // Records a different key under the server's name; the substr drops the comment after the last
  // space, leaving "type key".
  dir_.Write("ssh/known_hosts", Server()->Name() + " " + other.substr(0, other.rfind(' ')) + "\n");
  std::string before = *platform::ReadFile(known_hosts_);
  Outcome changed = Run({"--env", "far", "--fingerprint", fingerprint_});
  EXPECT_EQ(changed.Status, 1);
  EXPECT_THAT(changed.Err, HasSubstr("doesn't match the one in " + known_hosts_));
  // The file must stay unchanged byte for byte.
  EXPECT_EQ(*platform::ReadFile(known_hosts_), before);
}

// In a project the user hasn't trusted, the command serves a host that the user's own file names:
// it only reads and records the host's key, which needs no OpenEdge session. A host, port or
// known-hosts file that a file of the project gives is refused: the command connects nowhere and
// writes nothing in the known-hosts file the project names.
TEST_F(TrustCommandTest, AnUntrustedProjectIsServedOnlyTheUsersOwnHost) {
  const std::string port = std::to_string(Server()->port());
  // The known-hosts file the project names; it must keep "mine\n" in every case, which shows that
  // nothing was written to it.
  const std::string elsewhere = dir_.Write("notes.txt", "mine\n");
  // Every SSH setting comes from the user's file, so the project needs to give none.
  const std::string users_host = "environments:\n  far:\n    ssh: {host: 127.0.0.1, port: " + port +
                                 ", keyFile: " + Server()->ClientKey() +
                                 ", knownHosts: " + known_hosts_ + "}\n";
  // An empty Refusal means both runs must succeed.
  struct Case {
    const char* Name;
    std::string Project, User, Refusal;
  } cases[] = {
      {"the host from the project's file",
       "environments:\n  far:\n    runtime: ssh\n    ssh: {host: 127.0.0.1, port: " + port +
           ", knownHosts: " + elsewhere + "}\n",
       UserFile(false),
       "vexo: environment \"far\": ssh.host 127.0.0.1, set by a project file (.vexo.yaml "
       "(environments.far)), isn't used: the project isn't trusted"},
      {"the known-hosts file from the project's file",
       "environments:\n  far:\n    runtime: ssh\n    ssh: {knownHosts: " + elsewhere + "}\n",
       users_host,
       "vexo: environment \"far\": ssh.knownHosts " + elsewhere +
           ", set by a project file (.vexo.yaml (environments.far)), isn't used"},
      {"every SSH setting from the user's file", "environments:\n  far:\n    runtime: ssh\n",
       users_host, ""},
  };
  // The order of the cases matters: the refusing cases must find known_hosts_ absent, and the last
  // case is the one that creates it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    dir_.Write("proj/.vexo.yaml", c.Project);
    dir_.Write("config/vexo/config.yaml", c.User);
    Outcome first = Run({"--env", "far"});
    // Both runs happen in every case, so a refusal must block the writing run as well as the
    // showing one.
    Outcome trusted = Run({"--env", "far", "--fingerprint", fingerprint_});
    EXPECT_EQ(*platform::ReadFile(elsewhere), "mine\n");
    if (!c.Refusal.empty()) {
      EXPECT_EQ(first.Status, 1);
      EXPECT_THAT(first.Err, ::testing::StartsWith(c.Refusal));
      EXPECT_THAT(first.Err, HasSubstr("add this project to trustedProjects"));
      // The refusal does not depend on whether a fingerprint is given.
      EXPECT_EQ(trusted.Err, first.Err);
      EXPECT_FALSE(platform::ReadFile(known_hosts_).ok());
      continue;
    }
    EXPECT_EQ(first.Status, 0) << first.Err;
    EXPECT_THAT(first.Out, HasSubstr(" presents the host key " + fingerprint_));
    EXPECT_EQ(trusted.Status, 0) << trusted.Err;
    EXPECT_THAT(trusted.Out, HasSubstr(": host key " + fingerprint_ + " added to known_hosts\n"));
  }
}

}  // namespace
}  // namespace vexo::remote
