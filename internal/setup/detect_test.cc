/*
 * Tests detection against scratch project trees: ClassRoot's package-to-folder matching, Scan's
 * roots, schemas, parameter files and limit, Detect's merging of .propath, test roots and
 * parameter files, and the default test counter. Each Tree puts the project in "proj" inside a
 * scratch folder, so links can point to the sibling folder "elsewhere" and back. Detect gets a
 * stub counter that records each folder it is asked about.
 */
#include "internal/setup/detect.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/platform/testkit.h"

namespace vexo::setup {
namespace {

struct Tree {
  platform::testkit::ScratchDir Dir;
  std::string Root = Dir.At("proj");
  // The .keep file makes proj exist before any other write; it also counts toward Scan's file
  // limit.
  Tree() { Dir.Write("proj/.keep", ""); }
  void Write(const std::string& rel, const std::string& text = "") {
    Dir.Write("proj/" + rel, text);
  }
};

// In the Item case, the commented-out CLASS is blanked, so the Interface line is the one matched,
// and the folders differ from the package only in case.
TEST(ClassRootTest, PackageAgainstFolders) {
  Tree t;
  struct Case {
    std::string Rel, Text, Want;
    bool OK;
  } cases[] = {
      {"src/com/acme/Order.cls", "CLASS com.acme.Order:", "src", true},
      {"Order.cls", "class Order inherits Base:", ".", true},
      {"src/Order.cls", "CLASS com.acme.Order:", "", false},
      {"a/b/COM/Acme/Item.cls", "/* CLASS wrong.Name: */\n  Interface com.acme.Item:", "a/b", true},
      {"src/x/Thing.cls", "/* no type here */ DEFINE VARIABLE x AS INT.", "", false},
      {"src/x/Enum.cls", "  ENUM x.Colour:", "src", true},  // the type's own name isn't compared
      // A "/*" in a string or a line comment opens no comment.
      {"src/q/Quoted.cls", "&GLOBAL-DEFINE OPEN \"/*\"\nCLASS q.Quoted:", "src", true},
      {"src/q/Slashed.cls", "// a /* here opens nothing\nCLASS q.Slashed:", "src", true},
  };
  // All cases share one tree; each writes its file just before asking.
  for (const auto& c : cases) {
    t.Write(c.Rel, c.Text);
    auto [root, ok] = ClassRoot(t.Root, c.Rel);
    EXPECT_EQ(ok, c.OK) << c.Rel;
    EXPECT_EQ(root, c.Want) << c.Rel;
  }
  // A file that doesn't exist gives false rather than an error.
  EXPECT_FALSE(ClassRoot(t.Root, "none.cls").second);
}

TEST(ScanTest, SourceRootsFromClassesAndProcedures) {
  Tree t;
  t.Write("src/com/acme/Order.cls", "CLASS com.acme.Order: END.");
  t.Write("src/util/run.p");
  t.Write("tools/build.w");
  t.Write("lib/wrong/Thing.cls", "CLASS other.Thing: END.");
  t.Write("lib/helper.p");
  t.Write("Build/gen.p");
  t.Write(".git/hooks/x.p");
  t.Write("node_modules/y.p");
  // lib comes from helper.p, because lib/wrong/Thing.cls declares other.Thing and fails the
  // package check; Build, .git and node_modules are all skipped.
  auto s = Scan(t.Root);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->SourceRoots, (std::vector<std::string>{"lib", "src", "tools"}));

  // No root nests in another, so no separate PROPATH is needed.
  EXPECT_TRUE(s->Propath.empty());

  // A procedure in the root absorbs every other root; the class roots among them stay on the
  // PROPATH after it, as their classes are named from there.
  t.Write("main.p");
  t.Write("modules/billing/acme/Invoice.cls", "CLASS acme.Invoice: END.");
  s = Scan(t.Root);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->SourceRoots, std::vector<std::string>{"."});
  // Under ".", lib and tools are procedure roots and are dropped; modules/billing and src are
  // class roots and follow "." in sorted order.
  EXPECT_EQ(s->Propath, (std::vector<std::string>{".", "modules/billing", "src"}));
}

TEST(ScanTest, SchemasParameterFilesAndLimit) {
  Tree t;
  t.Write("db/sports.df");
  t.Write("schema/SPORTS.df");
  t.Write("schema/hr.DF");
  t.Write("conf/app.pf");
  t.Write("a.pf");
  // db/ is walked before schema/, so db/sports.df is kept over SPORTS.df.
  auto s = Scan(t.Root);
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(s->Databases.size(), 2u);
  EXPECT_EQ(s->Databases[0].Name, "sports");
  EXPECT_EQ(s->Databases[0].SchemaFile, "db/sports.df");
  EXPECT_EQ(s->Databases[1].Name, "hr");
  EXPECT_EQ(s->PfFiles, (std::vector<std::string>{"a.pf", "conf/app.pf"}));
  EXPECT_TRUE(s->Notes.empty());

  // With a limit of 3 files (.keep, a.pf, conf/app.pf), the fourth stops the walk unexamined.
  auto limited = Scan(t.Root, 3);
  ASSERT_TRUE(limited.ok());
  EXPECT_EQ(limited->Notes, std::vector<std::string>{
                                "the project has too many files to scan them all: set sourceRoots "
                                "in the configuration"});
  // The .df files lie past the stop, so none is found; the result is still ok.
  EXPECT_TRUE(limited->Databases.empty());
  EXPECT_EQ(limited->PfFiles.size(), 2u);
}

// The stub reports one test for a folder ending in "/test" and none for any other folder.
TestCounter Counter(std::vector<std::string>* asked) {
  return [asked](const std::string& folder, bool) -> base::Result<size_t> {
    asked->push_back(folder);
    return folder.size() >= 5 && folder.substr(folder.size() - 5) == "/test" ? size_t{1}
                                                                             : size_t{0};
  };
}

// An untrusted project's linked files count only where they lead to its own files, told without
// looking past it; once trusted, they count as any file, as the links lead, and its .propath is
// read where its link leads.
TEST(DetectTest, LinksOutOfTheProjectAreFollowedOnlyOnceTrusted) {
  Tree t;
  t.Dir.Write("elsewhere/secret.df", "");
  t.Dir.Write("elsewhere/app.pf", "-db secret\n");
  t.Dir.Write("elsewhere/pkg/Hidden.cls", "class pkg.Hidden: end class.\n");
  t.Dir.Write("elsewhere/lib/pkg/Shown.cls", "class pkg.Shown: end class.\n");
  t.Dir.Write("elsewhere/propath.xml",
              "<propathentries><propathentry kind=\"src\" path=\"/\"/></propathentries>");
  t.Write("db/sports.df");
  t.Write("src/a.p");
  struct Link {
    const char* At;
    std::string To;
  } links[] = {
      {"secret.df", t.Dir.At("elsewhere/secret.df")},
      {"app.pf", t.Dir.At("elsewhere/app.pf")},
      {"src/Hidden.cls", t.Dir.At("elsewhere/pkg/Hidden.cls")},
      {".propath", t.Dir.At("elsewhere/propath.xml")},
      {"hr.df", t.Root + "/db/sports.df"},  // a link inside the project is followed
      {"lib/pkg/Shown.cls", t.Dir.At("elsewhere/lib/pkg/Shown.cls")},
      // A link that leaves the project and comes back.
      {"tools/back.p", t.Dir.path() + "/elsewhere/../proj/src/a.p"},
  };
  for (const auto& l : links) {
    // Parent folders are created first, since several link locations lie in folders that hold no
    // files yet.
    std::filesystem::create_directories(std::filesystem::path(t.Root + "/" + l.At).parent_path());
    std::filesystem::create_symlink(l.To, t.Root + "/" + l.At);
  }

  std::vector<std::string> asked;
  auto d = Detect(t.Root, "", false, Counter(&asked));
  ASSERT_TRUE(d.ok()) << d.error().message();
  ASSERT_EQ(d->Databases.size(), 2u);
  EXPECT_EQ(d->Databases[0].SchemaFile, "db/sports.df");
  EXPECT_EQ(d->Databases[1].SchemaFile, "hr.df");
  // In the untrusted run, app.pf, secret.df and the .propath link lead out of the project and are
  // ignored, while hr.df links inside and counts.
  EXPECT_TRUE(d->PfFiles.empty());
  EXPECT_TRUE(d->From.empty());
  // back.p's link leaves the project before returning, so tools is not a root here, and the
  // Hidden.cls and Shown.cls links aren't followed.
  EXPECT_EQ(d->SourceRoots, std::vector<std::string>{"src"});

  auto trusted = Detect(t.Root, "", true, Counter(&asked));
  ASSERT_TRUE(trusted.ok()) << trusted.error().message();
  std::vector<std::string> schemas;
  for (const auto& db : trusted->Databases) schemas.push_back(db.Name + " " + db.SchemaFile);
  EXPECT_EQ(schemas,
            (std::vector<std::string>{"sports db/sports.df", "hr hr.df", "secret secret.df"}));
  EXPECT_EQ(trusted->PfFiles, std::vector<std::string>{"app.pf"});
  EXPECT_EQ(trusted->From, std::vector<std::string>{".propath"});
  // The .propath's target lists "/", which replaces the scanned roots; being absolute, it is not
  // asked about tests.
  EXPECT_EQ(trusted->SourceRoots, std::vector<std::string>{"/"});
  auto scanned = Scan(t.Root, kScanFileLimit, true);
  ASSERT_TRUE(scanned.ok()) << scanned.error().message();
  // The trusted scan alone finds lib from Shown.cls's package, src from a.p and tools from back.p;
  // Hidden.cls declares pkg.Hidden directly under src and gives no class root.
  EXPECT_EQ(scanned->SourceRoots, (std::vector<std::string>{"lib", "src", "tools"}));
}

TEST(DetectTest, ParameterFileDatabasesComeFirstWithTheirSchemas) {
  Tree t;
  t.Write("src/a.p");
  t.Write("test/unit/t.p");
  t.Write("db/sports.df");
  t.Write("db/extra.df");
  t.Write("app.pf", "-db sports -H h -S 1 -P pw\n-db hr -S 2\n-cpinternal 1252 -inp 1\n");
  std::vector<std::string> asked;
  auto d = Detect(t.Root, "", false, Counter(&asked));
  ASSERT_TRUE(d.ok()) << d.error().message();
  // test/unit/t.p makes test a source root through its top folder.
  EXPECT_EQ(d->SourceRoots, (std::vector<std::string>{"src", "test"}));
  // Only test ends in "/test", so only it is a test root.
  EXPECT_EQ(d->TestRoots, std::vector<std::string>{"test"});
  ASSERT_EQ(d->Databases.size(), 3u);
  EXPECT_EQ(d->Databases[0].Name, "sports");
  EXPECT_EQ(d->Databases[0].Connect, "-db sports -H h -S 1 -P ${env:VEXO_DB_SPORTS_PASSWORD}");
  EXPECT_EQ(d->Databases[0].SchemaFile, "db/sports.df");
  EXPECT_EQ(d->Databases[1].Name, "hr");
  EXPECT_EQ(d->Databases[1].SchemaFile, "");
  // extra.df matches no -db, so it follows the parameter file's databases; hr has no .df and keeps
  // an empty schema file.
  EXPECT_EQ(d->Databases[2].Name, "extra");
  EXPECT_EQ(d->Charset, "1252");
  EXPECT_EQ(d->StartupParameters, "-inp 1");
  EXPECT_EQ(d->From, std::vector<std::string>{"app.pf"});
  EXPECT_EQ(d->PasswordVariables, std::vector<std::string>{"VEXO_DB_SPORTS_PASSWORD"});
  // The plain password must not appear anywhere in the JSON encoding.
  EXPECT_EQ(base::json::Dump(base::json::Encode(*d)).find("pw\""), std::string::npos);
}

TEST(DetectTest, PropathReplacesScannedRootsAndCandidatesAreListed) {
  Tree t;
  t.Write("src/a.p");
  t.Write(".propath", R"(<x><propathentry kind="lib" path="lib"/></x>)");
  t.Write("one.pf", "-db a\n");
  t.Write("two.pf", "-db b\n");
  std::vector<std::string> asked;
  auto d = Detect(t.Root, "", false, Counter(&asked));
  ASSERT_TRUE(d.ok());
  // The .propath lists only a lib entry, so Propath is set and the scanned src root is dropped.
  EXPECT_TRUE(d->SourceRoots.empty());
  EXPECT_EQ(d->Propath, std::vector<std::string>{"lib"});
  EXPECT_EQ(d->From, std::vector<std::string>{".propath"});
  // Two .pf files with none named: both are listed as candidates, and none is read.
  EXPECT_EQ(d->ParameterFiles, (std::vector<std::string>{"one.pf", "two.pf"}));
  EXPECT_TRUE(d->Databases.empty());
  // No source roots remain, so the counter is never called.
  EXPECT_TRUE(asked.empty());

  auto chosen = Detect(t.Root, "two.pf", false, Counter(&asked));
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen->From, (std::vector<std::string>{".propath", "two.pf"}));
  ASSERT_EQ(chosen->Databases.size(), 1u);
  EXPECT_EQ(chosen->Databases[0].Name, "b");

  // A malformed .propath becomes a note beginning ".propath: ", and the scanned roots stay in
  // place.
  t.Write(".propath", "<broken");
  auto noted = Detect(t.Root, "one.pf", false, Counter(&asked));
  ASSERT_TRUE(noted.ok());
  EXPECT_EQ(noted->SourceRoots, std::vector<std::string>{"src"});
  ASSERT_EQ(noted->Notes.size(), 1u);
  EXPECT_EQ(noted->Notes[0].rfind(".propath: ", 0), 0u);

  // A named parameter file absent from the project is an error, not a note.
  auto missing = Detect(t.Root, "three.pf", false, Counter(&asked));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "parameterFile three.pf: not found in the project");
  // A file including itself fails to read, and Detect prefixes that error with the file's name.
  t.Write("deep.pf", "-pf deep.pf\n");
  auto looping = Detect(t.Root, "deep.pf", false, Counter(&asked));
  ASSERT_FALSE(looping.ok());
  EXPECT_EQ(looping.error().message().rfind("deep.pf: ", 0), 0u);
}

TEST(DefaultTestCounterTest, CountsTheTestFilesOfAFolder) {
  Tree t;
  t.Write("test/OrderTest.cls",
          "CLASS OrderTest:\n  @Test.\n  METHOD PUBLIC VOID Totals(): END METHOD.\nEND CLASS.");
  t.Write("test/plain.p", "MESSAGE 1.");
  // plain.p holds no @Test, so only OrderTest.cls counts.
  auto n = DefaultTestCounter()(t.Root + "/test", false);
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(*n, 1u);
  // A missing folder is an error rather than zero.
  EXPECT_FALSE(DefaultTestCounter()(t.Root + "/none", false).ok());

  // Linked test files, to one elsewhere and out of the project and back: they count where they
  // lead once the user trusts the project, and not before.
  t.Dir.Write("elsewhere/ShareTest.cls",
              "CLASS ShareTest:\n  @Test.\n  METHOD PUBLIC VOID Shares(): END METHOD.\nEND CLASS.");
  std::filesystem::create_symlink(t.Dir.At("elsewhere/ShareTest.cls"),
                                  t.Root + "/test/ShareTest.cls");
  std::filesystem::create_symlink(t.Dir.path() + "/elsewhere/../proj/test/OrderTest.cls",
                                  t.Root + "/test/BackTest.cls");
  // Untrusted, only OrderTest counts; trusted, ShareTest elsewhere and BackTest, which leaves the
  // project and comes back, count too, making 3.
  for (auto [trusted, want] : {std::pair{false, 1u}, std::pair{true, 3u}}) {
    auto linked = DefaultTestCounter()(t.Root + "/test", trusted);
    ASSERT_TRUE(linked.ok()) << linked.error().message();
    EXPECT_EQ(*linked, want) << (trusted ? "trusted" : "untrusted");
  }
}

}  // namespace
}  // namespace vexo::setup
