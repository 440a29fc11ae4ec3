/*
 * Tests the class catalog against a scratch tree: a project with two PROPATH folders inside it, a
 * third PROPATH folder outside it that TextRoots adds, a separate include folder and two
 * documentation files, one of them broken. Most tests build a catalog with Load; the path test
 * uses the bare constructor, which answers path questions alone. The tests check the order in
 * which classes are added, look-ups by full and short names, on-demand parsing against a full
 * load, and that nothing outside TextRoots is read. They also cover the process-wide caches of
 * parsed files and OpenEdge descriptions, library failures, and how paths are shown and resolved.
 */
#include "internal/classes/catalog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/platform/contain.h"
#include "internal/platform/testkit.h"

namespace vexo::classes {
namespace {

// Gives the smallest class text the parser accepts, e.g. "a.Customer" becomes "CLASS
// a.Customer:\nEND CLASS.\n".
std::string ClassText(std::string_view name, std::string_view body = "") {
  return "CLASS " + std::string(name) + ":\n" + std::string(body) + "END CLASS.\n";
}

class CatalogTest : public ::testing::Test {
 protected:
  // The files make precedence observable: a.Customer lies in both src and src2, so the first
  // PROPATH folder must win; x.Hidden sits under .git and is absent from the loaded list;
  // Broken.cls and broken.json each yield one problem; classes.json repeats a.Customer beside the
  // new d.Documented.
  CatalogTest() {
    dir_.Write("proj/src/a/Customer.cls", ClassText("a.Customer"));
    dir_.Write("proj/src/b/Customer.cls", ClassText("b.Customer"));
    dir_.Write("proj/src2/a/Customer.cls", ClassText("a.Customer", "DEFINE VARIABLE x AS INT.\n"));
    dir_.Write("proj/src/.git/x/Hidden.cls", ClassText("x.Hidden"));
    dir_.Write("proj/src/bad/Broken.cls", "no class here");
    dir_.Write("proj/src/a/Inc.cls", ClassText("a.Inc", "{shared.i}\n"));
    // shared.i lies beside src rather than in a.Inc's folder, and declares one PUBLIC variable, so
    // a.Inc gets exactly one member from it.
    dir_.Write("proj/inc/shared.i", "DEFINE PUBLIC VARIABLE fromShared AS INTEGER.\n");
    // Reached only through the third PROPATH entry, which is outside the project.
    dir_.Write("ext/e/External.cls", ClassText("e.External"));
    dir_.Write("ext/Loose.cls", ClassText("Loose"));
    dir_.Write("ext/ext.i", "DEFINE VARIABLE y AS INT.");
    dir_.Write("proj/doc/classes.json",
               R"([{"className": "a.Customer"}, {"className": "d.Documented"}])");
    dir_.Write("proj/doc/broken.json", "{");
  }

  // PROPATH order is src, src2, ext; ReflectKey includes the scratch folder, so OpenEdge
  // descriptions cached for one fixture are not shared with another scratch folder.
  Options Opts() {
    Options o;
    o.Root = dir_.At("proj");
    o.Propath = {dir_.At("proj/src"), dir_.At("proj/src2"), dir_.At("ext")};
    // ext lies outside the project: its text is read as the user's own configuration adds it.
    o.TextRoots = {dir_.At("proj"), dir_.At("ext")};
    o.Docs = {dir_.At("proj/doc/classes.json"), dir_.At("proj/doc/broken.json")};
    o.ReflectKey = dir_.path() + "|test";
    return o;
  }

  // Name=Source:File in one string lets one comparison check order, origin and display path;
  // documentation classes have an empty File.
  std::vector<std::string> Sources(const Catalog& c) {
    std::vector<std::string> out;
    for (const auto& cls : c.Classes())
      out.push_back(cls->Name + "=" + cls->Source + ":" + cls->File);
    return out;
  }

  platform::testkit::ScratchDir dir_;
};

TEST_F(CatalogTest, LoadsProjectClassesThenDocumentedOnes) {
  Catalog c = Load(Opts());
  // Project classes come in walk order and documentation classes after them; src2's a.Customer and
  // the documented a.Customer are dropped as already known.
  EXPECT_EQ(Sources(c), (std::vector<std::string>{
                            "a.Customer=source:src/a/Customer.cls", "a.Inc=source:src/a/Inc.cls",
                            "b.Customer=source:src/b/Customer.cls", "d.Documented=jsondoc:"}));
  EXPECT_EQ(c.Count(), 4u);
  ASSERT_EQ(c.Problems().size(), 2u);
  EXPECT_EQ(c.Problems()[0], "src/bad/Broken.cls: no CLASS, INTERFACE or ENUM statement");
  EXPECT_TRUE(c.Problems()[1].starts_with("doc/broken.json: ")) << c.Problems()[1];
  // The include file is found in a sibling folder of a folder above the class.
  auto inc = c.Find("a.Inc");
  ASSERT_TRUE(inc.ok());
  ASSERT_EQ((*inc)->Members.size(), 1u);
  EXPECT_EQ((*inc)->Members[0].File, "inc/shared.i");
}

// A project may hold thousands of class files: the walk over them ends with the call.
TEST_F(CatalogTest, LoadingStopsWhenTheContextEnds) {
  Options o = Opts();
  // Without documentation files, the count reflects the walk alone, which a cancelled context
  // stops before any file.
  o.Docs.clear();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  o.Ctx = ctx;
  cancel();
  Catalog c = Load(o);
  EXPECT_EQ(c.Count(), 0u);
  EXPECT_TRUE(c.Problems().empty());
}

TEST_F(CatalogTest, FindByNameShortNameAndPropath) {
  Catalog c = Load(Opts());
  auto ambiguous = c.Find("Customer");
  ASSERT_FALSE(ambiguous.ok());
  EXPECT_EQ(ambiguous.error().message(), "\"Customer\" names 2 classes: a.Customer, b.Customer");
  // Find trims spaces and ignores case, returning the very object held in Classes; Lookup does no
  // trimming.
  EXPECT_EQ((*c.Find("  a.customer ")).get(), c.Classes()[0].get());
  EXPECT_EQ(c.Lookup(" a.Customer"), nullptr);
  auto external = c.Find("e.External");
  ASSERT_TRUE(external.ok());
  EXPECT_EQ((*external)->File, dir_.At("ext/e/External.cls"));
  EXPECT_NE(c.Lookup("e.External"), nullptr);
  // Classes found through the outside PROPATH folder are not added to Classes: the count stays 4.
  EXPECT_EQ(c.Count(), 4u);
  ASSERT_TRUE(c.Find("Loose").ok());
  EXPECT_TRUE(c.IncludeFile("ext.i").Found);
  auto missing = c.Find("x.Unknown");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "x.Unknown: class not found");
  EXPECT_TRUE(missing.error().Is(base::ErrClassNotFound()));
  EXPECT_TRUE(c.Find("Nothing").error().Is(base::ErrClassNotFound()));
}

// Describing through a catalog that parses class files as look-ups need them gives what a full
// load gives, found or not, and parses no class file that can't declare the names it needs.
TEST_F(CatalogTest, OnDemandDescribesAsAFullLoad) {
  // Child names its parent through USING a.*, so an inherited description needs a.Customer.
  dir_.Write("proj/src/c/Child.cls", "USING a.*.\n" + ClassText("c.Child INHERITS Customer"));
  dir_.Write("proj/src/Other.cls", ClassText("Other"));
  auto shown = [](Catalog& c, const std::string& name) {
    auto d = c.Describe(name, "", {}, true);
    if (d.ok()) return base::json::Dump(base::json::Encode(*d));
    return d.error().message() + "\n" + c.NotFound(name, d.error()).message();
  };
  // Qualified, short, case-changed, documented, outside, include-bearing, unknown, misspelled and
  // broken names; each compares fresh catalogs, NotFound's text included.
  for (const char* name :
       {"c.Child", "Child", "a.Customer", "Customer", "B.customer", "d.Documented", "Documented",
        "Loose", "e.External", "a.Inc", "x.Unknown", "Custmer", "bad.Broken"}) {
    Catalog full = Load(Opts());
    Options o = Opts();
    o.OnDemand = true;
    Catalog on_demand = Load(o);
    EXPECT_EQ(shown(on_demand, name), shown(full, name)) << name;
  }
  Options o = Opts();
  o.OnDemand = true;
  Catalog c = Load(o);
  ASSERT_TRUE(c.Describe("c.Child", "", {}, true).ok());
  // Only Child and both Customer files are parsed: the files wait under the lower-cased last part
  // of their name, so "customer" brings in a and b together; Other.cls and the rest stay unparsed.
  EXPECT_EQ(Sources(c), (std::vector<std::string>{"c.Child=source:src/c/Child.cls",
                                                  "a.Customer=source:src/a/Customer.cls",
                                                  "b.Customer=source:src/b/Customer.cls"}));
}

// A PROPATH folder outside the project that the user's configuration doesn't add (one the
// project's own files name) leads to no class and no include: their text would reach answers.
// It isn't even looked in, so every answer is the same whether a file lies there or not; an
// include named by its absolute path outside is said not to be read, whether it is there or not.
TEST_F(CatalogTest, NothingIsReadOutsideTheTextRoots) {
  // One include is reached by an absolute path outside the project, the other by climbing out of
  // it with a relative path.
  dir_.Write("proj/src/a/Abs.cls", ClassText("a.Abs", "{" + dir_.At("ext/ext.i") + "}\n"));
  dir_.Write("proj/src/a/Up.cls", ClassText("a.Up", "{../../../ext/ext.i}\n"));
  const std::string withheld =
      "include file " + dir_.At("ext/ext.i") + " not read: text of " + dir_.At("ext/ext.i") +
      " withheld: it lies outside the project, the OpenEdge installation and the folders set by "
      "the user configuration file or the files of a trusted project; REMEDY";
  Options o = Opts();
  // ext stays on PROPATH but is no longer a text root.
  o.TextRoots = {dir_.At("proj")};
  o.Remedy = "REMEDY";
  o.NoOpenEdge = "the project isn't trusted, so VE-XO starts no OpenEdge session for it: REMEDY";
  // The second round deletes ext; every answer must match the first round, so no answer shows
  // whether the outside files exist.
  for (bool there : {true, false}) {
    SCOPED_TRACE(there ? "the outside files are there" : "they aren't");
    if (!there) std::filesystem::remove_all(dir_.At("ext"));
    Catalog c = Load(o);
    auto external = c.Find("e.External");
    ASSERT_FALSE(external.ok());
    EXPECT_TRUE(external.error().Is(base::ErrClassNotFound()));
    EXPECT_EQ(c.NotFound("e.External", external.error()).message(),
              "e.External: class not found: not in the project's source, the PROPATH folders "
              "VE-XO reads or its class documentation, and not described by OpenEdge, which "
              "describes built-in classes: the project isn't trusted, so VE-XO starts no OpenEdge "
              "session for it: REMEDY");
    EXPECT_EQ(c.Lookup("e.External"), nullptr);
    EXPECT_TRUE(c.Resolve("Loose.cls").empty());
    EXPECT_FALSE(c.IncludeFile("ext.i").Found);
    for (const char* name : {"a.Abs", "a.Up"}) {
      auto cls = c.Find(name);
      ASSERT_TRUE(cls.ok()) << name << ": " << cls.error().message();
      EXPECT_TRUE((*cls)->Members.empty()) << name << ": the outside include was read";
    }
    EXPECT_EQ(c.Withheld(), std::vector<std::string>{withheld});
  }
}

// Reflect counts its calls and fails until `fail` is cleared.
TEST_F(CatalogTest, ReflectionIsCachedPerEnvironmentUnlessItFails) {
  int calls = 0;
  bool fail = true;
  Options o = Opts();
  o.Reflect = [&](const std::string& name) -> base::Result<std::string> {
    ++calls;
    if (fail) return base::Error::New("no OpenEdge");
    if (name == "p.Bad") return std::string(R"({"name": "p.Bad", "error": "not loadable"})");
    return std::string(R"({"name": "p.Object", "methods": [{"name": "ToString",
        "access": "Public", "returnType": "Character"}]})");
  };
  Catalog c = Load(o);
  auto first = c.Find("p.Object");
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message(),
            "p.Object: class not found (describing it through OpenEdge failed: no OpenEdge)");
  EXPECT_TRUE(first.error().Is(base::ErrClassNotFound()));
  fail = false;
  // A failed description is not cached: this Find calls OpenEdge again (calls becomes 2).
  auto second = c.Find("p.Object");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ((*second)->Source, "reflection");
  // A new catalog with the same ReflectKey reuses the cached description for any case of the name:
  // calls stays 2.
  Catalog again = Load(o);
  EXPECT_TRUE(again.Find("P.OBJECT").ok());
  EXPECT_EQ(calls, 2);
  auto bad = c.Find("p.Bad");
  EXPECT_EQ(bad.error().message(), "class not found (OpenEdge reports p.Bad: not loadable)");
  // OpenEdge's reported error is kept: the repeated Find makes no call, so calls stays 3.
  EXPECT_FALSE(c.Find("p.Bad").ok());
  EXPECT_EQ(calls, 3);
  // An unqualified name is not described through OpenEdge, so its error carries no OpenEdge note.
  EXPECT_EQ(c.Find("Object").error().message(), "Object: class not found");
}

TEST_F(CatalogTest, QualifyThroughImports) {
  dir_.Write("proj/src/Progress/Lang/Thing.cls", ClassText("Progress.Lang.Thing"));
  Catalog c = Load(Opts());
  // A full import matches the base name before the generic arguments; a package import qualifies
  // only a class the catalog can find (Thing, or External through PROPATH), not Object; a
  // qualified name is kept.
  EXPECT_EQ(c.Qualify("List<Customer>", {"a.b.List"}), "a.b.List<Customer>");
  EXPECT_EQ(c.Qualify("Object", {"Progress.Lang."}), "Object");
  EXPECT_EQ(c.Qualify("Thing", {"Progress.Lang."}), "Progress.Lang.Thing");
  EXPECT_EQ(c.Qualify("External", {"e."}), "e.External");
  EXPECT_EQ(c.Qualify("x.Y", {"a.b.Y"}), "x.Y");
}

TEST_F(CatalogTest, ParseCacheFollowsModificationTimeAndSize) {
  std::string path = dir_.At("proj/src/bad/Broken.cls");
  auto mtime = std::filesystem::last_write_time(path);
  Catalog first = Load(Opts());
  ASSERT_EQ(first.Problems().size(), 2u);
  // Same size, same time: the cached failure stands.
  dir_.Write("proj/src/bad/Broken.cls", "CLASS bad.Br:");
  std::filesystem::last_write_time(path, mtime);
  EXPECT_EQ(Load(Opts()).Problems().size(), 2u);
  // A different size makes Load parse the file again, which now declares bad.Broken.
  dir_.Write("proj/src/bad/Broken.cls", ClassText("bad.Broken"));
  Catalog fixed = Load(Opts());
  EXPECT_EQ(fixed.Problems().size(), 1u);
  EXPECT_NE(fixed.Known("bad.Broken"), nullptr);
}

TEST_F(CatalogTest, LibraryFailuresAreProblems) {
  Options o = Opts();
  o.Library = []() -> base::Result<LibrarySource> { return base::Error::New("no version"); };
  Catalog c = Load(o);
  // An unqualified miss tries the library; its failure becomes the last problem.
  EXPECT_FALSE(c.Find("Nothing").ok());
  EXPECT_EQ(c.Problems().back(), "no version");
  size_t n = c.Problems().size();
  // The library is tried once per catalog: a second miss adds no problem.
  EXPECT_FALSE(c.Find("Other").ok());
  EXPECT_EQ(c.Problems().size(), n);
}

TEST_F(CatalogTest, PathsAsResultsShowThem) {
  // The bare constructor loads no class but answers path questions.
  Catalog c(Opts());
  EXPECT_EQ(c.Display(dir_.At("proj/src/a/Customer.cls")), "src/a/Customer.cls");
  EXPECT_EQ(c.Display(dir_.At("ext/x.p")), dir_.At("ext/x.p"));
  EXPECT_EQ(c.RunName(dir_.At("proj/src/a/run.p")), "a/run.p");
  // A file under no PROPATH folder has no RUN name.
  EXPECT_EQ(c.RunName(dir_.At("proj/other/run.p")), "");
  EXPECT_EQ(c.Resolve("a/Customer.cls"), dir_.At("proj/src/a/Customer.cls"));
  // Backslashes act as separators, while a drive path resolves to nothing.
  EXPECT_EQ(c.Resolve("a\\Customer.cls"), dir_.At("proj/src/a/Customer.cls"));
  EXPECT_EQ(c.Resolve("C:\\x.cls"), "");
  // A name that a define gives with its quotes.
  EXPECT_EQ(c.Resolve("\"a/Customer.cls\""), dir_.At("proj/src/a/Customer.cls"));
  EXPECT_EQ(c.Resolve("'a/Customer.cls'"), dir_.At("proj/src/a/Customer.cls"));
  // Only matching enclosing quotes are removed; an unmatched one leaves a name that resolves to
  // nothing.
  EXPECT_EQ(c.Resolve("\"a/Customer.cls"), "");
}

}  // namespace
}  // namespace vexo::classes
