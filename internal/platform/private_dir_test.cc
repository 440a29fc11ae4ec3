#include "internal/platform/private_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/platform/process.h"
#include "internal/platform/testkit.h"

namespace vexo::platform {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended and been reaped.
int DeadPid() {
  auto child = Child::Start({.Path = "true"});
  EXPECT_TRUE(child.ok());
  if (!child.ok()) return 0;
  int pid = (*child)->pid();
  (*child)->Wait(base::Context::Background());
  return pid;
}

TEST(PrivateDirTest, MadeLockedAndRemoved) {
  testkit::ScratchDir tmp;
  MapEnviron env;
  env.Set("TMPDIR", tmp.path());
  std::string path;
  {
    auto dir = PrivateDir::Make(env, "vexo-worker-");
    ASSERT_TRUE(dir.ok()) << dir.error().message();
    path = (*dir)->path();
    std::string name = fs::path(path).filename();
    EXPECT_EQ(name.rfind("vexo-worker-" + std::to_string(getpid()) + "-", 0), 0u) << name;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);  // held by its owner
    close(fd);
    tmp.Write(fs::path(path).filename().string() + "/request.json", "{}");
  }
  EXPECT_FALSE(fs::exists(path));
}

// A worker's r-code folder is cleared by the thread of its last request while its scratch folder
// goes with the process: entries gone from under the removal don't keep the folder there. The
// order of the two varies from run to run, so the race is run a number of times.
TEST(PrivateDirTest, RemovedWhileAnotherThreadClearsASubfolder) {
  testkit::ScratchDir tmp;
  MapEnviron env;
  env.Set("TMPDIR", tmp.path());
  for (int round = 0; round < 10; ++round) {
    auto dir = PrivateDir::Make(env, "vexo-worker-");
    ASSERT_TRUE(dir.ok()) << dir.error().message();
    const fs::path rcode = fs::path((*dir)->path()) / "rcode";
    for (int i = 0; i < 20; ++i) {
      fs::create_directories(rcode / std::to_string(i));
      std::ofstream(rcode / std::to_string(i) / "a.r") << "r";
    }
    std::thread clear([&rcode] {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(rcode, ec)) {
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
      }
    });
    dir->reset();
    clear.join();
    ASSERT_TRUE(fs::is_empty(tmp.path())) << "round " << round << ": " << rcode << " was left";
  }
}

TEST(PrivateDirTest, SweepRemovesOnlyFoldersWhoseProcessIsGone) {
  testkit::ScratchDir tmp;
  MapEnviron env;
  env.Set("TMPDIR", tmp.path());
  std::string dead = std::to_string(DeadPid());
  std::string live = std::to_string(getppid());
  std::string self = std::to_string(getpid());
  struct Case {
    std::string Name;
    bool Kept;
  } cases[] = {
      {"vexo-worker-" + dead + "-abc123", false},
      {"vexo-worker-" + live + "-abc123", true},
      {"vexo-worker-" + self + "-abc123", true},
      {"vexo-worker-" + dead + "-locked", true},
      {"vexo-worker-" + dead + "-toolong1", true},
      {"vexo-" + dead + "-abc123", true},
      {"vexo-worker-x-abc123", true},
      {"vexo-worker-" + dead + "-file00", true},
  };
  for (const auto& c : cases) {
    if (c.Name.ends_with("file00")) {
      tmp.Write(c.Name, "a file, not a folder");
    } else {
      tmp.Write(c.Name + "/request.json", "{\"connect\":\"-P secret\"}");
    }
  }
  // A live owner in another process-id namespace: its id means nothing here, its lock does.
  int held = open(tmp.At("vexo-worker-" + dead + "-locked").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  SweepPrivateDirs(env, "vexo-worker-");
  close(held);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp.At(c.Name)), c.Kept) << c.Name;

  // The one-shot prefix sweeps its own folders, and making a folder sweeps first.
  auto made = PrivateDir::Make(env, "vexo-");
  ASSERT_TRUE(made.ok());
  EXPECT_FALSE(fs::exists(tmp.At("vexo-" + dead + "-abc123")));
  EXPECT_TRUE(fs::exists(tmp.At("vexo-worker-" + live + "-abc123")));
}

// Folders named without a process id go only when nobody has touched them for the given age.
TEST(PrivateDirTest, AgedSweepRemovesOnlyOldUnlockedFoldersOfTheMkdtempForm) {
  testkit::ScratchDir tmp;
  MapEnviron env;
  env.Set("TMPDIR", tmp.path());
  std::string dead = std::to_string(DeadPid());
  struct Case {
    std::string Name;
    bool Old;
    bool Kept;
  } cases[] = {
      {"vexo-tests-abc123", true, false},
      {"vexo-tests-abc124", false, true},
      {"vexo-tests-locked", true, true},
      {"vexo-tests-abc12", true, true},
      {"vexo-tests-" + dead + "-abc123", true, true},
      {"vexo-tests-file01", true, true},
      {"vexo-abc123", true, true},
  };
  const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
  for (const auto& c : cases) {
    if (c.Name.ends_with("file01")) {
      tmp.Write(c.Name, "a file, not a folder");
    } else {
      tmp.Write(c.Name + "/results.xml", "<testsuites/>");
    }
    if (c.Old) fs::last_write_time(tmp.At(c.Name), two_days_ago);
  }
  int held = open(tmp.At("vexo-tests-locked").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  SweepAgedDirs(env, "vexo-tests-", std::chrono::hours(24));
  close(held);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp.At(c.Name)), c.Kept) << c.Name;
}

}  // namespace
}  // namespace vexo::platform
