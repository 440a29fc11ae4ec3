/*
 * Parses small class texts end to end and checks the members, signatures, docs and errors that
 * come out. MustParse records a failure and yields an empty Class when parsing fails. Find looks a
 * member up by exact name. Signatures lists signatures in the order members were added, so the
 * expected vectors also fix the order of members.
 */
#include "internal/classes/parser.h"

#include <gtest/gtest.h>

namespace vexo::classes {
namespace {

Class MustParse(std::string_view text, const abl::IncludeResolver& resolver = {}) {
  auto c = Parse(text, resolver);
  EXPECT_TRUE(c.ok()) << c.error().message();
  return c.ok() ? *c : Class();
}

const Member* Find(const Class& c, std::string_view name) {
  for (const auto& m : c.Members) {
    if (m.Name == name) return &m;
  }
  return nullptr;
}

std::vector<std::string> Signatures(const Class& c) {
  std::vector<std::string> out;
  for (const auto& m : c.Members) out.push_back(m.Signature);
  return out;
}

// Each unresolved include is named once, in the order first met, even when it appears twice. With
// no includes, the message stops after its first clause.
TEST(ParseTest, MissingTypeNamesUnresolvedIncludesOnce) {
  auto r = Parse("{defs.i}\n{defs.i}\n{other.i}\nDEFINE VARIABLE x AS INTEGER.", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "no CLASS, INTERFACE or ENUM statement; include files not found on PROPATH: defs.i, "
            "other.i");
  EXPECT_EQ(Parse("x = 1.", {}).error().message(), "no CLASS, INTERFACE or ENUM statement");
}

// The wildcard USING keeps its trailing dot, while a plain one keeps the type's name. IMPLEMENTS
// reads a comma-separated list, and ABSTRACT after it becomes a modifier.
TEST(ParseTest, HeaderImportsAndParents) {
  Class c = MustParse(
      "USING Progress.Lang.*.\nUSING acme.Util.\n"
      "CLASS acme.Shape INHERITS acme.Base IMPLEMENTS acme.IDraw, acme.ISize ABSTRACT:\n"
      "END CLASS.");
  EXPECT_EQ(c.Name, "acme.Shape");
  EXPECT_EQ(c.Kind, "class");
  EXPECT_EQ(c.Source, "source");
  EXPECT_EQ(c.Imports, (std::vector<std::string>{"Progress.Lang.", "acme.Util"}));
  EXPECT_EQ(c.Inherits, std::vector<std::string>{"acme.Base"});
  EXPECT_EQ(c.Implements, (std::vector<std::string>{"acme.IDraw", "acme.ISize"}));
  EXPECT_EQ(c.Modifiers, std::vector<std::string>{"ABSTRACT"});
  Class i = MustParse("INTERFACE acme.IAll INHERITS acme.IA, acme.IB:\nEND INTERFACE.");
  EXPECT_EQ(i.Inherits, (std::vector<std::string>{"acme.IA", "acme.IB"}));
}

TEST(ParseTest, WhichCommentDocumentsTheClass) {
  const std::string header = "/* File header */\nUSING a.B.\n";
  struct Case {
    std::string Text;
    std::string Doc;
  } cases[] = {
      {header + "\nCLASS x.Y:\nEND CLASS.", "File header"},
      {header + "\n/* Own */\nCLASS x.Y:\nEND CLASS.", "Own"},
      {header + "\n/* Own */\n\nCLASS x.Y:\nEND CLASS.", "File header"},
      // The file's header block, though a banner or a comment of the code stands under it.
      {"/*----------\n  Purpose: keeps orders\n----------*/\n\n/* ****  Definitions  **** */\n"
       "USING a.B.\n\nCLASS x.Y:\nEND CLASS.",
       "Purpose: keeps orders"},
      {"/* Copyright 2020 Acme */\n/* Purpose: keeps orders */\n\n/* the parts */\nUSING a.B.\n\n"
       "CLASS x.Y:\nEND CLASS.",
       "Purpose: keeps orders"},
  };
  for (const auto& c : cases) EXPECT_EQ(MustParse(c.Text).Doc, c.Doc) << c.Text;
}

TEST(ParseTest, MembersDocumentationAndBlocks) {
  Class c = MustParse(R"(CLASS acme.Orders:
  /* END METHOD. */
  /* Loads the orders. */
  METHOD PUBLIC VOID Load(INPUT piNum AS INTEGER):
    DO:
      x = 1.
    END.
    CASE x:
      WHEN 1 THEN y = 2.
    END CASE.
  END METHOD.

  // Tests it
  @Test.
  METHOD PUBLIC VOID TestIt():
  END METHOD.

  METHOD PRIVATE INTEGER Broken():
    x = 1.

  METHOD PUBLIC VOID Documented():
    /* From inside the body. */
    x = 1.
  END METHOD.

  METHOD PUBLIC VOID Distant():

    /* Too far below. */
    x = 1.
  END METHOD.

  /* ******************************  Methods  ****************************** */
  /**** Returns the total ****/
  METHOD PUBLIC DECIMAL Total():
  END METHOD.

  /* ===========  Helpers  =========== */
  METHOD PRIVATE VOID Helper():
  END METHOD.

  /* TODO: cache it */


  /* ******************************  Methods  ****************************** */
  METHOD PUBLIC VOID Later():
  END METHOD.

  DO:
    y = 2.
  END.
  /* A comment before a block documents nothing. */
  DO:
  END.
  CONSTRUCTOR PUBLIC Orders ():
  END CONSTRUCTOR.
  DEFINE VARIABLE cName AS CHARACTER NO-UNDO.
  DEFINE BUFFER bItem FOR TEMP-TABLE ttItem.
END CLASS.)");
  // Broken still yields one member although its END is missing, because the next METHOD ends its
  // body. The DO blocks add no members, NO-UNDO is left out of the variable's signature, and
  // TEMP-TABLE is dropped from the buffer's FOR.
  EXPECT_EQ(Signatures(c),
            (std::vector<std::string>{
                "METHOD PUBLIC VOID Load(INPUT piNum AS INTEGER)", "METHOD PUBLIC VOID TestIt()",
                "METHOD PRIVATE INTEGER Broken()", "METHOD PUBLIC VOID Documented()",
                "METHOD PUBLIC VOID Distant()", "METHOD PUBLIC DECIMAL Total()",
                "METHOD PRIVATE VOID Helper()", "METHOD PUBLIC VOID Later()",
                "CONSTRUCTOR PUBLIC Orders()", "DEFINE PRIVATE VARIABLE cName AS CHARACTER",
                "DEFINE PRIVATE BUFFER bItem FOR ttItem"}));
  EXPECT_EQ(Find(c, "Load")->Doc, "Loads the orders.");
  EXPECT_EQ(Find(c, "Load")->Line, 4);
  EXPECT_EQ(Find(c, "TestIt")->Annotations, std::vector<std::string>{"@Test"});
  EXPECT_EQ(Find(c, "TestIt")->Doc, "Tests it");
  // With nothing above it, the method takes the comment on the first statement of its body.
  // Distant, with a blank line before its comment, gets none.
  EXPECT_EQ(Find(c, "Documented")->Doc, "From inside the body.");
  EXPECT_EQ(Find(c, "Distant")->Doc, "");
  // The stars around the comment's text are trimmed, and the banner above it adds nothing.
  EXPECT_EQ(Find(c, "Total")->Doc, "Returns the total");
  EXPECT_EQ(Find(c, "Helper")->Doc, "");
  EXPECT_EQ(Find(c, "Later")->Doc, "");
  EXPECT_EQ(Find(c, "Orders")->Doc, "");
}

// Routines ending in a period rather than a colon have no body, so nothing after them is skipped.
// Stop, declared without access, is PUBLIC because it sits in an interface.
TEST(ParseTest, InterfaceAndAbstractRoutinesHaveNoBody) {
  Class i = MustParse(
      "INTERFACE acme.IRun:\n METHOD PUBLIC VOID Run().\n METHOD VOID Stop().\n"
      " DEFINE PROPERTY P AS INTEGER GET.\nEND INTERFACE.");
  EXPECT_EQ(Signatures(i),
            (std::vector<std::string>{"METHOD PUBLIC VOID Run()", "METHOD PUBLIC VOID Stop()",
                                      "DEFINE PUBLIC PROPERTY P AS INTEGER GET."}));
  Class a = MustParse(
      "CLASS acme.A ABSTRACT:\n METHOD PUBLIC ABSTRACT VOID Run().\n"
      " DEFINE VARIABLE v AS INTEGER.\nEND CLASS.");
  // Two members means the variable after the abstract method was read. The variable defaults to
  // PRIVATE in a class.
  EXPECT_EQ(a.Members.size(), 2u);
  EXPECT_EQ(a.Members[1].Access, "PRIVATE");
}

// Total's GET and SET bodies, including a nested DO, are skipped, so Only and After are still
// read. Accessors without access words of their own are written plain. NO-UNDO is left out while
// EXTENT 3 stays.
TEST(ParseTest, PropertiesAndAccessors) {
  Class c = MustParse(R"(CLASS acme.P:
  DEFINE PUBLIC PROPERTY Name AS CHARACTER NO-UNDO GET. PRIVATE SET.
  DEFINE PROPERTY Total AS DECIMAL EXTENT 3 NO-UNDO
    GET():
      DO:
        RETURN 1.
      END.
    END GET.
    SET(INPUT v AS DECIMAL):
    END SET.
  DEFINE PROTECTED PROPERTY Only AS INTEGER GET.
  METHOD PUBLIC VOID After():
  END METHOD.
END CLASS.)");
  EXPECT_EQ(Signatures(c),
            (std::vector<std::string>{"DEFINE PUBLIC PROPERTY Name AS CHARACTER GET. PRIVATE SET.",
                                      "DEFINE PUBLIC PROPERTY Total AS DECIMAL EXTENT 3 GET. SET.",
                                      "DEFINE PROTECTED PROPERTY Only AS INTEGER GET.",
                                      "METHOD PUBLIC VOID After()"}));
}

// DEF VAR reads as DEFINE VARIABLE, and INITIAL is dropped. DEFINE QUERY makes no member. A VAR
// statement with several names gives one member per name, and the commas inside f(1, 2) don't
// start a new name. CHARACTER[] writes EXTENT, and AS CLASS keeps only the type name.
TEST(ParseTest, VariablesEventsAndOtherDefinitions) {
  Class c = MustParse(R"(CLASS acme.V:
  DEFINE VARIABLE x AS INTEGER NO-UNDO INITIAL 5 EXTENT 3.
  DEF VAR y LIKE Customer.Name NO-UNDO.
  DEFINE PUBLIC EVENT Changed SIGNATURE VOID (INPUT p AS INTEGER).
  DEFINE PUBLIC EVENT Done DELEGATE acme.DoneHandler.
  @Ignored.
  DEFINE QUERY q FOR Customer.
  /* only cA */
  VAR PUBLIC STATIC CHARACTER cA, cB.
  VAR INTEGER iA = 1, iB, iC = f(1, 2).
  VAR CHARACTER[] cNames.
  DEFINE PRIVATE STATIC VARIABLE s AS CLASS List<Item> NO-UNDO.
END CLASS.)");
  EXPECT_EQ(
      Signatures(c),
      (std::vector<std::string>{
          "DEFINE PRIVATE VARIABLE x AS INTEGER EXTENT 3",
          "DEFINE PRIVATE VARIABLE y LIKE Customer.Name",
          "DEFINE PUBLIC EVENT Changed SIGNATURE VOID(INPUT p AS INTEGER)",
          "DEFINE PUBLIC EVENT Done DELEGATE acme.DoneHandler",
          "DEFINE PUBLIC STATIC VARIABLE cA AS CHARACTER",
          "DEFINE PUBLIC STATIC VARIABLE cB AS CHARACTER", "DEFINE PRIVATE VARIABLE iA AS INTEGER",
          "DEFINE PRIVATE VARIABLE iB AS INTEGER", "DEFINE PRIVATE VARIABLE iC AS INTEGER",
          "DEFINE PRIVATE VARIABLE cNames AS CHARACTER EXTENT",
          "DEFINE PRIVATE STATIC VARIABLE s AS List<Item>"}));
  // The comment above a VAR statement documents only its first name, and the @Ignored annotation
  // above DEFINE QUERY does not reach cA.
  EXPECT_EQ(Find(c, "cA")->Doc, "only cA");
  EXPECT_EQ(Find(c, "cB")->Doc, "");
  EXPECT_TRUE(Find(c, "cA")->Annotations.empty());
}

// Field types written with LIKE keep the LIKE in the JSON, and index flags appear only when set. A
// relation without a name has no name key. NO-UNDO stays in a temp-table's signature, unlike a
// variable's.
TEST(ParseTest, TempTablesAndDatasets) {
  Class c = MustParse(R"(CLASS acme.T:
  DEFINE PRIVATE TEMP-TABLE ttItem NO-UNDO BEFORE-TABLE bttItem FIELD ItemNum AS INTEGER FIELD Tags AS CHARACTER EXTENT 3 FIELD Price LIKE Item.Price INDEX pk IS PRIMARY UNIQUE ItemNum INDEX byPrice Price DESCENDING ItemNum.
  DEFINE TEMP-TABLE ttCopy LIKE Customer.
  DEFINE DATASET dsOrder FOR ttOrder, ttLine DATA-RELATION drOL FOR ttOrder, ttLine RELATION-FIELDS (OrderNum, OrderNum) NESTED DATA-RELATION FOR ttA, ttB RELATION-FIELDS (a, b).
END CLASS.)");
  const Member* tt = Find(c, "ttItem");
  ASSERT_TRUE(tt);
  EXPECT_EQ(tt->Signature, "DEFINE PRIVATE TEMP-TABLE ttItem NO-UNDO");
  EXPECT_EQ(
      base::json::Dump(base::json::Encode(tt->Fields)),
      R"([{"name":"ItemNum","type":"INTEGER"},{"name":"Tags","type":"CHARACTER","extent":"3"},)"
      R"({"name":"Price","type":"LIKE Item.Price"}])");
  EXPECT_EQ(base::json::Dump(base::json::Encode(tt->Indexes)),
            R"([{"name":"pk","fields":["ItemNum"],"unique":true,"primary":true},)"
            R"({"name":"byPrice","fields":["Price","ItemNum"]}])");
  EXPECT_EQ(tt->Before, "bttItem");
  EXPECT_EQ(Find(c, "ttCopy")->Like, "Customer");
  EXPECT_TRUE(Find(c, "ttCopy")->Fields.empty());
  const Member* ds = Find(c, "dsOrder");
  EXPECT_EQ(ds->Tables, (std::vector<std::string>{"ttOrder", "ttLine"}));
  EXPECT_EQ(
      base::json::Dump(base::json::Encode(ds->Relations)),
      R"([{"name":"drOL","parent":"ttOrder","child":"ttLine","fields":["OrderNum","OrderNum"]},)"
      R"({"parent":"ttA","child":"ttB","fields":["a","b"]}])");
}

TEST(ParseTest, EnumMembers) {
  Class e = MustParse(R"(ENUM acme.Color:
  DEFINE ENUM Red // the red one
    /* green */
    Green = 5
    Blue.
  DEFINE ENUM Violet.
END ENUM.)");
  EXPECT_EQ(Signatures(e), (std::vector<std::string>{"Red", "Green = 5", "Blue", "Violet"}));
  EXPECT_EQ(Find(e, "Red")->Doc, "the red one");
  EXPECT_EQ(Find(e, "Green")->Doc, "green");
  EXPECT_EQ(Find(e, "Green")->Line, 4);
  EXPECT_EQ(Find(e, "Blue")->Doc, "");
  Class f = MustParse(
      "ENUM acme.Perm FLAGS:\n DEFINE ENUM None = 0 Read = 1 Write = 2 ReadWrite = Read,Write.\n"
      "END ENUM.");
  EXPECT_EQ(f.Modifiers, std::vector<std::string>{"FLAGS"});
  // The comma-separated value list is rewritten with a space after each comma.
  EXPECT_EQ(Find(f, "ReadWrite")->Type, "Read, Write");
}

// A member read from a resolved include takes the include's path as its File and its line within
// the include, here 1, rather than the line of the {defs.i} reference.
TEST(ParseTest, IncludeFilesGiveMembersTheirFile) {
  abl::IncludeResolver resolver = [](const std::string& name) {
    if (name != "defs.i") return abl::ResolvedInclude{};
    return abl::ResolvedInclude::Text("src/defs.i", "DEFINE VARIABLE inc AS INTEGER.\n");
  };
  Class c = MustParse("CLASS a.B:\n{defs.i}\nEND CLASS.", resolver);
  ASSERT_EQ(c.Members.size(), 1u);
  EXPECT_EQ(c.Members[0].File, "src/defs.i");
  EXPECT_EQ(c.Members[0].Line, 1);
}

}  // namespace
}  // namespace vexo::classes
