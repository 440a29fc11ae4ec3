#include "internal/git/git.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <utility>

#include "internal/base/format.h"
#include "internal/platform/process.h"
#include "internal/platform/testkit.h"

namespace vexo::git {
namespace {

using V = std::vector<std::string>;

// What a caller does without git, which ends the refusals.
constexpr std::string_view kInstead = "give the changed files instead ('files')";

// A git working tree in a scratch folder.
struct Repo {
  platform::testkit::ScratchDir Dir;
  // Top is initialized after Dir because members are initialized in declaration order, so Dir must
  // stay declared first.
  std::string Top = Dir.At("repo");
  Repo() {
    std::filesystem::create_directories(Top);
    Run({"init", "-q", "-b", "main"});
  }
  void Run(const V& args) {
    platform::Command cmd{
        "git",
        {"-C", Top, "-c", "user.name=t", "-c", "user.email=t@t", "-c", "commit.gpgsign=false"}};
    cmd.Args.insert(cmd.Args.end(), args.begin(), args.end());
    // Standard error is merged into the output, so a failing git call shows its message in the
    // assertion.
    auto r = platform::Run(base::Context::Background(), cmd, {.MergeOutput = true});
    ASSERT_TRUE(r.ok() && r->Success()) << (r.ok() ? r->Output.Text : r.error().message());
  }
  void File(const std::string& rel, const std::string& text) { Dir.Write("repo/" + rel, text); }
  void Commit() {
    Run({"add", "-A"});
    Run({"commit", "-q", "-m", "c"});
  }
  V Changes(const std::string& root, const std::string& ref = "") {
    auto r = GitChanges(base::Context::Background(), root, ref, kInstead);
    EXPECT_TRUE(r.ok()) << r.error().message();
    V out;
    if (r.ok()) {
      // root.size() + 1 strips the root and the separator after it.
      for (const auto& p : *r) out.push_back(p.substr(root.size() + 1));
    }
    return out;
  }
};

TEST(GitChangesTest, ListsModifiedDeletedAndUntrackedFilesOfTheProjectOnly) {
  Repo g;
  g.File("proj/a.p", "1");
  g.File("proj/gone.p", "1");
  g.File("proj/old name.p", "1");
  g.File("elsewhere/x.p", "1");
  g.File(".gitignore", "*.log\n");
  g.Commit();
  std::string root = g.Top + "/proj";
  EXPECT_EQ(g.Changes(root), V{});  // a clean tree is no error

  g.File("proj/a.p", "2");
  std::filesystem::remove(root + "/gone.p");
  g.File("proj/new/deep/n.p", "");
  g.File("proj/skip.log", "");
  g.File("elsewhere/x.p", "2");
  // The renamed file shows up under both its old and its new name, because status runs with
  // --no-renames.
  g.Run({"mv", "proj/old name.p", "proj/new name.p"});
  V got = g.Changes(root);
  // Sorted because the order within status is git's own.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (V{"a.p", "gone.p", "new name.p", "new/deep/n.p", "old name.p"}));
}

// git's own variables in the server's environment (another repository's GIT_DIR, GIT_WORK_TREE
// and GIT_INDEX_FILE) don't move a call off the project's repository.
TEST(GitTest, TheServersGitVariablesDontLeadToAnotherRepository) {
  Repo g, other;
  g.File(".gitignore", "build/\n");
  g.File("a.p", "1");
  g.Commit();
  g.File("a.p", "2");
  g.File("build/x.p", "");
  other.File("b.p", "1");
  other.File(".gitignore", "out/\n");
  other.Commit();
  other.File("b.p", "2");
  other.File("out/y.p", "");
  const std::pair<const char*, std::string> vars[] = {
      {"GIT_DIR", other.Top + "/.git"},
      {"GIT_WORK_TREE", other.Top},
      {"GIT_INDEX_FILE", other.Top + "/.git/index"}};
  // setenv changes this process's environment, which the server's environment is read from; the
  // variables are removed at the end so that later tests run without them.
  for (const auto& [name, value] : vars) ::setenv(name, value.c_str(), 1);
  EXPECT_EQ(g.Changes(g.Top), (V{"a.p"}));
  // Only g's ignored build folder appears; other's out folder would only show if the variables had
  // redirected git.
  EXPECT_EQ(IgnoredPaths(g.Top), (std::set<std::string>{g.Top + "/build"}));
  for (const auto& [name, value] : vars) ::unsetenv(name);
}

TEST(GitChangesTest, AddsTheBranchChangesSinceARefAfterTheWorkingTree) {
  Repo g;
  g.File("a.p", "1");
  g.File("b.p", "1");
  g.Commit();
  g.Run({"checkout", "-q", "-b", "topic"});
  g.File("b.p", "2");
  g.File("c.p", "2");
  g.Commit();
  g.File("c.p", "3");
  // c.p comes first as a working-tree change. The diff since main then adds b.p and c.p, and the
  // second c.p is dropped as a duplicate.
  EXPECT_EQ(g.Changes(g.Top, "main"), (V{"c.p", "b.p"}));

  // Each value is refused by the ref check before git runs.
  for (const std::string bad : {"--output=/tmp/x", "main ; rm", "a\tb"}) {
    auto r = GitChanges(base::Context::Background(), g.Top, bad, kInstead);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), base::Format("%q isn't a git ref", bad));
  }
  auto unknown = GitChanges(base::Context::Background(), g.Top, "nosuchref", kInstead);
  ASSERT_FALSE(unknown.ok());
  // An unknown ref passes the check and fails in git diff, whose error names the subcommand.
  EXPECT_TRUE(unknown.error().message().starts_with("git diff: ")) << unknown.error().message();
}

TEST(GitChangesTest, RefusesWithoutGitOrOutsideARepository) {
  platform::testkit::ScratchDir dir;
  // A client path that doesn't exist gives the PATH error before any git run.
  auto none = GitChanges(base::Context::Background(), dir.path(), "", kInstead, "/nonexistent/git");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(),
            "git isn't on the PATH: give the changed files instead ('files')");

  auto outside = GitChanges(base::Context::Background(), dir.path(), "", kInstead);
  ASSERT_FALSE(outside.ok());
  EXPECT_TRUE(outside.error().message().starts_with(dir.path() + " isn't in a git repository ("));
  EXPECT_TRUE(outside.error().message().ends_with("): give the changed files instead ('files')"));
}

// git takes as long as it takes (a large repository, a cold disk): the request waits for its
// answer, and only the end of the request stops it. The stand-in git on the PATH pauses before
// rev-parse answers; the pause of each case is in a file of the project.
TEST(GitChangesTest, GitRunsUntilItAnswersOrTheRequestEnds) {
  platform::testkit::ScratchDir dir;
  std::string bin =
      dir.Write("bin/git",
                "#!/bin/sh\n"
                "case \"$3\" in\n"
                "  rev-parse) sleep \"$(cat \"$2/pause\")\"; printf '%s\\n\\n' \"$2\" ;;\n"
                "  status) printf '? a.p\\0' ;;\n"
                "esac\n");
  ASSERT_EQ(::chmod(bin.c_str(), 0755), 0);
  const std::string path = ::getenv("PATH");
  ::setenv("PATH", (dir.At("bin") + ":" + path).c_str(), 1);
  struct Case {
    const char* Pause;                   // seconds
    std::chrono::milliseconds CancelAt;  // zero: never
    std::string Want;                    // the error, empty for the paths
  } cases[] = {
      // Slower than the 30 s git was once cut off at: it waits, not spins, so it costs no CPU.
      {"31", std::chrono::milliseconds(0), ""},
      {"60", std::chrono::milliseconds(200),
       "isn't in a git repository (git rev-parse: context canceled): " + std::string(kInstead)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Pause);
    std::string root = dir.Write(std::string("p") + c.Pause + "/pause", c.Pause);
    // Write returns the pause file's path; removing the 6 characters of "/pause" leaves the
    // project folder.
    root = root.substr(0, root.size() - 6);
    auto request = base::WithCancel(base::Context::Background());
    const base::Context& ctx = request.first;
    // The canceller cancels the request after CancelAt unless WaitFor reports the context done
    // first; a zero CancelAt does nothing.
    std::thread canceller([&] {
      if (c.CancelAt.count() > 0 && !ctx.WaitFor(c.CancelAt)) request.second();
    });
    auto start = std::chrono::steady_clock::now();
    auto r = GitChanges(ctx, root, "", kInstead);
    auto took = std::chrono::steady_clock::now() - start;
    // Cancelling after the call ends the canceller's wait, so that join returns.
    request.second();
    canceller.join();
    if (c.Want.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(*r, V{root + "/a.p"});
      // At least 31 seconds passed, so the slow rev-parse was waited out rather than cut off.
      EXPECT_GE(took, std::chrono::seconds(31));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().message().ends_with(c.Want)) << r.error().message();
      EXPECT_LT(took, std::chrono::seconds(10));  // the pause was cut short, not waited out
    }
  }
  ::setenv("PATH", path.c_str(), 1);
}

TEST(GitChangesTest, ReadsPorcelainRecordsWithBlanksInPaths) {
  // Each length counts the record's closing NUL, which the (pointer, length) constructor keeps; "?
  // new file.p" is 12 characters, so it is 13.
  std::string status = std::string("# branch.oid abc\0", 17) +
                       std::string("1 .M N... 100644 100644 100644 h1 h2 dir/with blank.p\0", 55) +
                       std::string("u UU N... 1 2 3 4 h1 h2 h3 merged.p\0", 36) +
                       std::string("? new file.p\0", 13) + std::string("! ignored.p\0", 12) +
                       std::string("1 short\0", 8);
  // The "#" header, the "!" record and "1 short", which has too few blanks, give no path.
  EXPECT_EQ(StatusPaths(status), (V{"dir/with blank.p", "merged.p", "new file.p"}));
}

}  // namespace
}  // namespace vexo::git
