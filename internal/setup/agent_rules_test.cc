/*
 * Tests the agent-rule operations against fresh scratch projects. Each case writes AGENTS.md or
 * CLAUDE.md files and links, then checks the reported State, Change and Content and the bytes left
 * on disk. The cases cover creating, appending, replacing and removing the block, and leaving a
 * current block alone. They also cover finding CLAUDE.md files upwards, and following or refusing
 * links into the project, out of it and into .git, with and without trust.
 */
#include "internal/setup/agent_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "internal/platform/fs.h"
#include "internal/platform/testkit.h"

namespace vexo::setup {
namespace {

using ::testing::HasSubstr;

// The block as an older program version wrote it.
std::string OldBlock(int version) {
  // The begin line has the version but a shorter text before "-->". The block pattern still
  // accepts it, since it asks only for "vexo:begin v", digits and any text up to "-->", so such a
  // block is found but never equals AgentRulesBlock().
  return "<!-- vexo:begin v" + std::to_string(version) +
         " \xE2\x80\x94 managed by VE-XO -->\nold guidance\n<!-- vexo:end -->\n";
}

struct Project {
  platform::testkit::ScratchDir Dir;
  // Dir is declared first, so it is built before this initializer asks it for the path of proj.
  std::string Root = Dir.At("proj");
  Project() { Dir.Write("proj/.vexo.yaml", ""); }
  void Agents(const std::string& text) { Dir.Write("proj/AGENTS.md", text); }
  std::string Agents() { return *platform::ReadFile(Dir.At("proj/AGENTS.md")); }
};

TEST(AgentRulesTest, BlockHasItsLines) {
  const std::string& block = AgentRulesBlock();
  // rfind from 0 tests for a prefix: the begin line with version 8, then the guidance, whose
  // leading line ends are stripped so that it starts right after the begin line.
  EXPECT_EQ(block.rfind("<!-- vexo:begin v8 \xE2\x80\x94 managed by VE-XO: edits inside this block "
                        "are overwritten when VE-XO updates it -->\n## VE-XO",
                        0),
            0u);
  // The last 19 bytes are a line end, the end line and its own line end, so the guidance text must
  // end with a line end for the end line to start a line.
  EXPECT_EQ(block.substr(block.size() - 19), "\n<!-- vexo:end -->\n");
  // That it names every registered tool is held by the server's tests, against the registry.
}

TEST(AgentRulesTest, WriteKeepsTheUsersText) {
  const std::string& block = AgentRulesBlock();
  // In "old block between text" the match takes the line end just before the block and the block's
  // own final one, and "\n" + block replaces both: "# Rules\n" + "\n" + block + "\nMore rules\n".
  struct Case {
    const char* Name;
    std::string Before;  // null state: no file
    bool Exists;
    std::string State, Change, After;
  } cases[] = {
      {"no file", "", false, "absent", "created AGENTS.md with the VE-XO block", block},
      {"empty file", "", true, "absent", "appended the VE-XO block to AGENTS.md", "\n" + block},
      {"text without final line end", "# Rules\nBe nice", true, "absent",
       "appended the VE-XO block to AGENTS.md", "# Rules\nBe nice\n\n" + block},
      {"old block between text", "# Rules\n\n" + OldBlock(7) + "\nMore rules\n", true, "outdated",
       "replaced the VE-XO block in AGENTS.md", "# Rules\n\n" + block + "\nMore rules\n"},
      {"old block first", OldBlock(3) + "\nAfter\n", true, "outdated",
       "replaced the VE-XO block in AGENTS.md", block + "\nAfter\n"},
      {"newer block is overwritten", "x\n" + OldBlock(12), true, "current",
       "replaced the VE-XO block in AGENTS.md", "x\n" + block},
      {"two blocks", OldBlock(7) + "mid\n" + OldBlock(7), true, "outdated",
       "replaced the VE-XO block in AGENTS.md", block + "mid\n" + block},
      {"end line deleted", "<!-- vexo:begin v8 -->\nkept\n", true, "absent",
       "appended the VE-XO block to AGENTS.md", "<!-- vexo:begin v8 -->\nkept\n\n" + block},
  };
  // An empty file still gets a blank line before the block, since a final line end is added only
  // to non-empty text that lacks one. In "two blocks" each match is replaced, and the first's
  // added line end is dropped because the file didn't start with one.
  for (const auto& c : cases) {
    Project p;
    if (c.Exists) p.Agents(c.Before);
    // A v12 block reads as current but is still replaced, since the file lacks this block's exact
    // text. A begin line without an end line is no block at all.
    EXPECT_EQ(AgentRulesState(p.Root).State, c.State) << c.Name;
    auto r = WriteAgentRules(p.Root);
    ASSERT_TRUE(r.ok()) << c.Name << ": " << r.error().message();
    EXPECT_EQ(r->Change, c.Change) << c.Name;
    EXPECT_EQ(r->State, "current") << c.Name;
    EXPECT_EQ(r->Content, block) << c.Name;
    EXPECT_EQ(p.Agents(), c.After) << c.Name;
    EXPECT_EQ(AgentRulesState(p.Root).State, "current") << c.Name;
  }
}

TEST(AgentRulesTest, CurrentBlockIsNotWrittenAgain) {
  Project p;
  p.Agents(AgentRulesBlock());
  std::string path = p.Dir.At("proj/AGENTS.md");
  chmod(path.c_str(), 0600);
  auto r = WriteAgentRules(p.Root);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Change, "already up to date");
  // The early return for an unchanged current block comes before Content is set, so Content stays
  // empty.
  EXPECT_EQ(r->Content, "");
  // An edited current block is rewritten, and the file keeps its mode.
  std::string edited = AgentRulesBlock();
  // 8 is the length of "## VE-XO". The begin line still says v8, so the state is current, but the
  // text no longer matches and is rewritten, keeping the 0600 mode set above.
  edited.replace(edited.find("## VE-XO"), 8, "## Mine");
  p.Agents("top\n" + edited);
  r = WriteAgentRules(p.Root);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Change, "replaced the VE-XO block in AGENTS.md");
  EXPECT_EQ(p.Agents(), "top\n" + AgentRulesBlock());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AgentRulesTest, UnreadableFileIsNotReplaced) {
  Project p;
  // Reading a folder fails with an error other than a missing file, so the write stops instead of
  // creating the file, and the state reads absent.
  p.Dir.Write("proj/AGENTS.md/inside", "");  // a folder in the way
  auto r = WriteAgentRules(p.Root);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(AgentRulesState(p.Root).State, "absent");
}

TEST(AgentRulesTest, RemoveLeavesTheRest) {
  struct Case {
    const char* Name;
    std::string Before, After;
  } cases[] = {
      {"only the block", AgentRulesBlock(), ""},
      {"between text", "# Rules\n\n" + OldBlock(7) + "\nMore\n", "# Rules\n\n\nMore\n"},
      {"first", OldBlock(7) + "\nAfter\n", "After\n"},
  };
  // Each match takes the line end before it and the one after, and becomes one "\n"; leading line
  // ends are then stripped. So "only the block" leaves "", "first" leaves "After\n", and "between
  // text" keeps "# Rules\n" + "\n" + "\nMore\n".
  for (const auto& c : cases) {
    Project p;
    p.Agents(c.Before);
    auto r = RemoveAgentRules(p.Root);
    ASSERT_TRUE(r.ok()) << c.Name;
    EXPECT_EQ(r->Change, "removed the VE-XO block from AGENTS.md") << c.Name;
    EXPECT_EQ(r->State, "absent");
    EXPECT_EQ(p.Agents(), c.After) << c.Name;
  }
  Project p;
  // Content is the first match trimmed of blank space and given one line end. With "# " before the
  // block no line end precedes it, so the match is exactly OldBlock(7).
  p.Agents("# " + OldBlock(7));
  auto r = RemoveAgentRules(p.Root);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Content, OldBlock(7));

  Project none;
  auto nothing = RemoveAgentRules(none.Root);
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(nothing->Change, "no VE-XO block to remove");
  EXPECT_FALSE(platform::Stat(none.Dir.At("proj/AGENTS.md"))->Exists);
}

TEST(ClaudeFilesTest, FindsFilesUpwardsAndImportsOnlyInside) {
  Project p;
  // The scratch folder is proj's parent, so its CLAUDE.md is found on the climb as an outside file
  // named by its full path.
  p.Dir.Write("CLAUDE.md", "parent rules\n");
  p.Dir.Write("proj/CLAUDE.md", "  @./agents.md  \n# mine\n");
  p.Dir.Write("proj/.claude/CLAUDE.md", "# team\n");
  p.Dir.Write("proj/CLAUDE.local.md", "local\n@AGENTS.md.bak\n");

  auto files = ClaudeFiles(p.Root);
  // At least four, because folders above the scratch folder may hold CLAUDE.md files of their own,
  // listed after these.
  ASSERT_GE(files.size(), 4u);
  EXPECT_EQ(files[0].File, "CLAUDE.md");
  // The import pattern ignores case and allows a leading "./" and blank space around the line, so
  // "@./agents.md" counts. "@AGENTS.md.bak" in files[2] does not, since only blank space may
  // follow the name.
  EXPECT_TRUE(files[0].Imports);
  EXPECT_EQ(files[1].File, ".claude/CLAUDE.md");
  EXPECT_FALSE(files[1].Imports);
  EXPECT_EQ(files[2].File, "CLAUDE.local.md");
  EXPECT_FALSE(files[2].Imports);
  EXPECT_EQ(files[3].File, p.Dir.At("CLAUDE.md"));
  EXPECT_TRUE(files[3].Outside);

  auto added = AddClaudeImports(p.Root, files);
  ASSERT_TRUE(added.ok());
  // Files that already import and files outside the project are skipped; the others get
  // "@AGENTS.md" and an empty line in front.
  EXPECT_FALSE((*added)[0].Imported);
  EXPECT_TRUE((*added)[1].Imported);
  EXPECT_TRUE((*added)[1].Imports);
  EXPECT_TRUE((*added)[2].Imported);
  EXPECT_FALSE((*added)[3].Imported);
  EXPECT_EQ(*platform::ReadFile(p.Dir.At("proj/.claude/CLAUDE.md")), "@AGENTS.md\n\n# team\n");
  EXPECT_EQ(*platform::ReadFile(p.Dir.At("proj/CLAUDE.md")), "  @./agents.md  \n# mine\n");
  EXPECT_EQ(*platform::ReadFile(p.Dir.At("CLAUDE.md")), "parent rules\n");
  for (const auto& f : ClaudeFiles(p.Root)) {
    if (!f.Outside) {
      EXPECT_TRUE(f.Imports) << f.File;
    }
  }
}

TEST(AgentRulesTest, FilesLinkedOutOfTheProjectAreNeitherReadNorCopied) {
  Project p;
  std::string outside = AgentRulesBlock() + "outside text\n";
  p.Dir.Write("elsewhere/AGENTS.md", outside);
  p.Dir.Write("elsewhere/CLAUDE.md", "outside rules\n");
  p.Dir.Write("proj/.claude/CLAUDE.md", "# team\n");
  std::filesystem::create_symlink(p.Dir.At("elsewhere/AGENTS.md"), p.Root + "/AGENTS.md");
  std::filesystem::create_symlink(p.Dir.At("elsewhere/CLAUDE.md"), p.Root + "/CLAUDE.md");

  // The outside AGENTS.md holds the current block, yet the state reads absent, because a link that
  // leads out of an untrusted project is not read through.
  EXPECT_EQ(AgentRulesState(p.Root).State, "absent");
  auto wrote = WriteAgentRules(p.Root);
  ASSERT_FALSE(wrote.ok());
  EXPECT_THAT(wrote.error().message(), HasSubstr("is outside the project"));
  // Removal reports nothing to remove instead of failing: the refused path yields no text and so
  // no blocks.
  auto removed = RemoveAgentRules(p.Root);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->Change, "no VE-XO block to remove");

  auto files = ClaudeFiles(p.Root);
  ASSERT_GE(files.size(), 2u);
  // The link in the root counts as outside and is named by its full path; its target is never
  // read, so Imports stays false.
  EXPECT_EQ(files[0].File, p.Root + "/CLAUDE.md");
  EXPECT_TRUE(files[0].Outside);
  EXPECT_FALSE(files[0].Imports);
  auto added = AddClaudeImports(p.Root, files);
  ASSERT_TRUE(added.ok());
  EXPECT_FALSE((*added)[0].Imported);
  EXPECT_TRUE((*added)[1].Imported);
  EXPECT_TRUE(std::filesystem::is_symlink(p.Root + "/CLAUDE.md"));
  EXPECT_TRUE(std::filesystem::is_symlink(p.Root + "/AGENTS.md"));
  EXPECT_EQ(*platform::ReadFile(p.Dir.At("elsewhere/AGENTS.md")), outside);
  EXPECT_EQ(*platform::ReadFile(p.Dir.At("elsewhere/CLAUDE.md")), "outside rules\n");
}

// Once the user trusts the project, the links of its rule files are followed wherever they lead:
// one that leaves the project and comes back names the project's file, read and changed through
// the link, and a CLAUDE.md elsewhere is read for its import line; a write still never lands
// outside the project. Before, a link that leaves the project is taken as leading out, without a
// look past it.
TEST(AgentRulesTest, ATrustedProjectsLinksLeadWhereTheyLead) {
  struct Case {
    bool Trusted;
    std::string Agents;  // docs/agents.md afterwards
    std::string Claude;  // docs/claude.md afterwards
    // Untrusted, both files count as outside and are not read. Trusted, CLAUDE.md resolves into
    // proj/docs and is changed there. CLAUDE.local.md is read where it leads for its import line,
    // but it stays outside and unchanged.
    ClaudeFile Root;     // CLAUDE.md as found
    ClaudeFile Local;    // CLAUDE.local.md as found
  } cases[] = {
      {false,
       "# ours\n",
       "# claude\n",
       {"proj/CLAUDE.md", false, false, true},
       {"proj/CLAUDE.local.md", false, false, true}},
      {true,
       "# ours\n\n" + AgentRulesBlock(),
       "@AGENTS.md\n\n# claude\n",
       {"CLAUDE.md", false, false, false},
       {"proj/CLAUDE.local.md", true, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Trusted ? "trusted" : "untrusted");
    Project p;
    p.Dir.Write("proj/docs/agents.md", "# ours\n");
    p.Dir.Write("proj/docs/claude.md", "# claude\n");
    p.Dir.Write("elsewhere/local.md", "@AGENTS.md\n");
    p.Dir.Write("elsewhere/AGENTS.md", "# theirs\n");
    // Each link leaves the project through elsewhere and comes back into proj/docs. Untrusted,
    // that counts as leading out; trusted, the link names a file of the project.
    const std::string back = p.Dir.path() + "/elsewhere/../proj/docs/";
    std::filesystem::create_symlink(back + "agents.md", p.Root + "/AGENTS.md");
    std::filesystem::create_symlink(back + "claude.md", p.Root + "/CLAUDE.md");
    std::filesystem::create_symlink(p.Dir.At("elsewhere/local.md"), p.Root + "/CLAUDE.local.md");

    auto wrote = WriteAgentRules(p.Root, c.Trusted);
    EXPECT_EQ(wrote.ok(), c.Trusted);
    if (!wrote.ok()) EXPECT_THAT(wrote.error().message(), HasSubstr("is outside the project"));
    auto files = ClaudeFiles(p.Root, c.Trusted);
    ASSERT_GE(files.size(), 2u);
    for (const auto& [found, want] : {std::pair{files[0], c.Root}, std::pair{files[1], c.Local}}) {
      // An outside file is named by its full path, the case's File being relative to the scratch
      // folder. An inside one is named by its name under the root, even when it is a link.
      EXPECT_EQ(found.File, want.Outside ? p.Dir.At(want.File) : want.File);
      EXPECT_EQ(found.Imports, want.Imports) << found.File;
      EXPECT_EQ(found.Outside, want.Outside) << found.File;
    }
    auto added = AddClaudeImports(p.Root, files, c.Trusted);
    ASSERT_TRUE(added.ok()) << added.error().message();
    EXPECT_EQ(*platform::ReadFile(p.Dir.At("proj/docs/agents.md")), c.Agents);
    EXPECT_EQ(*platform::ReadFile(p.Dir.At("proj/docs/claude.md")), c.Claude);
    EXPECT_EQ(*platform::ReadFile(p.Dir.At("elsewhere/local.md")), "@AGENTS.md\n");
    for (const char* link : {"AGENTS.md", "CLAUDE.md", "CLAUDE.local.md"}) {
      EXPECT_TRUE(std::filesystem::is_symlink(p.Root + "/" + link)) << link;
    }

    // A link to a file elsewhere is never written through.
    std::filesystem::remove(p.Root + "/AGENTS.md");
    std::filesystem::create_symlink(p.Dir.At("elsewhere/AGENTS.md"), p.Root + "/AGENTS.md");
    // This target lies outside the project in both cases, so trust makes no difference and the
    // file keeps its text.
    auto refused = WriteAgentRules(p.Root, c.Trusted);
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error().message(), HasSubstr("is outside the project"));
    EXPECT_EQ(*platform::ReadFile(p.Dir.At("elsewhere/AGENTS.md")), "# theirs\n");
  }
}

// A rule file that a repository commits as a link into .git (inside the project) is never
// written through: git's configuration and the files it reads stay as they are.
TEST(AgentRulesTest, FilesLinkedIntoGitAreNeverWritten) {
  Project p;
  const std::string config = "[core]\n\tbare = false\n" + AgentRulesBlock();
  // The config holds a current block, yet the removal below finds nothing, since the refused path
  // is never read.
  p.Dir.Write("proj/.git/config", config);
  p.Dir.Write("proj/.git/info/exclude", "# git ls-files --others --exclude-from\n");
  std::filesystem::create_symlink(".git/config", p.Root + "/AGENTS.md");
  std::filesystem::create_symlink(".git/info/exclude", p.Root + "/CLAUDE.md");

  auto wrote = WriteAgentRules(p.Root);
  ASSERT_FALSE(wrote.ok());
  EXPECT_THAT(wrote.error().message(), HasSubstr("among git's own files"));
  auto removed = RemoveAgentRules(p.Root);
  ASSERT_TRUE(removed.ok()) << removed.error().message();
  EXPECT_EQ(removed->Change, "no VE-XO block to remove");
  // CLAUDE.md is found inside the project without an import line, so AddClaudeImports tries it and
  // stops at FileInside's refusal.
  auto added = AddClaudeImports(p.Root, ClaudeFiles(p.Root));
  ASSERT_FALSE(added.ok());
  EXPECT_THAT(added.error().message(), HasSubstr("among git's own files"));

  EXPECT_EQ(*platform::ReadFile(p.Dir.At("proj/.git/config")), config);
  EXPECT_EQ(*platform::ReadFile(p.Dir.At("proj/.git/info/exclude")),
            "# git ls-files --others --exclude-from\n");
}

// A rule file that links to another file of the project stays a link: the file it names gets
// the change, also when that file doesn't exist yet.
TEST(AgentRulesTest, FilesLinkedInsideTheProjectAreChangedThroughTheLink) {
  Project p;
  p.Dir.Write("proj/docs/agents.md", "# ours\n");
  p.Dir.Write("proj/docs/claude.md", "# claude\n");
  std::filesystem::create_symlink("docs/agents.md", p.Root + "/AGENTS.md");
  std::filesystem::create_symlink("docs/claude.md", p.Root + "/CLAUDE.md");

  auto wrote = WriteAgentRules(p.Root);
  ASSERT_TRUE(wrote.ok()) << wrote.error().message();
  EXPECT_EQ(wrote->Change, "appended the VE-XO block to AGENTS.md");
  EXPECT_EQ(*platform::ReadFile(p.Dir.At("proj/docs/agents.md")), "# ours\n\n" + AgentRulesBlock());
  EXPECT_EQ(AgentRulesState(p.Root).State, "current");

  auto files = ClaudeFiles(p.Root);
  ASSERT_GE(files.size(), 1u);
  EXPECT_EQ(files[0].File, "CLAUDE.md");
  EXPECT_FALSE(files[0].Outside);
  auto added = AddClaudeImports(p.Root, files);
  ASSERT_TRUE(added.ok()) << added.error().message();
  EXPECT_TRUE((*added)[0].Imported);
  EXPECT_EQ(*platform::ReadFile(p.Dir.At("proj/docs/claude.md")), "@AGENTS.md\n\n# claude\n");

  auto removed = RemoveAgentRules(p.Root);
  ASSERT_TRUE(removed.ok()) << removed.error().message();
  // Removal takes the line end before the block and leaves a single "\n" in its place, so "#
  // ours\n\n" remains.
  EXPECT_EQ(*platform::ReadFile(p.Dir.At("proj/docs/agents.md")), "# ours\n\n");
  for (const char* link : {"AGENTS.md", "CLAUDE.md"}) {
    EXPECT_TRUE(std::filesystem::is_symlink(p.Root + "/" + link)) << link;
  }

  // A link to a file not written yet: the file is created where the link points.
  std::filesystem::remove(p.Root + "/AGENTS.md");
  // A dangling link inside the project resolves to where it points. The missing file reads as not
  // existing, so the whole block is written there.
  std::filesystem::create_symlink("docs/new.md", p.Root + "/AGENTS.md");
  wrote = WriteAgentRules(p.Root);
  ASSERT_TRUE(wrote.ok()) << wrote.error().message();
  EXPECT_EQ(wrote->Change, "created AGENTS.md with the VE-XO block");
  EXPECT_EQ(*platform::ReadFile(p.Dir.At("proj/docs/new.md")), AgentRulesBlock());
  EXPECT_TRUE(std::filesystem::is_symlink(p.Root + "/AGENTS.md"));
}

}  // namespace
}  // namespace vexo::setup
