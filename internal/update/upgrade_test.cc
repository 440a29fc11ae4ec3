/*
 * Tests Upgrade end to end against a Fixture that owns a scratch folder, a fake environment, a
 * fake release server and a signing key of its own, then tests Swap and CleanupAt directly. Each
 * test builds a fresh Fixture, serves "latest.json" and a release's archive, SHA256SUMS and
 * signature as needed, and calls Upgrade with options that name every input, so nothing falls back
 * to built-in defaults. The checks cover a full install, the cases with nothing to do, check-only
 * mode, an explicit older version and each refusal. After each refusal the executable must be
 * byte-for-byte unchanged and no "<exe>.new" may be left behind.
 */
#include "internal/update/upgrade.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "internal/base/sha256.h"
#include "internal/platform/fs.h"
#include "internal/platform/testkit.h"
#include "internal/update/testkit.h"

namespace vexo::update {
namespace {

namespace fs = std::filesystem;

// Every served URL and every expected error message is built on this address, and opts() passes it
// as BaseURL.
constexpr const char* kBase = "https://releases.test";

// An installed executable, a user with a cache folder, and a release server behind a fake
// transport whose releases are signed with a key of the test's own.
struct Fixture {
  platform::testkit::ScratchDir Dir;
  platform::MapEnviron Env;
  testkit::FakeTransport HTTP;
  testkit::SigningKey Key;
  std::string Exe;

  Fixture() {
    // Home, cache and config all point into the scratch folder, so the release-check record
    // Upgrade writes lands there and ReadCache(f.Env) can read it back.
    Env.Set("HOME", Dir.At("home"));
    Env.Set("XDG_CACHE_HOME", Dir.At("cache"));
    Env.Set("XDG_CONFIG_HOME", Dir.At("config"));
    // The installed executable is a script printing "vexo 1.3.0", and it is given mode 0700, which
    // differs from the 0755 a successful install must produce.
    Exe = Dir.Write("bin/vexo", "#!/bin/sh\necho vexo 1.3.0\n");
    fs::permissions(Exe, fs::perms::owner_all);
  }
  Deps deps() {
    Deps d;
    d.Env = &Env;
    d.Http = &HTTP;
    return d;
  }
  // Every member is set, so none of the empty-member defaults (Base(), kOS, TrustedKeys(), the
  // program's own version) applies; an empty `version` means "the latest".
  UpgradeOptions opts(std::string version = "") {
    UpgradeOptions o;
    o.Version = std::move(version);
    o.Exe = Exe;
    o.BaseURL = kBase;
    o.OS = "linux";
    o.Keys = {Key.Public()};
    o.Current = "1.3.0";
    return o;
  }
  void Latest(const std::string& version) {
    // The body is the JSON object {"version":"<version>"}, which Upgrade reads when no version is
    // asked for.
    HTTP.Serve(std::string(kBase) + "/latest.json", R"({"version":")" + version + R"("})");
  }
  // Publishes release `version` whose executable prints `prints`.
  void Publish(const std::string& version, const std::string& prints, bool sign = true) {
    std::string archive = testkit::MakeArchive(
        {{"vexo", "#!/bin/sh\necho '" + prints + "'\n"}, {"LICENSE", "text"}}, false);
    // The name follows "vexo_<V>_<os>_amd64.tar.gz" with os "linux", matching opts().OS.
    std::string name = "vexo_" + version + "_linux_amd64.tar.gz";
    // The sums line is the hex digest, two spaces and the archive name: one two-field line of the
    // kind SumOf looks for.
    std::string sums = base::Sha256Hex(archive) + "  " + name + "\n";
    std::string dl = std::string(kBase) + "/downloads/";
    HTTP.Serve(dl + name, archive);
    HTTP.Serve(dl + "vexo_" + version + "_SHA256SUMS", sums);
    // With sign false the .sig URL is never served, so fetching it gets the fake transport's 404.
    if (sign) HTTP.Serve(dl + "vexo_" + version + "_SHA256SUMS.sig", Key.Sign(sums) + "\n");
  }
  std::string Installed() { return *platform::ReadFile(Exe); }
};

TEST(UpgradeTest, InstallsAVerifiedReleaseThatRuns) {
  Fixture f;
  f.Latest("1.4.0");
  f.Publish("1.4.0", "vexo 1.4.0");
  // The default opts() asks for no version, so Upgrade must read latest.json to find 1.4.0.
  auto r = Upgrade(base::Context::Background(), f.opts(), f.deps());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->Installed);
  EXPECT_EQ(r->Target, "1.4.0");
  EXPECT_EQ(r->Exe, f.Exe);
  EXPECT_EQ(r->Message,
            "VE-XO 1.4.0 installed in place of 1.3.0. Restart your MCP clients (or their VE-XO "
            "server) to use it: those running now keep 1.3.0 until then");
  // The installed file is now the published script, found by the text it prints.
  EXPECT_NE(f.Installed().find("vexo 1.4.0"), std::string::npos);
  EXPECT_FALSE(fs::exists(f.Exe + ".new"));
  struct stat st;
  ASSERT_EQ(stat(f.Exe.c_str(), &st), 0);
  // The old file had mode 0700, so 0755 here shows that the installed mode is set by the upgrade
  // rather than kept from the file it replaced.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The latest release it found is recorded for the notices.
  EXPECT_EQ(ReadCache(f.Env).Latest->Version, "1.4.0");
}

// Each case must succeed with Installed false and the given message, and leave the executable
// untouched.
TEST(UpgradeTest, NothingToDo) {
  struct Case {
    const char* Name;
    std::string Version, Current, Latest, Want;
  } cases[] = {
      {"asked for the installed one", "1.3.0", "1.3.0", "",
       "VE-XO 1.3.0 is already installed: nothing to do"},
      {"latest is installed", "", "1.3.0", "1.3.0",
       "VE-XO 1.3.0 is the latest release: nothing to do"},
      {"latest is older", "", "1.3.0", "1.2.0", "VE-XO 1.3.0 is the latest release: nothing to do"},
      {"development build", "", "1.3.0-dev", "1.4.0",
       "this is a development build (1.3.0-dev): give --version to install a release"},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (!c.Latest.empty()) f.Latest(c.Latest);
    auto o = f.opts(c.Version);
    o.Current = c.Current;
    auto r = Upgrade(base::Context::Background(), o, f.deps());
    ASSERT_TRUE(r.ok()) << c.Name << ": " << r.error().message();
    EXPECT_EQ(r->Message, c.Want) << c.Name;
    EXPECT_FALSE(r->Installed);
    if (c.Latest.empty()) {
      // Only the first case serves no latest.json; asking for exactly the installed version must
      // be settled without any request.
      EXPECT_TRUE(f.HTTP.Asked().empty()) << c.Name;
    }
    EXPECT_EQ(f.Installed(), "#!/bin/sh\necho vexo 1.3.0\n");
  }
}

TEST(UpgradeTest, CheckRecordsTheReleaseAndInstallsNothing) {
  Fixture f;
  f.Latest("1.4.0");
  auto o = f.opts();
  o.Check = true;
  auto r = Upgrade(base::Context::Background(), o, f.deps());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Message,
            "VE-XO 1.4.0 is available (installed: 1.3.0): run vexo upgrade to install it");
  // Check mode makes a single request, the one for latest.json, and downloads nothing.
  EXPECT_EQ(f.HTTP.Asked().size(), 1u);
  ASSERT_TRUE(ReadCache(f.Env).Latest);
  EXPECT_EQ(ReadCache(f.Env).Latest->Version, "1.4.0");
}

// No latest.json is served here, and installing 1.2.0 over 1.3.0 succeeds because the version was
// asked for explicitly.
TEST(UpgradeTest, OlderReleaseIsInstalledOnRequest) {
  Fixture f;
  f.Publish("1.2.0", "vexo 1.2.0");
  auto r = Upgrade(base::Context::Background(), f.opts("1.2.0"), f.deps());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->Installed);
  EXPECT_NE(f.Installed().find("1.2.0"), std::string::npos);
}

// Each case arranges the server, runs Upgrade and expects the exact error message, an unchanged
// executable and no leftover "<exe>.new".
TEST(UpgradeTest, RefusalsLeaveTheExecutable) {
  struct Case {
    const char* Name;
    std::function<void(Fixture&)> Arrange;
    std::string Version;
    std::string Want;  // the start of the error
  } cases[] = {
      {"not a release version", [](Fixture&) {}, "1.4",
       R"("1.4" is not a release version (major.minor.patch))"},
      {"latest unreadable", [](Fixture&) {}, "",
       "can't read the latest release: https://releases.test/latest.json: 404 Not Found"},
      {"unsigned release", [](Fixture& f) { f.Publish("1.4.0", "vexo 1.4.0", false); }, "1.4.0",
       "release 1.4.0 isn't signed (https://releases.test/downloads/vexo_1.4.0_SHA256SUMS.sig: 404 "
       "Not Found): releases before self-update aren't; download it from "
       "https://vexo.example/en/download/"},
      {"sums changed after signing",
       [](Fixture& f) {
         f.Publish("1.4.0", "vexo 1.4.0");
         // Overwriting the sums after signing makes the served signature cover different bytes, so
         // Verify rejects it.
         f.HTTP.Serve(std::string(kBase) + "/downloads/vexo_1.4.0_SHA256SUMS", "0  x\n");
       },
       "1.4.0",
       "release 1.4.0: SHA256SUMS isn't signed by a trusted release key: nothing installed"},
      {"archive changed",
       [](Fixture& f) {
         f.Publish("1.4.0", "vexo 1.4.0");
         // The signed sums still list the real digest, so the archive body "evil" fails the
         // SHA-256 comparison.
         f.HTTP.Serve(std::string(kBase) + "/downloads/vexo_1.4.0_linux_amd64.tar.gz", "evil");
       },
       "1.4.0",
       "vexo_1.4.0_linux_amd64.tar.gz doesn't match its SHA-256 in the signed SHA256SUMS: nothing "
       "installed"},
      {"archive not listed",
       [](Fixture& f) {
         // These sums are validly signed but list only "other", so SumOf finds no line for the
         // archive name.
         std::string sums = "00  other\n";
         f.HTTP.Serve(std::string(kBase) + "/downloads/vexo_1.4.0_SHA256SUMS", sums);
         f.HTTP.Serve(std::string(kBase) + "/downloads/vexo_1.4.0_SHA256SUMS.sig",
                      f.Key.Sign(sums));
       },
       "1.4.0", "release 1.4.0: SHA256SUMS has no vexo_1.4.0_linux_amd64.tar.gz"},
      {"prints another version", [](Fixture& f) { f.Publish("1.4.0", "vexo 1.3.9"); }, "1.4.0",
       "the downloaded vexo 1.4.0 doesn't run here (<nil>: vexo 1.3.9): nothing changed"},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.Arrange(f);
    auto r = Upgrade(base::Context::Background(), f.opts(c.Version), f.deps());
    ASSERT_FALSE(r.ok()) << c.Name;
    EXPECT_EQ(r.error().message(), c.Want) << c.Name;
    // The comparison is on exact bytes, the script written by the Fixture.
    EXPECT_EQ(f.Installed(), "#!/bin/sh\necho vexo 1.3.0\n") << c.Name;
    EXPECT_FALSE(fs::exists(f.Exe + ".new")) << c.Name;
  }
}

// The release is built by hand so that its executable writes to stderr and exits with status 3;
// the error must carry both the status and the stderr text.
TEST(UpgradeTest, FailingTestRunIsReported) {
  Fixture f;
  std::string archive =
      testkit::MakeArchive({{"vexo", "#!/bin/sh\necho 1.4.0 broken >&2\nexit 3\n"}}, false);
  std::string name = "vexo_1.4.0_linux_amd64.tar.gz";
  std::string sums = base::Sha256Hex(archive) + "  " + name + "\n";
  f.HTTP.Serve(std::string(kBase) + "/downloads/" + name, archive);
  f.HTTP.Serve(std::string(kBase) + "/downloads/vexo_1.4.0_SHA256SUMS", sums);
  f.HTTP.Serve(std::string(kBase) + "/downloads/vexo_1.4.0_SHA256SUMS.sig", f.Key.Sign(sums));
  auto r = Upgrade(base::Context::Background(), f.opts("1.4.0"), f.deps());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "the downloaded vexo 1.4.0 doesn't run here (exit status 3: 1.4.0 broken): nothing "
            "changed");
  EXPECT_FALSE(fs::exists(f.Exe + ".new"));
}

TEST(UpgradeTest, NoTrustedKeyMeansNoInstall) {
  Fixture f;
  f.Publish("1.4.0", "vexo 1.4.0");
  auto o = f.opts("1.4.0");
  o.Keys = {"c2hvcnQ="};  // a listed key that isn't 32 bytes is skipped
  auto r = Upgrade(base::Context::Background(), o, f.deps());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "release 1.4.0: SHA256SUMS isn't signed by a trusted release key: nothing installed");
}

// Swap takes the Windows form as a flag, so this path runs on any host.
TEST(SwapTest, WindowsFormMovesAsideAndCleanupDeletesCopies) {
  platform::testkit::ScratchDir dir;
  std::string exe = dir.Write("vexo.exe", "old");
  // An earlier copy that can't be deleted (a folder that isn't empty stands for a locked file).
  dir.Write("vexo.exe.old/locked", "");
  std::string fresh = dir.Write("vexo.exe.new", "new");
  // A falsy error means the swap succeeded.
  ASSERT_FALSE(Swap(exe, fresh, true));
  EXPECT_EQ(*platform::ReadFile(exe), "new");
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    std::string n = e.path().filename().string();
    if (n != "vexo.exe" && n != "vexo.exe.old") aside.push_back(n);
  }
  // With "vexo.exe.old" occupied, the old executable must land in exactly one "vexo.exe.<ns>.old"
  // copy.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].rfind("vexo.exe.", 0), 0u);
  EXPECT_EQ(aside[0].substr(aside[0].size() - 4), ".old");
  // The copy moved aside holds the contents of the replaced executable.
  EXPECT_EQ(*platform::ReadFile(dir.At(aside[0])), "old");

  fs::remove(dir.At("vexo.exe.old/locked"));  // the lock is gone
  // These are decoys: "vexo.exe.keep" does not end in "old", and "other.old" does not begin with
  // the executable's name.
  dir.Write("vexo.exe.keep", "");
  dir.Write("other.old", "");
  CleanupAt(exe);
  EXPECT_FALSE(fs::exists(dir.At(aside[0])));
  // With its contents removed, the old-copy folder can now be deleted as well.
  EXPECT_FALSE(fs::exists(dir.At("vexo.exe.old")));
  EXPECT_TRUE(fs::exists(exe));
  EXPECT_TRUE(fs::exists(dir.At("vexo.exe.keep")));
  EXPECT_TRUE(fs::exists(dir.At("other.old")));
}

// Renaming a missing fresh file fails, so in the Windows form the executable that was moved aside
// has to be moved back.
TEST(SwapTest, FailedReplaceRestoresTheExecutable) {
  platform::testkit::ScratchDir dir;
  std::string exe = dir.Write("vexo.exe", "old");
  base::Error err = Swap(exe, dir.At("missing.new"), true);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("can't replace " + exe + ": ", 0), 0u) << err.message();
  EXPECT_EQ(*platform::ReadFile(exe), "old");

  // In the non-Windows form the single rename fails, and the file is left as it was.
  err = Swap(exe, dir.At("missing.new"), false);
  ASSERT_TRUE(err);
  EXPECT_EQ(*platform::ReadFile(exe), "old");
}

}  // namespace
}  // namespace vexo::update
