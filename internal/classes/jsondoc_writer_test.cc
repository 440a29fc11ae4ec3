/*
 * Tests the documentation writer by writing .cls sources into a scratch folder, loading them as a
 * catalog and parsing the single JSON document the sink receives. Checks cover signature codes,
 * type qualification through USING lists, package imports and a built-in predicate, interface
 * closure, enum methods, implicit constructors, recorded issues, and reading a written document
 * back.
 */
#include <gtest/gtest.h>

#include "internal/classes/catalog.h"
#include "internal/platform/testkit.h"

namespace vexo::classes {
namespace {

// Each test gets its own scratch folder, and sources go under its "src" folder.
class WriterTest : public ::testing::Test {
 protected:
  void Write(std::string_view rel, std::string_view text) {
    dir_.Write("src/" + std::string(rel), text);
  }
  // Writes the named classes and reads the document back as JSON.
  base::json::Value Doc(const std::vector<std::string>& names, std::vector<TypeIssue>* issues,
                        BuiltInPredicate builtin = {}) {
    // The scratch root is the catalog root and "src" its only PROPATH entry, so a.Thing is read
    // from src/a/Thing.cls.
    Options o;
    o.Root = dir_.path();
    o.Propath = {dir_.At("src")};
    Catalog c = Load(o);
    std::vector<std::shared_ptr<const Class>> classes;
    for (const auto& n : names) classes.push_back(*c.Find(n));
    std::string out;
    int writes = 0;
    // The sink keeps only the last text it gets; the writes count shows the document arrived in a
    // single call.
    auto [found, err] = c.WriteJSONDoc(
        [&](std::string_view doc) {
          ++writes;
          out = doc;
          return base::Error();
        },
        classes, builtin);
    EXPECT_FALSE(err);
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(out.ends_with("]\n"));
    if (issues) *issues = found;
    return *base::json::Parse(out);
  }
  platform::testkit::ScratchDir dir_;
};

// One class exercises most signature rules: parameter modes, an unsized extent, a generic class
// type, a buffer, a table, LIKE to a variable and to a database field, and an unresolvable CLASS
// type.
TEST_F(WriterTest, ClassMembersSignaturesAndImplicitConstructors) {
  Write("a/IBase.cls", "INTERFACE a.IBase:\nEND INTERFACE.\n");
  Write("a/IThing.cls", "USING a.*.\nINTERFACE a.IThing INHERITS IBase:\nEND INTERFACE.\n");
  Write("a/List.cls", "CLASS a.List:\nEND CLASS.\n");
  Write("a/Customer.cls", "CLASS a.Customer:\nEND CLASS.\n");
  Write("a/Thing.cls", R"(USING a.*.
/* A thing. */
CLASS a.Thing INHERITS Object IMPLEMENTS IThing SERIALIZABLE:
  DEFINE PUBLIC PROPERTY Label AS CHARACTER GET. SET.
  DEFINE VARIABLE vLike AS DECIMAL.
  /* Adds.
     @param a the first */
  METHOD PACKAGE-PRIVATE STATIC INTEGER EXTENT 2 Add(INPUT a AS INTEGER, OUTPUT b AS INTEGER EXTENT, INPUT-OUTPUT c AS List<Customer>, BUFFER bb FOR Customer, OUTPUT TABLE ttX, INPUT d LIKE vLike, INPUT e LIKE Customer.Name, INPUT f AS CLASS Misspelt):
  END METHOD.
  METHOD PACKAGE-PROTECTED "System.Object" Dotnet():
  END METHOD.
  DEFINE PRIVATE TEMP-TABLE ttX NO-UNDO BEFORE-TABLE bttX FIELD a AS INTEGER.
  DEFINE BUFFER bX FOR ttX.
  DEFINE BUFFER bCust FOR Customer.
  DEFINE PUBLIC EVENT Changed SIGNATURE VOID ().
  DEFINE DATASET ds FOR ttX.
END CLASS.
)");
  std::vector<TypeIssue> issues;
  auto doc = Doc({"a.Thing"}, &issues);
  ASSERT_EQ(doc.size(), 1u);
  const auto& t = doc[0];
  EXPECT_EQ(t["className"], "a.Thing");
  EXPECT_EQ(t["inherits"], "Progress.Lang.Object");
  // Breadth-first order: the implemented interface, then what it inherits, both through the USING
  // a.* list.
  EXPECT_EQ(t["interfaces"], base::json::Value::parse(R"(["a.IThing", "a.IBase"])"));
  EXPECT_EQ(t["serializable"], true);
  EXPECT_EQ(t["comments"], base::json::Value::parse(R"(["A thing."])"));
  const auto& add = t["methods"][0];
  // Traced per parameter: INTEGER "II"; unsized extent "OI[]"; qualified generic
  // "MZa.List<a.Customer>"; buffer "B"; table "OT"; LIKE DECIMAL "IDE"; LIKE field falls back to
  // CHARACTER "IC"; unresolved class "IZMisspelt". Then "S" for static and "PV" for
  // PACKAGE-PRIVATE.
  EXPECT_EQ(add["signature"], "Add(II,OI[],MZa.List<a.Customer>,B,OT,IDE,IC,IZMisspelt)SPV");
  EXPECT_EQ(add["modifier"], "private");
  EXPECT_EQ(add["returnType"], "I");
  EXPECT_EQ(add["extent"], 2);
  EXPECT_EQ(add["static"], true);
  EXPECT_EQ(add["comments"], base::json::Value::parse(R"(["Adds.", "", "@param a the first"])"));
  EXPECT_EQ(add["parameters"][1]["extent"], -32767);
  EXPECT_EQ(add["parameters"][2]["modifier"], "INPUT_OUTPUT");
  EXPECT_EQ(add["parameters"][3]["modifier"], "BUFFER");
  EXPECT_EQ(add["parameters"][3]["type"], "V");
  EXPECT_EQ(add["parameters"][4]["type"], "TABLE");
  const auto& dotnet = t["methods"][1];
  // A quoted dotted name is kept as written, and PACKAGE-PROTECTED gives the letters "PT".
  EXPECT_EQ(dotnet["signature"], "Dotnet()PT");
  EXPECT_EQ(dotnet["modifier"], "package-protected");
  EXPECT_EQ(dotnet["returnType"], "System.Object");
  EXPECT_EQ(t["properties"][0]["type"], "C");
  std::vector<std::string> tables;
  for (const auto& tb : t["tables"]) tables.push_back(tb["name"].get<std::string>());
  // The temp-table, its before-table and the buffer on it; the buffer on Customer, the event and
  // the dataset are not written.
  EXPECT_EQ(tables, (std::vector<std::string>{"ttX", "bttX", "bX"}));
  // The default and the static constructors are added.
  ASSERT_EQ(t["constructors"].size(), 2u);
  EXPECT_EQ(t["constructors"][0]["signature"], "Thing()U");
  EXPECT_EQ(t["constructors"][1]["signature"], "Thing()S");
  EXPECT_EQ(t["constructors"][1]["modifier"], "private");
  // Issues follow parameter order: e's LIKE comes before f's CLASS type.
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].Type, "LIKE Customer.Name");
  EXPECT_EQ(issues[1].Type, "Misspelt");
  EXPECT_EQ(issues[1].Member, "Add");
}

TEST_F(WriterTest, InterfacesEnumsAndConstructors) {
  Write("e/Perm.cls", "ENUM e.Perm FLAGS:\n DEFINE ENUM Read = 1 Write = 2.\nEND ENUM.\n");
  Write("e/Color.cls", "ENUM e.Color:\n DEFINE ENUM Red.\nEND ENUM.\n");
  // An interface inheriting itself still ends its closure, listing its own name once.
  Write("e/IRun.cls",
        "INTERFACE e.IRun INHERITS e.IRun:\n METHOD PUBLIC ABSTRACT VOID Run().\nEND INTERFACE.\n");
  Write("e/Made.cls",
        "CLASS e.Made:\n CONSTRUCTOR PUBLIC Made(INPUT x AS INTEGER):\n END CONSTRUCTOR.\n"
        " CONSTRUCTOR STATIC Made():\n END CONSTRUCTOR.\n"
        " METHOD PUBLIC STATIC VOID S():\n END METHOD.\nEND CLASS.\n");
  std::vector<TypeIssue> issues;
  auto doc = Doc({"e.Perm", "e.Color", "e.IRun", "e.Made"}, &issues);
  EXPECT_EQ(doc[0]["inherits"], "Progress.Lang.FlagsEnum");
  // Three methods every enum gets, plus three for FLAGS.
  EXPECT_EQ(doc[0]["methods"].size(), 6u);
  EXPECT_EQ(doc[0]["methods"][5]["signature"], "ToggleFlag(IZe.Perm)U");
  EXPECT_EQ(doc[0]["properties"][0]["type"], "e.Perm");
  EXPECT_EQ(doc[0]["final"], true);
  // Enums get no implicit constructors; only kind "class" does.
  EXPECT_EQ(doc[0]["constructors"].size(), 0u);
  EXPECT_EQ(doc[1]["inherits"], "Progress.Lang.Enum");
  EXPECT_EQ(doc[1]["methods"].size(), 3u);
  EXPECT_EQ(doc[2]["interface"], true);
  EXPECT_EQ(doc[2]["interfaces"], base::json::Value::parse(R"(["e.IRun"])"));
  // ABSTRACT in an interface is not written, so the signature is "Run()U" with no "A".
  EXPECT_EQ(doc[2]["methods"][0]["abstract"], false);
  EXPECT_EQ(doc[2]["methods"][0]["signature"], "Run()U");
  EXPECT_EQ(doc[2]["constructors"].size(), 0u);
  // The declared instance and static constructors satisfy both rules, so nothing is added; the
  // static one has no access letters.
  ASSERT_EQ(doc[3]["constructors"].size(), 2u);
  EXPECT_EQ(doc[3]["constructors"][1]["signature"], "Made()S");
  EXPECT_TRUE(issues.empty());
}

TEST_F(WriterTest, BuiltInClassesQualifyThroughPackageImports) {
  Write("b/Uses.cls",
        "USING Progress.Json.ObjectModel.*.\nCLASS b.Uses:\n"
        " METHOD PUBLIC JsonObject Make():\n END METHOD.\nEND CLASS.\n");
  std::vector<TypeIssue> issues;
  auto without = Doc({"b.Uses"}, &issues);
  // Without a predicate the package import can't confirm JsonObject, so it stays short and yields
  // one issue.
  EXPECT_EQ(without[0]["methods"][0]["returnType"], "JsonObject");
  EXPECT_EQ(issues.size(), 1u);
  // A predicate that knows the full name lets the package-import step qualify it.
  auto with = Doc({"b.Uses"}, &issues, [](const std::string& name) {
    return name == "Progress.Json.ObjectModel.JsonObject";
  });
  EXPECT_EQ(with[0]["methods"][0]["returnType"], "Progress.Json.ObjectModel.JsonObject");
  EXPECT_TRUE(issues.empty());
}

TEST_F(WriterTest, WrittenFilesReadBack) {
  Write("r/IA.cls", "INTERFACE r.IA INHERITS r.IB:\nEND INTERFACE.\n");
  Write("r/IB.cls", "INTERFACE r.IB:\nEND INTERFACE.\n");
  Write("r/E.cls", "ENUM r.E:\n DEFINE ENUM A B.\nEND ENUM.\n");
  auto doc = Doc({"r.IA", "r.E"}, nullptr);
  // Reads the written document back to class records.
  auto back = ParseJSONDoc(base::json::Dump(doc));
  ASSERT_TRUE(back.ok());
  // An interface's written interfaces come back as its INHERITS list.
  EXPECT_EQ((*back)[0].Inherits, std::vector<std::string>{"r.IB"});
  EXPECT_TRUE((*back)[0].Implements.empty());
  EXPECT_EQ((*back)[1].Modifiers, (std::vector<std::string>{"FINAL", "SERIALIZABLE"}));
  // Three synthesized enum methods, then the two enum members.
  EXPECT_EQ((*back)[1].Members.size(), 5u);
  EXPECT_EQ((*back)[1].Members[0].Kind, "method");
  EXPECT_EQ((*back)[1].Members[4].Kind, "enum-member");
}

}  // namespace
}  // namespace vexo::classes
