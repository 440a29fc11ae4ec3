/*
 * Tests Refresh against small projects built with config::testkit, checking file naming, dry runs,
 * configured entries, refused targets, buildPath keys and the type-issue cap. Run mirrors a
 * caller: it loads the model, resolves the environment, builds a catalog from the PROPATH folders
 * and classDocumentation files, then calls Refresh. Each test reads the outcome through the Result
 * fields and, where it matters, the files left on disk. The write-refusal cases call Refresh
 * directly, because they expect an error that Run would report as a test failure.
 */
#include "internal/classdoc/refresh.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/config/testkit.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"

namespace vexo::classdoc {
namespace {

// Each test gets a fresh project in p_; helpers write class files and run a refresh as a caller
// would.
class RefreshTest : public ::testing::Test {
 protected:
  // Writes a minimal class file whose declared name is `name`, so tests can make the name agree or
  // disagree with the file's package path.
  void Class(const std::string& rel, const std::string& name, const std::string& body = "") {
    p_.File(rel, "CLASS " + name + ":\n" + body + "END CLASS.\n");
  }

  // Failures here are EXPECTs, not ASSERTs, so a failed refresh returns an empty Result and the
  // caller's checks then fail on its fields.
  Result Run(bool add_keys = false, bool dry_run = false, const std::string& dir = "",
             classes::BuiltInPredicate builtin = {}) {
    config::Model model = p_.Load();
    auto env = model.Resolve("");
    EXPECT_TRUE(env.ok()) << env.error().message();
    classes::Options o;
    o.Root = p_.Root;
    // Settings entries are joined to the root as given, so the project settings in these tests use
    // relative paths.
    for (const auto& e : env->Settings.Propath) o.Propath.push_back(p_.Root + "/" + e);
    for (const auto& d : env->Settings.ClassDocumentation) o.Docs.push_back(p_.Root + "/" + d.File);
    classes::Catalog cat = classes::Load(o);
    auto r = Refresh(p_.Root, model, *env, cat, builtin, dir, add_keys, dry_run);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : Result();
  }

  // Flattens each file to "path <- folder classes status" so a whole outcome, order included, is
  // compared in one expectation.
  std::vector<std::string> Files(const Result& r) {
    std::vector<std::string> out;
    for (const auto& f : r.Files) {
      out.push_back(f.Path + " <- " + f.Folder + " " + std::to_string(f.Classes) + " " + f.Status);
    }
    return out;
  }

  config::testkit::Project p_;
};

// The folder "src/app" becomes "doc/src-app.json": slashes turn into dashes, and with no dir and
// no existing files the file goes under "doc". Without openedge-project.json there is no buildPath
// entry, so BuildPathIndex stays -1.
TEST_F(RefreshTest, OneFilePerFolderThenUnchangedAndKeys) {
  p_.Shared("common: {propath: [src/app]}\n");
  Class("src/app/a/Thing.cls", "a.Thing");
  Result r = Run();
  EXPECT_EQ(Files(r), std::vector<std::string>{"doc/src-app.json <- src/app 1 written"});
  ASSERT_EQ(r.Keys.size(), 1u);
  EXPECT_EQ(r.Keys[0].BuildPathIndex, -1);
  EXPECT_EQ(r.Keys[0].Add, "\"documentation\": \"doc/src-app.json\"");
  EXPECT_EQ(r.Keys[0].Reason,
            "the project has no openedge-project.json: add { file: doc/src-app.json, path: "
            "src/app } to the classDocumentation setting");
  EXPECT_EQ(r.Classes, 1);
  EXPECT_EQ(r.Note,
            "1 new file(s) aren't referenced by openedge-project.json yet: see 'keys'; the VS "
            "Code ABL extension reads them only once they are.");
  auto text = platform::ReadFile(p_.Root + "/doc/src-app.json");
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("\"className\": \"a.Thing\""), std::string::npos);
  // A second refresh produces the same content, so the file is reported unchanged rather than
  // rewritten.
  EXPECT_EQ(Files(Run()), std::vector<std::string>{"doc/src-app.json <- src/app 1 unchanged"});
}

// a.b.C matches its path under src and is counted there; x.Wrong matches its path under neither
// src nor src/a, so src/a gets no file. The root folder takes the project's name, and "other-src"
// collides with the name derived from "other/src", so it gets "-2".
TEST_F(RefreshTest, FoldersByPackageRootAndNames) {
  p_.Shared("name: proj\ncommon: {propath: [src, src/a, ., other/src, other-src]}\n");
  Class("src/a/b/C.cls", "a.b.C");
  Class("src/a/Wrong.cls", "x.Wrong");
  Class("Top.cls", "Top");
  Class("other/src/O.cls", "O");
  Class("other-src/P.cls", "P");
  Result r = Run(false, true);
  EXPECT_EQ(Files(r), (std::vector<std::string>{
                          "doc/src.json <- src 1 would write",
                          "doc/proj.json <- . 1 would write",
                          "doc/other-src.json <- other/src 1 would write",
                          "doc/other-src-2.json <- other-src 1 would write",
                      }));
  EXPECT_TRUE(r.DryRun);
  // A dry run creates nothing, not even the doc folder.
  EXPECT_FALSE(platform::Stat(p_.Root + "/doc").value().Exists);
}

// The entry naming docs/src.json is reused for src, and lib gets a new file beside it in "docs".
// An entry with a path outside the project and one with no path are skipped, in settings order.
TEST_F(RefreshTest, ConfiguredFilesSkippedEntriesAndProblems) {
  p_.Shared(
      "common:\n  propath: [src, lib]\n  classDocumentation:\n"
      "    - {file: docs/src.json, path: src}\n"
      "    - {file: docs/outside.json, path: /elsewhere}\n"
      "    - docs/nopath.json\n");
  Class("src/a/Thing.cls", "a.Thing");
  Class("lib/b/Other.cls", "b.Other");
  p_.File("docs/src.json", "[]");
  Result r = Run();
  EXPECT_EQ(Files(r), (std::vector<std::string>{"docs/src.json <- src 1 written",
                                                "docs/lib.json <- lib 1 written"}));
  EXPECT_TRUE(r.Files[0].Configured);
  ASSERT_EQ(r.Skipped.size(), 2u);
  EXPECT_EQ(r.Skipped[0].Path, "/elsewhere");
  EXPECT_EQ(r.Skipped[1].File, "docs/nopath.json");
  // The problems about the missing files stay.
  ASSERT_EQ(r.Problems.size(), 2u);
  EXPECT_TRUE(r.Problems[0].starts_with("docs/outside.json: ")) << r.Problems[0];
  EXPECT_TRUE(r.Problems[1].starts_with("docs/nopath.json: ")) << r.Problems[1];
}

// A documentation file that the project's settings or the caller place among git's own files
// is never written, through a link or not.
TEST_F(RefreshTest, NothingIsWrittenIntoGit) {
  // The three cases reach .git directly, through a link in docs, and through the caller's dir
  // given as that link.
  Class("src/a/Thing.cls", "a.Thing");
  p_.File(".git/hooks/.keep", "");
  p_.File("docs/.keep", "");
  std::filesystem::create_directory_symlink(".git/hooks", p_.Root + "/docs/hooks");
  struct Case {
    std::string Settings, Dir, Written;
  } cases[] = {
      {"    - {file: .git/src.json, path: src}\n", "", ".git/src.json"},
      {"    - {file: docs/hooks/src.json, path: src}\n", "", "docs/hooks/src.json"},
      {"    []\n", "docs/hooks", "docs/hooks/src.json"},
  };
  // Each case rewrites the settings and builds its own catalog over src only. The refusal must
  // name the file with "leads into", and neither place under .git may have gained a file.
  for (const auto& c : cases) {
    p_.Shared("common:\n  propath: [src]\n  classDocumentation:\n" + c.Settings);
    config::Model model = p_.Load();
    auto env = model.Resolve("");
    ASSERT_TRUE(env.ok()) << env.error().message();
    classes::Options o;
    o.Root = p_.Root;
    o.Propath = {p_.Root + "/src"};
    classes::Catalog cat = classes::Load(o);
    // Called directly because the call must fail, and Run would flag the failure.
    auto r = Refresh(p_.Root, model, *env, cat, {}, c.Dir, false, false);
    ASSERT_FALSE(r.ok()) << c.Written;
    EXPECT_TRUE(r.error().message().starts_with(c.Written + " leads into ")) << r.error().message();
    EXPECT_FALSE(platform::Stat(p_.Root + "/.git/src.json").value().Exists);
    EXPECT_FALSE(platform::Stat(p_.Root + "/.git/hooks/src.json").value().Exists);
  }
}

// A folder's documentation goes only to a .json file that is no configuration file, wherever its
// links lead, and replaces only class documentation: any other target fails the folder's entry
// and stays byte for byte as it was, in a trusted project too.
TEST_F(RefreshTest, OnlyClassDocumentationIsReplaced) {
  // The cases are: a target not ending in .json, project configuration files (directly or through
  // a link), existing JSON that isn't a class list, something unreadable, and a dir inside .vexo.
  // Each is refused with the file left as it was. Only an existing "[]" file or a new file is
  // written.
  Class("src/pkg/Foo.cls", "pkg.Foo");
  const std::string source = "CLASS pkg.Foo:\nEND CLASS.\n";
  p_.File(".vexo/config.yaml", "common: {}\n");
  p_.File(".vexo/docs.json", "[]\n");
  p_.OEProject("{}\n");
  p_.File("docs/data.json", "{\"key\": 1}\n");
  p_.File("docs/rows.json", "[1, 2]\n");
  p_.File("docs/notes.json", "not json\n");
  p_.File("docs/dir.json/.keep", "");
  p_.File("docs/old.json", "[]\n");
  // Refusals name the fully resolved link target, so the expectations are built on the root's real
  // path.
  const std::string real_root = platform::RealPath(p_.Root).value();
  std::filesystem::create_symlink("../src/pkg/Foo.cls", p_.Root + "/docs/source.json");
  std::filesystem::create_symlink("../.vexo/docs.json", p_.Root + "/docs/config.json");
  struct Case {
    std::string File, Dir;
    std::string Why;  // the start of the refusal after "not written: "; empty: written
    std::string Before;
  } cases[] = {
      {"src/pkg/Foo.cls", "", "a class documentation file ends in .json", source},
      {".vexo/config.yaml", "", "a class documentation file ends in .json", "common: {}\n"},
      {".vexo/docs.json", "", "a configuration file of the project", "[]\n"},
      {"openedge-project.json", "", "a configuration file of the project", "{}\n"},
      {"docs/source.json", "", "it leads to " + real_root + "/src/pkg/Foo.cls, and a class",
       source},
      {"docs/config.json", "", "it leads to " + real_root + "/.vexo/docs.json, and a config",
       "[]\n"},
      {"docs/data.json", "", "it exists and doesn't hold class documentation", "{\"key\": 1}\n"},
      {"docs/rows.json", "", "it exists and doesn't hold class documentation", "[1, 2]\n"},
      {"docs/notes.json", "", "it exists and doesn't hold class documentation", "not json\n"},
      {"docs/dir.json", "", "it can't be read to check that it holds class documentation", ""},
      {".vexo/src.json", ".vexo", "a configuration file of the project", ""},
      {"docs/old.json", "", "", "[]\n"},
      {"docs/new.json", "", "", ""},
  };
  // Both passes run the same cases, and the second runs after trusting the project, so trust
  // changes no outcome.
  for (bool trusted : {false, true}) {
    if (trusted) p_.Trust();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.File + (trusted ? " (trusted)" : ""));
      p_.Shared("common:\n  propath: [src]\n  classDocumentation:\n" +
                (c.Dir.empty() ? "    - {file: " + c.File + ", path: src}\n" : "    []\n"));
      std::string path = p_.Root + "/" + c.File;
      // Writable cases reset their file first: the previous pass wrote documentation into it.
      if (c.Why.empty()) {
        std::filesystem::remove(path);
        if (!c.Before.empty()) p_.File(c.File, c.Before);
      }
      Result r = Run(false, false, c.Dir);
      auto after = platform::ReadFile(path);
      if (c.Why.empty()) {
        EXPECT_EQ(Files(r), std::vector<std::string>{c.File + " <- src 1 written"});
        ASSERT_TRUE(after.ok());
        EXPECT_NE(after->find("\"className\": \"pkg.Foo\""), std::string::npos) << *after;
        continue;
      }
      // A refused target yields no file, one skipped entry for folder "src", and the note about
      // folders left without documentation.
      EXPECT_THAT(Files(r), ::testing::IsEmpty());
      ASSERT_EQ(r.Skipped.size(), 1u);
      EXPECT_EQ(r.Skipped[0].File, c.File);
      EXPECT_EQ(r.Skipped[0].Path, "src");
      EXPECT_THAT(r.Skipped[0].Reason, ::testing::StartsWith("not written: " + c.Why));
      EXPECT_EQ(r.Note,
                "1 folder(s) got no documentation: their file may not receive it (see 'skipped').");
      // A target that didn't exist must still not exist; any other must read exactly as before.
      if (c.Before.empty()) {
        EXPECT_FALSE(platform::FileExists(path));
      } else {
        ASSERT_TRUE(after.ok());
        EXPECT_EQ(*after, c.Before);
      }
    }
  }
}

// The buildPath has a "source" entry at 0 and a "propath" entry at 1 for the same folder; the key
// is reported for index 1.
TEST_F(RefreshTest, BuildPathKeysAreAddedOnRequest) {
  p_.OEProject(
      R"({"buildPath": [{"type": "source", "path": "src"}, {"type": "propath", "path": "src"}]})");
  Class("src/a/Thing.cls", "a.Thing");
  Result dry = Run(true, true);
  ASSERT_EQ(dry.Keys.size(), 1u);
  EXPECT_EQ(dry.Keys[0].BuildPathIndex, 1);
  EXPECT_EQ(dry.Keys[0].Reason, "not added: dry run");
  // Without addKeys the reason says so; with addKeys and no dry run the key is written into
  // openedge-project.json.
  EXPECT_EQ(Run(false).Keys[0].Reason, "not added: pass addKeys to add it");
  Result added = Run(true);
  ASSERT_EQ(added.Keys.size(), 1u);
  EXPECT_TRUE(added.Keys[0].Added) << added.Keys[0].Reason;
  auto text = platform::ReadFile(p_.Root + "/openedge-project.json");
  EXPECT_NE(text->find("\"documentation\": \"doc/src.json\""), std::string::npos) << *text;
}

// Sixty properties of an unknown type: the list keeps 50 issues while the count keeps all 60. With
// no builtin predicate, the note says the ABL reference isn't available.
TEST_F(RefreshTest, TypeIssuesAreCappedAndCounted) {
  p_.Shared("common: {propath: [src]}\n");
  std::string body;
  for (int i = 0; i < 60; ++i)
    body += " DEFINE PUBLIC PROPERTY P" + std::to_string(i) + " AS Nope GET.\n";
  Class("src/Many.cls", "Many", body);
  Result r = Run();
  EXPECT_EQ(r.TypeIssues.size(), 50u);
  EXPECT_EQ(r.TypeIssueCount, 60);
  EXPECT_TRUE(r.Note.find("60 type(s) couldn't be qualified (see 'typeIssues'). The ABL reference "
                          "isn't available") != std::string::npos)
      << r.Note;
}

}  // namespace
}  // namespace vexo::classdoc
