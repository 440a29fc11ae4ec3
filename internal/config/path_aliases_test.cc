/*
 * Table-driven tests of ApplyPathAliases against the root /srv/app, a tree walk check, and
 * IsAbsolutePath on both platforms' forms. MissingPaths and SuggestPathAlias are tested against a
 * scratch folder whose subfolders each test creates first.
 */
#include "internal/config/path_aliases.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/platform/testkit.h"

namespace vexo::config {
namespace {

using base::json::Value;
using platform::testkit::ScratchDir;
using ::testing::ElementsAre;

// Puts the text under key "v" beside the aliases and returns only the rewritten "v", so each case
// checks exactly one text.
Value WithAliases(Value aliases, Value text) {
  Value raw = {{"pathAliases", std::move(aliases)}, {"v", std::move(text)}};
  return ApplyPathAliases(raw, "/srv/app")["v"];
}

TEST(ApplyPathAliasesTest, RewritesWholePathPrefixes) {
  // In "must begin at a boundary", the match "/app" inside "/srv/app/src" follows "v" and is
  // passed over. In "repeated separators", C:\\a//b still matches because each separator in the
  // pattern takes a run. In "dollar kept", the target is appended as plain text, not used as a
  // replacement template. In "foreign target kept", D:\new becomes D:/new but is not joined to the
  // root, since it is absolute.
  struct Case {
    const char* Name;
    Value Aliases;
    const char* Text;
    const char* Want;
  } cases[] = {
      {"case and separators differ", {{"C:\\work\\app", "."}}, "c:/WORK/app/src", "/srv/app/src"},
      {"inside a parameter text",
       {{"C:\\work\\app", "."}},
       "-pf C:\\work\\app\\conf\\db.pf -d dmy -T C:\\tmp",
       "-pf /srv/app/conf/db.pf -d dmy -T C:\\tmp"},
      {"the whole path takes \"/\"",
       {{"C:\\work\\app", "."}},
       "-db C:\\work\\app\\db\\s.db,C:\\work\\app\\x\\y;C:\\other\\z C:\\work\\app\\",
       "-db /srv/app/db/s.db,/srv/app/x/y;C:\\other\\z /srv/app/"},
      {"a quoted path ends at its quote",
       {{"C:\\work\\app", "."}},
       "-pf \"C:\\work\\app\\my conf\\db.pf\" -ininame 'C:\\work\\app\\a b\\x.ini'",
       "-pf \"/srv/app/my conf/db.pf\" -ininame '/srv/app/a b/x.ini'"},
      {"must end at a delimiter",
       {{"C:\\work\\app", "."}},
       "C:\\work\\application",
       "C:\\work\\application"},
      {"must begin at a boundary", {{"/app", "/opt/new"}}, "/srv/app/src", "/srv/app/src"},
      {"at the start", {{"/app", "/opt/new"}}, "/app/src", "/opt/new/src"},
      {"every occurrence",
       {{"C:/a", "x"}},
       "C:/a;C:/a,'C:/a' C:/a",
       "/srv/app/x;/srv/app/x,'/srv/app/x' /srv/app/x"},
      {"longest alias first", {{"C:/a", "x"}, {"C:/a/b", "y"}}, "C:/a/b/c", "/srv/app/y/c"},
      {"repeated separators", {{"C:/a/b", "/t"}}, "C:\\\\a//b", "/t"},
      {"dollar kept", {{"C:/a", "/t$1"}}, "C:/a/x", "/t$1/x"},
      {"empty key ignored", {{"/", "/t"}, {"C:/a", ""}}, "/x C:/a", "/x C:/a"},
      {"value not a text ignored", {{"C:/a", 3}}, "C:/a", "C:/a"},
      {"foreign target kept", {{"/old", "D:\\new"}}, "/old/x", "D:/new/x"},
  };
  // Each case runs on its own tree, and the case name labels any failure.
  for (const Case& c : cases) {
    EXPECT_EQ(WithAliases(c.Aliases, c.Text), Value(c.Want)) << c.Name;
  }
}

// The pathMap key "C:/old/key" stays while its value is rewritten, and the non-text list items 3
// and true pass through. A tree without pathAliases comes back equal.
TEST(ApplyPathAliasesTest, WalksTheTreeButNotKeysOrItsOwnMap) {
  Value raw = Value::parse(R"({
    "pathAliases": {"C:/old": "."},
    "propath": ["C:/old/src", 3, true],
    "pathMap": {"C:/old/key": "C:/old/value"},
    "databases": [{"name": "s", "connect": "-db C:/old/db/s"}]
  })");
  Value got = ApplyPathAliases(raw, "/srv/app");
  EXPECT_EQ(got["pathAliases"], raw["pathAliases"]);
  EXPECT_EQ(got["propath"], Value::parse(R"(["/srv/app/src", 3, true])"));
  EXPECT_EQ(got["pathMap"], Value::parse(R"({"C:/old/key": "/srv/app/value"})"));
  EXPECT_EQ(got["databases"][0]["connect"], "-db /srv/app/db/s");

  Value plain = {{"propath", {"C:/old"}}};
  EXPECT_EQ(ApplyPathAliases(plain, "/srv/app"), plain);
}

// "C:" is too short and "C:x" lacks the slash after the colon, so neither is absolute, and neither
// is the empty text.
TEST(IsAbsolutePathTest, KnowsBothPlatforms) {
  for (const char* p : {"/x", "C:/x", "C:\\x", "\\\\srv\\share"})
    EXPECT_TRUE(IsAbsolutePath(p)) << p;
  for (const char* p : {"x", "./x", "C:", "C:x", ""}) EXPECT_FALSE(IsAbsolutePath(p)) << p;
}

// Only src exists under the scratch root. "${DLC}/tty" and "" are skipped, and the second "lib"
// and testRoots "gone" repeat earlier texts. The absolute src under testRoots exists, while the
// Windows path counts as missing. With runtime ssh, no propath entry is listed at all.
TEST(MissingPathsTest, ListsEachMissingPathOnce) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.At("src"));
  Settings s;
  s.Runtime = "local";
  s.SourceRoots = {{"src", {}, {}}, {"gone", {}, {}}, {"C:\\work\\app\\src", {}, {}}};
  s.Propath = {"src", "${DLC}/tty", "lib", "", "lib"};
  s.TestRoots = {"gone", dir.At("src")};
  s.RunnableRoots = {"scratch"};
  s.Databases.List = {{"sports", "", {}, "db/sports.df"}};
  s.ClassDocumentation = {{"doc/app.json", ""}};

  std::vector<std::string> got;
  for (const MissingPath& m : MissingPaths(s, dir.path())) got.push_back(m.Setting + " " + m.Path);
  EXPECT_THAT(got, ElementsAre("sourceRoots gone", "sourceRoots C:\\work\\app\\src", "propath lib",
                               "runnableRoots scratch", "databases.sports.schemaFile db/sports.df",
                               "classDocumentation doc/app.json"));

  s.Runtime = "ssh";
  for (const MissingPath& m : MissingPaths(s, dir.path())) EXPECT_NE(m.Setting, "propath");
}

TEST(SuggestPathAliasTest, ProposesThePrefixThatRepairsMost) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.At("src"));
  std::filesystem::create_directories(dir.At("lib"));
  std::filesystem::create_directories(dir.At("app"));
  auto suggest = [&](std::vector<std::string> paths) {
    std::vector<MissingPath> missing;
    for (auto& p : paths) missing.push_back({"propath", p});
    return SuggestPathAlias(dir.path(), missing);
  };

  // Both C: paths reduce to C:/old/proj, the second once its backslashes and trailing one are
  // fixed. relative/src is skipped as not absolute, and /x/nothing has no tail under the root, so
  // Resolves is 2.
  auto two = suggest({"C:/old/proj/src", "C:\\old\\proj\\lib\\", "relative/src", "/x/nothing"});
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->From, "C:/old/proj");
  EXPECT_EQ(two->To, ".");
  EXPECT_EQ(two->Resolves, 2);

  // app exists under the root, so the shortest tail is "app" and the prefix keeps src.
  auto shortest_tail = suggest({"C:/old/proj/src/app"});
  ASSERT_TRUE(shortest_tail.has_value());
  EXPECT_EQ(shortest_tail->From, "C:/old/proj/src");

  // No input, or only relative paths, gives none.
  EXPECT_FALSE(suggest({}).has_value());
  EXPECT_FALSE(suggest({"relative/src"}).has_value());
  EXPECT_FALSE(suggest({"/src"}).has_value());  // the prefix would be empty
}

// Only src/app exists, so tail "app" fails and "src/app" is the tail for both paths. The prefixes
// C:/old/proj and D:/other each count once.
TEST(SuggestPathAliasTest, LongerTailsCountForShorterPrefixes) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.At("src/app"));
  auto alias = SuggestPathAlias(
      dir.path(), {{"propath", "C:/old/proj/src/app"}, {"propath", "D:/other/src/app"}});
  ASSERT_TRUE(alias.has_value());
  // Both count once; the longer prefix wins the tie.
  EXPECT_EQ(alias->From, "C:/old/proj");
  EXPECT_EQ(alias->Resolves, 1);
}

}  // namespace
}  // namespace vexo::config
