/*
 * Tests the project-file reader, profile chains, the settings mapping, the offset scanner and the
 * in-place documentation edit, mostly against files placed in a project by testkit::Project.
 * Parsing goes through ReadOpenEdgeProject with the project root as the only root. Edits go
 * through AddDocumentationTo and are checked byte for byte against the text read back. The
 * remaining tests load a Model from the project to see the active profile, environments and local
 * build paths working together.
 */
#include "internal/config/oeproject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/config/testkit.h"
#include "internal/platform/fs.h"

namespace vexo::config {
namespace {

using base::json::Value;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testkit::Project;

// Writes the text as the project file and reads it back; a failed read records a test failure and
// returns an empty project so the test can go on.
OpenEdgeProject Parse(Project& p, const std::string& text) {
  p.OEProject(text);
  auto project = ReadOpenEdgeProject(p.Root + "/openedge-project.json", {p.Root});
  EXPECT_TRUE(project.ok()) << project.error().message();
  return project.ok() ? *project : OpenEdgeProject{};
}

// Checks member names matched without case (Name, OEVersion) and a Source type matched without
// case. A comma-separated includes text is trimmed and loses its empty tail. An empty-path item
// appears nowhere, excludes lose their empty item, and an unknown member is ignored.
TEST(OpenEdgeProjectTest, MapsTheFileOntoSettings) {
  Project p;
  OpenEdgeProject project = Parse(p, R"({
    "Name": "demo", "OEVersion": "12.8", "graphicalMode": false, "charset": "UTF-8",
    "extraParameters": "-d dmy", "procedures": [{"name": "init.p", "mode": "once"}],
    "buildPath": [
      {"type": "Source", "path": "src", "includes": "**/*.p, **/*.cls, ", "documentation": "doc/src.json"},
      {"type": "propath", "path": "lib"},
      {"type": "source", "path": ""},
      {"type": "source", "path": "test", "excludes": [" a ", ""]}
    ],
    "dbConnections": [{"name": "sports", "connect": "-db sports", "aliases": ["s"]}],
    "unknown": {"anything": 1}
  })");
  EXPECT_EQ(project.Name, "demo");
  Value settings = ToSettingsMap(project.Settings);
  EXPECT_EQ(settings, Value::parse(R"({
    "charset": "UTF-8",
    "classDocumentation": [{"file": "doc/src.json", "path": "src"}],
    "databases": [{"aliases": ["s"], "connect": "-db sports", "name": "sports"}],
    "graphicalMode": false,
    "oeVersion": "12.8",
    "propath": ["src", "lib", "test"],
    "sourceRoots": [{"includes": ["**/*.p", "**/*.cls"], "path": "src"}, {"excludes": ["a"], "path": "test"}],
    "startupParameters": "-d dmy",
    "startupProcedures": [{"mode": "once", "name": "init.p"}]
  })"));
}

// dev and base inherit each other, so the chain stops at the repeat. Base's empty charset leaves
// UTF-8, while its empty buildPath replaces the top-level list. A differently cased name, or an
// empty one, gives the top level.
TEST(OpenEdgeProjectTest, AppliesProfileChains) {
  Project p;
  OpenEdgeProject project = Parse(p, R"({
    "oeversion": "12.2", "charset": "UTF-8",
    "buildPath": [{"type": "source", "path": "src"}],
    "profiles": [
      {"name": "dev", "inherits": "base", "value": {"oeversion": "12.8"}},
      {"name": "base", "inherits": "dev", "value": {"oeversion": "12.7", "charset": "", "buildPath": []}}
    ]
  })");
  OESettings dev = project.WithProfile("dev");
  EXPECT_EQ(dev.OEVersion, "12.8");
  EXPECT_EQ(dev.Charset, "UTF-8");  // an empty text does not replace
  ASSERT_TRUE(dev.BuildPath.has_value());
  EXPECT_TRUE(dev.BuildPath->empty());  // an empty list does
  EXPECT_EQ(project.WithProfile("base").OEVersion, "12.7");
  EXPECT_EQ(project.WithProfile("Dev").OEVersion, "12.2");
  EXPECT_EQ(project.WithProfile("").OEVersion, "12.2");
}

// The dev environment names no profile and picks up the active profile vsc from
// .vscode/profile.json; ci names its own profile, which brings its own build path.
TEST(OpenEdgeProjectTest, TheActiveProfileSelectsAndTheConfigurationOverrides) {
  Project p;
  p.OEProject(R"({"oeversion": "12.2", "buildPath": [{"type": "source", "path": "src"}],
    "profiles": [{"name": "vsc", "value": {"oeversion": "12.8"}},
                 {"name": "ci", "value": {"oeversion": "13.0", "buildPath": [{"type": "source", "path": "ci"}]}}]})");
  p.File(".vscode/profile.json", R"({"profile": "vsc"})");
  p.Shared("environments: {dev: {}, ci: {extends: dev, profile: ci}}\n");
  Model m = p.Load();
  EXPECT_EQ(m.ActiveProfile, "vsc");
  auto dev = m.Resolve("dev");
  ASSERT_TRUE(dev.ok());
  EXPECT_EQ(dev->Settings.OEVersion, "12.8");
  // An empty report is expected for dev, whose profile leaves the build path alone, and "ci" for
  // the ci environment.
  EXPECT_EQ(m.OverridesBuildPath(*dev), "");
  auto ci = m.Resolve("ci");
  ASSERT_TRUE(ci.ok());
  EXPECT_EQ(ci->Settings.OEVersion, "13.0");
  EXPECT_EQ(m.OverridesBuildPath(*ci), "ci");
}

// .vscode/profile.json that links out of the project, to a file elsewhere or back into it, names
// the active profile once the user trusts the project; before, it is not looked past.
TEST(OpenEdgeProjectTest, TheProfileFileOfATrustedProjectIsReadWhereItsLinkLeads) {
  // The second target leads back into the project only through "..", so an untrusted load that
  // does not look past the link still gets no profile.
  for (const char* target : {"outside/profile.json", "outside/../proj/vsc.json"}) {
    for (bool trusted : {false, true}) {
      SCOPED_TRACE(std::string(target) + (trusted ? ", trusted" : ", untrusted"));
      Project p;
      if (trusted) p.Trust();
      p.OEProject(R"({"profiles": [{"name": "vsc", "value": {"oeversion": "12.8"}}]})");
      p.Dir.Write("outside/profile.json", R"({"profile": "vsc"})");
      p.File("vsc.json", R"({"profile": "vsc"})");
      // A placeholder file puts the .vscode directory in place before the link is made there.
      p.File(".vscode/.keep", "");
      const std::string to = p.Dir.path() + "/" + target;  // as written, not cleaned
      ASSERT_EQ(::symlink(to.c_str(), (p.Root + "/.vscode/profile.json").c_str()), 0);
      EXPECT_EQ(p.Load().ActiveProfile, trusted ? "vsc" : "");
    }
  }
}

// The text opens with a byte order mark and holds a buildPath nested inside another member, which
// must be ignored. The first path escapes a letter, and the third item has a numeric path.
TEST(ScanBuildPathTest, FindsItemsWithTheirOffsets) {
  std::string text =
      "\xEF\xBB\xBF{\"x\": [1, {\"buildPath\": 2}], \"buildPath\": [\n"
      "  {\"type\": \"source\", \"path\": \"s\\u0072c\", \"n\": null},\n"
      "  {\"path\": \"\"},\n"
      "  {\"documentation\": \"d.json\", \"path\": 7}\n]}";
  auto entries = ScanBuildPath(text);
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  ASSERT_EQ(entries->size(), 3u);
  const BuildPathEntry& first = (*entries)[0];
  EXPECT_EQ(first.Path, "src");
  EXPECT_EQ(first.Type, "source");
  // Offsets count the byte order mark, so Start indexes the brace in the full text.
  EXPECT_EQ(text[first.Start], '{');
  // The path decodes to "src", but PathEnd lands after the ten raw bytes of the escaped string.
  EXPECT_EQ(text.substr(first.PathEnd - 10, 10), "\"s\\u0072c\"");
  EXPECT_EQ((*entries)[1].Index, 1);
  EXPECT_EQ((*entries)[2].Path, "");
  EXPECT_EQ((*entries)[2].Documentation, "d.json");
  // Encoding an entry drops an empty documentation and never includes LocalPath or the offsets.
  EXPECT_EQ(base::json::Dump(base::json::Encode((*entries)[1])),
            R"({"index":1,"type":"","path":""})");
}

// Each case fails at a different point: the first byte, the type of buildPath, a non-object item
// reported with its index, an unclosed list, and a bare word the parser rejects.
TEST(ScanBuildPathTest, RefusesWhatIsNotABuildPath) {
  struct Case {
    const char* Text;
    const char* Want;
  } cases[] = {
      {"[1]", "not a JSON object"},
      {R"({"buildPath": {"path": "x"}})", "buildPath isn't a list"},
      {R"({"buildPath": [{"path": "a"}, {}, 3]})", "buildPath[2] isn't an object"},
      {R"({"buildPath": [{"path": "a"})", "unexpected end of JSON input"},
      {R"({"a": tru})", "invalid JSON"},
  };
  for (const Case& c : cases) {
    auto got = ScanBuildPath(c.Text);
    ASSERT_FALSE(got.ok()) << c.Text;
    EXPECT_THAT(got.error().message(), HasSubstr(c.Want)) << c.Text;
  }
}

// Adds a documentation member to item `index` of the file and returns the new text.
std::string Add(Project& p, const std::string& text, int index, const std::string& doc,
                std::string* member = nullptr) {
  // The file itself is the only root, and the entry comes from scanning the same text that was
  // written.
  std::string path = p.File("openedge-project.json", text);
  auto entries = ScanBuildPath(text);
  EXPECT_TRUE(entries.ok());
  auto added = AddDocumentationTo(path, {path}, (*entries)[index], doc);
  EXPECT_TRUE(added.ok()) << added.error().message();
  if (member != nullptr && added.ok()) *member = *added;
  return *platform::ReadFile(path);
}

// Cases cover an inline item, a multi-line item with a member after the path, the path as the last
// member, CRLF line endings, a file that escapes slashes, and characters the writer must leave
// unescaped.
TEST(AddDocumentationTest, InsertsTheMemberChangingNothingElse) {
  struct Case {
    const char* Name;
    std::string Text;
    int Index;
    const char* Doc;
    std::string Want;
  } cases[] = {
      {"one line", R"({"buildPath": [{ "type": "source", "path": "src" }]})", 0, "docs/src.json",
       R"({"buildPath": [{ "type": "source", "path": "src", "documentation": "docs/src.json" }]})"},
      {"several lines",
       "{\n  \"buildPath\": [\n    {\n      \"path\": \"src\",\n      \"includes\": \"**\"\n    "
       "}\n  ]\n}\n",
       0, "d.json",
       "{\n  \"buildPath\": [\n    {\n      \"path\": \"src\",\n      \"documentation\": "
       "\"d.json\",\n      \"includes\": \"**\"\n    }\n  ]\n}\n"},
      {"last member", "{\"buildPath\": [\n\t{\n\t\t\"path\": \"src\"\n\t}\n]}", 0, "d.json",
       "{\"buildPath\": [\n\t{\n\t\t\"path\": \"src\",\n\t\t\"documentation\": "
       "\"d.json\"\n\t}\n]}"},
      {"carriage returns", "{\"buildPath\": [\r\n  {\r\n    \"path\": \"src\"\r\n  }\r\n]}", 0,
       "d.json",
       "{\"buildPath\": [\r\n  {\r\n    \"path\": \"src\",\r\n    \"documentation\": "
       "\"d.json\"\r\n  }\r\n]}"},
      {"escaped slashes", R"({"buildPath": [{"path": "src\/app"}]})", 0, "docs/src.json",
       R"({"buildPath": [{"path": "src\/app", "documentation": "docs\/src.json"}]})"},
      {"no html escapes", R"({"buildPath": [{"path": "a"}, {"path": "b"}]})", 1, "a&b<c>.json",
       R"({"buildPath": [{"path": "a"}, {"path": "b", "documentation": "a&b<c>.json"}]})"},
  };
  for (const Case& c : cases) {
    Project p;
    std::string member;
    EXPECT_EQ(Add(p, c.Text, c.Index, c.Doc, &member), c.Want) << c.Name;
    EXPECT_THAT(member, ::testing::StartsWith("\"documentation\": ")) << c.Name;
  }
}

// A stale path, an index past the end, an already documented item and a file whose buildPath is
// not a list are each refused, and the last error is prefixed with the file name.
TEST(AddDocumentationTest, RefusesAChangedOrDocumentedItem) {
  Project p;
  std::string path = p.File("openedge-project.json",
                            R"({"buildPath": [{"path": "src", "documentation": "x.json"}]})");
  BuildPathEntry stale;
  stale.Index = 0;
  stale.Path = "old";
  auto changed = AddDocumentationTo(path, {path}, stale, "d.json");
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().message(),
            "openedge-project.json changed since it was read: buildPath[0] isn't \"old\" any more");
  BuildPathEntry gone = stale;
  gone.Index = 4;
  EXPECT_FALSE(AddDocumentationTo(path, {path}, gone, "d.json").ok());
  stale.Path = "src";
  auto documented = AddDocumentationTo(path, {path}, stale, "d.json");
  ASSERT_FALSE(documented.ok());
  EXPECT_EQ(documented.error().message(),
            "buildPath[0] (src) already has documentation \"x.json\"");

  // The file is rewritten at the same path, so the same entry now meets a file that cannot be
  // scanned.
  p.File("openedge-project.json", R"({"buildPath": 1})");
  auto broken = AddDocumentationTo(path, {path}, stale, "d.json");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "openedge-project.json: buildPath isn't a list");
}

// The file is made 0600 before the edit; afterwards its mode must be unchanged and its inode new.
TEST(AddDocumentationTest, ReplacesTheFileKeepingItsMode) {
  Project p;
  std::string path = p.File("openedge-project.json", R"({"buildPath": [{"path": "src"}]})");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  auto entries = ScanBuildPath(*platform::ReadFile(path));
  ASSERT_TRUE(AddDocumentationTo(path, {path}, (*entries)[0], "d.json").ok());
  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old one
}

// The C:/old/app alias maps the Windows path onto the project root, and a relative path joins the
// root. A path starting with ${DLC} or on another drive gets no local path. An absolute path is
// cleaned of its "..".
TEST(ModelBuildPathTest, GivesLocalPathsThroughTheAliases) {
  Project p;
  p.OEProject(R"({"buildPath": [{"type": "source", "path": "C:\\old\\app\\src"}, {"path": "lib"},
    {"path": "${DLC}/tty"}, {"path": "D:\\elsewhere"}, {"path": "/abs/x/../y"}]})");
  p.Shared("common: {pathAliases: {'C:/old/app': .}}\n");
  Model m = p.Load();
  auto env = m.Resolve("");
  ASSERT_TRUE(env.ok());
  auto entries = m.BuildPath(*env);
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  std::vector<std::string> local;
  for (const BuildPathEntry& e : *entries) local.push_back(e.LocalPath);
  EXPECT_THAT(local, ElementsAre(p.Root + "/src", p.Root + "/lib", "", "", "/abs/y"));

  // The model's AddDocumentation writes to the project's file, and the member appears inline after
  // the item's path.
  auto added = m.AddDocumentation("docs/lib.json", (*entries)[1]);
  ASSERT_TRUE(added.ok()) << added.error().message();
  EXPECT_THAT(*platform::ReadFile(p.Root + "/openedge-project.json"),
              HasSubstr(R"({"path": "lib", "documentation": "docs/lib.json"})"));

  // A project with no openedge-project.json still resolves its default environment, but asking for
  // its build path fails with this message.
  Project bare;
  Model none = bare.Load();
  auto env2 = none.Resolve("");
  ASSERT_TRUE(env2.ok());
  EXPECT_EQ(none.BuildPath(*env2).error().message(), "the project has no openedge-project.json");
}

}  // namespace
}  // namespace vexo::config
