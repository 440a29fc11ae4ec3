#include "internal/git/git.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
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
  g.Run({"mv", "proj/old name.p", "proj/new name.p"});
  V got = g.Changes(root);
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
  for (const auto& [name, value] : vars) ::setenv(name, value.c_str(), 1);
  EXPECT_EQ(g.Changes(g.Top), (V{"a.p"}));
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
  EXPECT_EQ(g.Changes(g.Top, "main"), (V{"c.p", "b.p"}));

  for (const std::string bad : {"--output=/tmp/x", "main ; rm", "a\tb"}) {
    auto r = GitChanges(base::Context::Background(), g.Top, bad, kInstead);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), base::Format("%q isn't a git ref", bad));
  }
  auto unknown = GitChanges(base::Context::Background(), g.Top, "nosuchref", kInstead);
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(unknown.error().message().starts_with("git diff: ")) << unknown.error().message();
}

TEST(GitChangesTest, RefusesWithoutGitOrOutsideARepository) {
  platform::testkit::ScratchDir dir;
  auto none = GitChanges(base::Context::Background(), dir.path(), "", kInstead, "/nonexistent/git");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(),
            "git isn't on the PATH: give the changed files instead ('files')");

  auto outside = GitChanges(base::Context::Background(), dir.path(), "", kInstead);
  ASSERT_FALSE(outside.ok());
  EXPECT_TRUE(outside.error().message().starts_with(dir.path() + " isn't in a git repository ("));
  EXPECT_TRUE(outside.error().message().ends_with("): give the changed files instead ('files')"));
}

TEST(GitChangesTest, ReadsPorcelainRecordsWithBlanksInPaths) {
  std::string status = std::string("# branch.oid abc\0", 17) +
                       std::string("1 .M N... 100644 100644 100644 h1 h2 dir/with blank.p\0", 55) +
                       std::string("u UU N... 1 2 3 4 h1 h2 h3 merged.p\0", 36) +
                       std::string("? new file.p\0", 13) + std::string("! ignored.p\0", 12) +
                       std::string("1 short\0", 8);
  EXPECT_EQ(StatusPaths(status), (V{"dir/with blank.p", "merged.p", "new file.p"}));
}

}  // namespace
}  // namespace vexo::git
