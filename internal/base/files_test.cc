/*
 * Tests the atomic file writes and the name helpers against a real temporary folder. Each test
 * makes its own TempDir and writes through WriteFileAtomic or AtomicFile. It then checks the
 * target's bytes, its permission bits, and that the folder holds only the target, so no temporary
 * file is left. Failure paths run in forked children under a file-size limit, and several forked
 * writers race a reading parent. SafeName is checked for its kept form, its hash suffix length,
 * and for never giving an empty, ".", ".." or shared name.
 */
#include "internal/base/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace vexo::base {
namespace {

namespace fs = std::filesystem;

// A missing file gives an empty string, since the unopened buffer yields no bytes; the concurrent
// test relies on that before the first rename lands.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vexo-files-test-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place and creates the folder, which is why the
    // template is a mutable string.
    path_ = ::mkdtemp(tmpl.data());
  }
  // remove_all also deletes whatever a failed case left behind.
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(FilesTest, AtomicWriteReplacesAndKeepsMode) {
  TempDir dir;
  std::string target = (dir.path() / "state.json").string();
  ASSERT_FALSE(WriteFileAtomic(target, "one", 0600));
  EXPECT_EQ(ReadAll(target), "one");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits so only the permissions are compared.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod(target.c_str(), 0640);
  // No mode is passed, so the default 0644 applies only to new files; the target's changed mode
  // 0640 must survive the replace.
  ASSERT_FALSE(WriteFileAtomic(target, "two"));
  EXPECT_EQ(ReadAll(target), "two");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Only the target is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // The parent folder does not exist, so creating the temporary fails and the message must name
  // that path.
  Error err = WriteFileAtomic((dir.path() / "missing" / "x").string(), "data");
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("missing"), std::string::npos) << err.message();
}

// The streaming writer: the target holds the old content until a commit, and a failure at any
// point leaves the old file whole and no temporary beside it.
TEST(FilesTest, AtomicFileWritesInChunksAndLeavesTheOldFileOnFailure) {
  // kDrop lets the AtomicFile go out of scope uncommitted, so its destructor does the cleanup;
  // kFullDisk runs in a child process.
  enum class End { kCommit, kAbort, kDrop, kFullDisk };
  struct Case {
    std::string Name;
    std::vector<std::string> Chunks;
    End How;
    std::string Want;  // the target's content afterwards
  };
  // 300 KiB is larger than the child's 200 KiB size limit, so writing a big chunk hits the limit
  // partway.
  const std::string big(300 * 1024, 'b');
  const std::vector<Case> cases = {
      {"multi-chunk", {"abc", big, "xyz"}, End::kCommit, "abc" + big + "xyz"},
      {"empty", {}, End::kCommit, ""},
      {"empty chunks", {"", "", ""}, End::kCommit, ""},
      {"aborted mid-way", {"abc", big}, End::kAbort, "old"},
      {"dropped mid-way", {"abc", big}, End::kDrop, "old"},
      {"disk full mid-way", {"abc", big, big}, End::kFullDisk, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    std::string target = (dir.path() / "entry.bin").string();
    // Every case starts from an existing target holding "old" with mode 0640, which each end must
    // leave as the mode.
    ASSERT_FALSE(WriteFileAtomic(target, "old", 0640));
    if (c.How == End::kFullDisk) {
      // In a child: a file-size limit makes the second chunk's write fail as a full disk does.
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 200 * 1024 = 204800 bytes: "abc" fits, the first big chunk does not.
        struct rlimit lim = {200 * 1024, 200 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        auto f = AtomicFile::Create(target);
        if (!f.ok()) ::_exit(2);
        Error failed;
        for (const auto& chunk : c.Chunks) {
          if ((failed = f->Write(chunk))) break;
        }
        // Exit codes tell the parent what went wrong: 2 create failed, 3 no write failed or its
        // message lacks "write", 4 Commit after the failure succeeded; _exit skips the parent's
        // test teardown in the child.
        if (!failed || failed.message().find("write") == std::string::npos) ::_exit(3);
        // A commit after a failed write fails too, and never puts a part in place.
        ::_exit(f->Commit() ? 0 : 4);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      // The 0600 here is ignored because the target exists; the final check expects 0640.
      auto f = AtomicFile::Create(target, 0600);
      ASSERT_TRUE(f.ok()) << f.error().message();
      for (const auto& chunk : c.Chunks) ASSERT_FALSE(f->Write(chunk));
      // Until the commit, readers see the old content.
      EXPECT_EQ(ReadAll(target), "old");
      if (c.How == End::kCommit) {
        ASSERT_FALSE(f->Commit());
        // A successful Commit leaves no open descriptor, so a second Commit returns the "write"
        // error for a bad descriptor.
        EXPECT_TRUE(f->Commit()) << "a second commit must fail";
      } else if (c.How == End::kAbort) {
        f->Abort();
      }
    }
    // In the kDrop case the AtomicFile was destroyed at the end of the block above, so its
    // temporary is already gone.
    EXPECT_EQ(ReadAll(target), c.Want);
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the existing target keeps its mode";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

TEST(FilesTest, ConcurrentWritersFromSeveralProcessesNeverTearTheFile) {
  TempDir dir;
  std::string target = (dir.path() / "shared.txt").string();
  constexpr int kWriters = 6;
  constexpr int kRounds = 40;
  std::vector<pid_t> kids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The byte and length identify the writer: writer 2 writes 4096 + 2 * 1000 = 6096 bytes of
      // 'c'.
      std::string body(4096 + w * 1000, static_cast<char>('a' + w));
      for (int r = 0; r < kRounds; ++r) {
        if (WriteFileAtomic(target, body)) ::_exit(1);
      }
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  // Meanwhile every read sees one writer's whole content.
  int reads = 0;
  for (int i = 0; i < 200; ++i) {
    std::string got = ReadAll(target);
    // Empty means no writer has renamed its file into place yet.
    if (got.empty()) continue;
    ++reads;
    char c = got[0];
    // A torn read would show a wrong length or mixed bytes for the writer named by its first byte.
    ASSERT_EQ(got.size(), static_cast<size_t>(4096 + (c - 'a') * 1000));
    ASSERT_EQ(got.find_first_not_of(c), std::string::npos);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child exits with 1 when any of its writes returned an error.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FilesTest, SafeNameAndShellQuote) {
  struct Case {
    std::string In, Safe, Quoted;
  } cases[] = {
      {"dev", "dev", "'dev'"},
      {"a.b_c-D9", "a.b_c-D9", "'a.b_c-D9'"},
      {"my env/x", "my_env_x-", "'my env/x'"},
      {"it's", "it_s-", "'it'\\''s'"},
      {"caf\xc3\xa9", "caf_-", "'caf\xc3\xa9'"},
      {"bad\xff", "bad_-", "'bad\xff'"},
      {"", "-", "''"},
  };
  for (const auto& c : cases) {
    std::string safe = SafeName(c.In);
    // A Safe ending in "-" marks a changed name: only its readable prefix is fixed, followed by 16
    // hash digits.
    if (c.Safe.ends_with("-")) {
      // A changed name keeps its readable part and gets a hash of the name.
      EXPECT_EQ(safe.substr(0, c.Safe.size()), c.Safe) << c.In;
      EXPECT_EQ(safe.size(), c.Safe.size() + 16) << c.In;
    } else {
      EXPECT_EQ(safe, c.Safe) << c.In;
    }
    EXPECT_EQ(ShellQuote(c.In), c.Quoted) << c.In;
  }
}

TEST(FilesTest, SafeNamesNeitherClimbNorMeet) {
  // Names that would climb or name the folder itself, and groups that the plain replacement
  // wrote the same way.
  const std::vector<std::string> names = {"..",   ".",
                                          "",     "a b",
                                          "a_b",  "a/b",
                                          "a\\b", "\xc3\xa9",
                                          "_",    "x-0123456789abcdef",
                                          "x",    "../../etc",
                                          "__..", "a b-" + SafeName("a b").substr(4)};
  std::set<std::string> seen;
  for (const auto& n : names) {
    std::string safe = SafeName(n);
    EXPECT_NE(safe, "") << n;
    EXPECT_NE(safe, ".") << n;
    EXPECT_NE(safe, "..") << n;
    // "/" is never kept, so no result reaches into another folder.
    EXPECT_EQ(safe.find('/'), std::string::npos) << n;
    EXPECT_TRUE(seen.insert(safe).second) << n << " meets another name as " << safe;
  }
}

}  // namespace
}  // namespace vexo::base
