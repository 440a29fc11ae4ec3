/*
 * Builds class files in a scratch folder, loads a catalog over them and checks what Describe,
 * Search, EmptySearch and NotFound return, then calls BlockEnd and AttachCode directly on literal
 * text. The fixture writes every file under src/, which Make places on the PROPATH, so a class's
 * folder path gives its qualified name. Each Catalog reflects the files present when it was
 * loaded, so a test that writes another file loads a new catalog before describing it. Names
 * appends "@" and DeclaredIn to each inherited member, so one expected vector checks both the
 * order of members and where each was declared.
 */
#include <gtest/gtest.h>

#include "internal/classes/catalog.h"
#include "internal/platform/testkit.h"

namespace vexo::classes {
namespace {

class DescribeTest : public ::testing::Test {
 protected:
  void Write(std::string_view rel, std::string_view text) {
    dir_.Write("src/" + std::string(rel), text);
  }

  // Each call loads a new catalog from the files written so far; a catalog loaded earlier does not
  // see files written after it.
  Catalog Make() {
    Options o;
    o.Root = dir_.path();
    o.Propath = {dir_.At("src")};
    return Load(o);
  }

  std::vector<std::string> Names(const std::vector<Member>& members) {
    std::vector<std::string> out;
    for (const auto& m : members)
      out.push_back(m.Name + (m.DeclaredIn.empty() ? "" : "@" + m.DeclaredIn));
    return out;
  }

  platform::testkit::ScratchDir dir_;
};

// Grand holds a public method, a private one, a constructor and a property, so only Run and Name
// can be inherited. Parent's Run takes Object and Grand's takes Progress.Lang.Object, which give
// the same TypeKey, so Parent's Run overrides Grand's. c.A and c.B inherit from each other.
TEST_F(DescribeTest, InheritedMembersOverridesAndCycles) {
  Write("a/Grand.cls",
        "CLASS a.Grand:\n"
        " METHOD PUBLIC VOID Run(INPUT p AS Progress.Lang.Object):\n END METHOD.\n"
        " METHOD PRIVATE VOID Secret():\n END METHOD.\n"
        " CONSTRUCTOR PUBLIC Grand():\n END CONSTRUCTOR.\n"
        " DEFINE PUBLIC PROPERTY Name AS CHARACTER GET. SET.\n"
        "END CLASS.\n");
  Write("a/Parent.cls",
        "USING Progress.Lang.*.\nCLASS a.Parent INHERITS Grand:\n"
        " METHOD PUBLIC OVERRIDE VOID Run(INPUT p AS Object):\n END METHOD.\n"
        "END CLASS.\n");
  Write("a/Child.cls",
        "USING a.*.\nCLASS a.Child INHERITS Parent IMPLEMENTS IThing, x.IOther:\n"
        " METHOD PUBLIC VOID Own():\n END METHOD.\nEND CLASS.\n");
  Write("a/IThing.cls", "INTERFACE a.IThing:\nEND INTERFACE.\n");
  Write("c/A.cls",
        "CLASS c.A INHERITS c.B:\n METHOD PUBLIC VOID InA():\n END METHOD.\nEND CLASS.\n");
  Write("c/B.cls",
        "CLASS c.B INHERITS c.A:\n METHOD PUBLIC VOID InB():\n END METHOD.\nEND CLASS.\n");
  Catalog c = Make();

  auto d = c.Describe("a.Child", "", {}, true);
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(d->Inherits, std::vector<std::string>{"a.Parent"});
  EXPECT_EQ(d->Implements, (std::vector<std::string>{"a.IThing", "x.IOther"}));
  // Parent names Grand without a USING that qualifies it: it is found by its short name.
  EXPECT_EQ(d->Inheritance, (std::vector<std::string>{"a.Parent", "Grand"}));
  EXPECT_TRUE(d->Unresolved.empty());
  // Own members come first, then each ancestor's in breadth-first order. Grand's Run is hidden by
  // Parent's, Secret is private and the constructor is skipped, which leaves Name.
  EXPECT_EQ(Names(d->Members), (std::vector<std::string>{"Own", "Run@a.Parent", "Name@a.Grand"}));
  // The catalog's class is not changed by a description.
  EXPECT_EQ((*c.Find("a.Child"))->Members.size(), 1u);

  auto cycle = c.Describe("c.A", "", {}, true);
  ASSERT_TRUE(cycle.ok());
  // c.A's own name starts as visited, so c.B's parent c.A is not walked again and only c.B is
  // recorded.
  EXPECT_EQ(cycle->Inheritance, std::vector<std::string>{"c.B"});
  EXPECT_EQ(Names(cycle->Members), (std::vector<std::string>{"InA", "InB@c.B"}));

  // A new catalog is loaded because the one above was loaded before this file was written.
  Write("u/Orphan.cls", "CLASS u.Orphan INHERITS u.Missing:\nEND CLASS.\n");
  Catalog again = Make();
  auto orphan = again.Describe("u.Orphan", "", {}, true);
  ASSERT_TRUE(orphan.ok());
  EXPECT_EQ(orphan->Unresolved, std::vector<std::string>{"u.Missing"});
}

// Classes C0 to C69 each inherit the next, and l.C70 is never written. The cap stops the walk
// after C1 to C64, so C65 and beyond are never looked up. That is why Unresolved stays empty even
// though l.C70 does not exist.
TEST_F(DescribeTest, LongChainsStopAfterSixtyFourAncestors) {
  for (int i = 0; i < 70; ++i) {
    Write("l/C" + std::to_string(i) + ".cls", "CLASS l.C" + std::to_string(i) + " INHERITS l.C" +
                                                  std::to_string(i + 1) + ":\nEND CLASS.\n");
  }
  Catalog c = Make();
  auto d = c.Describe("l.C0", "", {}, true);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->Inheritance.size(), 64u);
  EXPECT_EQ(d->Inheritance.back(), "l.C64");
  EXPECT_TRUE(d->Unresolved.empty());
}

// Fifty methods named M100 to M149, plus get and GetAll, give the class 52 member names.
TEST_F(DescribeTest, MemberFilterAndUnknownMembers) {
  std::string body;
  for (int i = 0; i < 50; ++i) {
    body += " METHOD PUBLIC VOID M" + std::to_string(100 + i) + "():\n END METHOD.\n";
  }
  Write("m/Many.cls", "CLASS m.Many:\n" + body +
                          " METHOD PUBLIC VOID get():\n END METHOD.\n"
                          " METHOD PUBLIC VOID GetAll():\n END METHOD.\nEND CLASS.\n");
  Write("m/Kid.cls", "CLASS m.Kid INHERITS m.Many:\nEND CLASS.\n");
  Catalog c = Make();
  // GET equals get when case is ignored, so GetAll, which only contains it, is left out.
  EXPECT_EQ(Names(c.Describe("m.Many", "GET", {}, false)->Members),
            std::vector<std::string>{"get"});
  // No member is named all exactly, so the substring match GetAll is returned.
  EXPECT_EQ(Names(c.Describe("m.Many", "all", {}, false)->Members),
            std::vector<std::string>{"GetAll"});
  // A kind filter that matches nothing and no member name give an empty list, not an error.
  EXPECT_TRUE(c.Describe("m.Many", "", {"property"}, false)->Members.empty());

  // Kid declares nothing, so without inherited members there is nothing to suggest or list, and
  // the message ends with "it has none". With inherited members, the substring GetAl finds GetAll.
  auto kid = c.Describe("m.Kid", "GetAl", {}, false);
  ASSERT_FALSE(kid.ok());
  EXPECT_EQ(kid.error().message(),
            "m.Kid has no member \"GetAl\" (inherited members only with 'inherited'); it has none");
  auto close = c.Describe("m.Kid", "GetAl", {}, true);
  EXPECT_TRUE(close.ok());
  auto hint = c.Describe("m.Many", "GetAlx", {"method"}, false);
  EXPECT_EQ(hint.error().message(),
            "m.Many has no member \"GetAlx\" (inherited members only with 'inherited'); did you "
            "mean GetAll?");
  // No name is close to zzzzzzzz, so all 52 names are listed, sorted without regard to case. The
  // forty shown are get, GetAll and M100 through M137, followed by the total.
  auto list = c.Describe("m.Many", "zzzzzzzz", {}, true);
  ASSERT_FALSE(list.ok());
  EXPECT_TRUE(list.error().message().starts_with(
      "m.Many has no member \"zzzzzzzz\"; there are: get, GetAll, M100, M101"))
      << list.error().message();
  EXPECT_TRUE(list.error().message().ends_with(", M137, \xe2\x80\xa6 (52 in all)"))
      << list.error().message();
}

// For the query cust, Customer and a.CustomerList both match by prefix and share a rank. The byte
// order of their names puts Customer first. MyCustomer only contains the query, so it ranks below
// them. Its summary is the first line of its doc comment.
TEST_F(DescribeTest, SearchRanksNamesThenMembers) {
  Write("Customer.cls", "CLASS Customer:\n METHOD PUBLIC VOID Load():\n END METHOD.\nEND CLASS.\n");
  Write("a/CustomerList.cls",
        "CLASS a.CustomerList:\n METHOD PUBLIC VOID LoadAll():\n END METHOD.\nEND CLASS.\n");
  Write("MyCustomer.cls",
        "/* Mine.\n  Second line. */\nCLASS MyCustomer:\n DEFINE PUBLIC PROPERTY Load AS INT GET.\n"
        "END CLASS.\n");
  Write("Other.cls", "CLASS Other:\nEND CLASS.\n");
  dir_.Write("lib/Customer.cls", "CLASS lib.Customer:\nEND CLASS.\n");
  Options o;
  o.Root = dir_.path();
  o.Propath = {dir_.At("src")};
  // The library source adds lib.Customer. Because library classes are ranked behind every project
  // class, this exact name match still comes last when the library is included.
  o.Library = [this]() -> base::Result<LibrarySource> {
    return LibrarySource{dir_.At("lib"), "ADE (lib)"};
  };
  Catalog c = Load(o);
  auto names = [](const std::vector<ClassHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.Name + ":" + h.Match);
    return out;
  };
  auto [hits, total] = c.Search("cust", "", {}, 0, false);
  EXPECT_EQ(names(hits), (std::vector<std::string>{"Customer:prefix", "a.CustomerList:prefix",
                                                   "MyCustomer:contains"}));
  EXPECT_EQ(total, 3);
  EXPECT_EQ(hits[2].Summary, "Mine.");
  // Surrounding spaces are trimmed from the query before matching.
  auto with_lib = c.Search(" Customer ", "", {}, 20, true);
  EXPECT_EQ(names(with_lib.first).back(), "lib.Customer:name");
  EXPECT_EQ(with_lib.first.back().Library, "ADE (lib)");

  // Searching by member alone, Customer and MyCustomer both have a member named Load exactly and
  // share the first rank, ordered by name. a.CustomerList only has LoadAll, so it ranks after
  // them.
  auto members = c.Search("", "load", {}, 20, false);
  EXPECT_EQ(names(members.first),
            (std::vector<std::string>{"Customer:", "MyCustomer:", "a.CustomerList:"}));
  // Restricting the search to methods drops MyCustomer, whose Load is a property.
  auto methods = c.Search("", "load", {"method"}, 20, false);
  EXPECT_EQ(names(methods.first), (std::vector<std::string>{"Customer:", "a.CustomerList:"}));
  EXPECT_EQ(methods.first[1].Members[0].Signature, "METHOD PUBLIC VOID LoadAll()");

  // The limit cuts the list to two classes, but the count still covers all five: the four in src
  // and the one in the library.
  auto all = c.Search("", "", {}, 2, true);
  EXPECT_EQ(all.first.size(), 2u);
  EXPECT_EQ(all.second, 5);
}

TEST_F(DescribeTest, EmptySearchAndNotFound) {
  Write("Customer.cls", "CLASS Customer:\nEND CLASS.\n");
  Catalog c = Make();
  // The kinds and limit arguments are ignored. The note names both search terms, points to the
  // suggestions and says the library was not searched.
  auto [close, note] = c.EmptySearch("Custmer", "get", {}, 0, false);
  EXPECT_EQ(close, std::vector<std::string>{"Customer"});
  EXPECT_EQ(note,
            "No class of the 1 scanned has \"Custmer\" in its name and has a member named like "
            "\"get\". See 'didYouMean' for close names. OpenEdge's library classes weren't "
            "searched: add 'openedge'.");
  // With the library searched and no class name given, the note has no suggestion sentence and no
  // library sentence.
  EXPECT_EQ(c.EmptySearch("", "x", {}, 0, true).second,
            "No class of the 1 scanned has a member named like \"x\".");
  auto err = c.Find("Custmer");
  EXPECT_EQ(c.NotFound("Custmer", err.error()).message(),
            "Custmer: class not found: not in the project's source, its PROPATH or its class "
            "documentation, and not a built-in class; did you mean Customer?");
  // NotFound builds a new error from text, so the result no longer Is ErrClassNotFound.
  EXPECT_FALSE(c.NotFound("Custmer", err.error()).Is(base::ErrClassNotFound()));
}

TEST(BlockEndTest, Blocks) {
  std::string text =
      "METHOD PUBLIC VOID A():\n"   // 1
      "  blk: DO WHILE TRUE:\n"     // 2
      "    obj:Run().\n"            // 3
      "  END.\n"                    // 4
      "  IF x THEN DO:\n"           // 5
      "  END.\n"                    // 6
      "END METHOD.\n"               // 7
      "METHOD PUBLIC VOID B().\n";  // 8
  EXPECT_EQ(BlockEnd(text, 1), 7);
  EXPECT_EQ(BlockEnd(text, 2), 4);
  EXPECT_EQ(BlockEnd(text, 8), 8);
  EXPECT_EQ(BlockEnd("METHOD VOID C():\n x = 1.\n", 1), 1);
  EXPECT_EQ(BlockEnd(text, 20), 20);
}

TEST(AttachCodeTest, CodeNotesAndTruncation) {
  platform::testkit::ScratchDir dir;
  std::string body = "CLASS a.Big:\nMETHOD PUBLIC VOID Long():\n";
  for (int i = 0; i < 500; ++i) body += "  x = " + std::to_string(i) + ".\n";
  body += "END METHOD.\r\nMETHOD PUBLIC VOID Short():\r\n  y = 1.\r\nEND METHOD.\nEND CLASS.\n";
  dir.Write("src/a/Big.cls", body);
  std::vector<Member> members(5);
  members[0].Kind = "method";
  members[0].Name = "Long";
  members[0].Line = 2;
  members[1].Kind = "method";
  members[1].Name = "Short";
  members[1].Line = 504;
  members[2].Kind = "method";
  members[2].Name = "Inherited";
  members[2].Line = 3;
  members[2].DeclaredIn = "a.Base";
  members[3].Kind = "method";
  members[3].Name = "FromInclude";
  members[3].Line = 1;
  members[3].File = "src/missing.i";
  members[4].Kind = "property";
  members[4].Name = "P";
  members[4].Line = 3;
  auto notes = AttachCode(dir.path(), {dir.path()}, "src/a/Big.cls", members);
  ASSERT_TRUE(members[0].Code);
  EXPECT_TRUE(members[0].Code->Truncated);
  EXPECT_EQ(members[0].Code->EndLine, 503);
  // The copy keeps 400 lines, which are joined by 399 newlines, while EndLine still reports where
  // the block really ends.
  EXPECT_EQ(std::count(members[0].Code->Text.begin(), members[0].Code->Text.end(), '\n'), 399);
  ASSERT_TRUE(members[1].Code);
  // The carriage returns have been removed, and there is no trailing newline.
  EXPECT_EQ(members[1].Code->Text, "METHOD PUBLIC VOID Short():\n  y = 1.\nEND METHOD.");
  EXPECT_EQ(members[1].Code->File, "src/a/Big.cls");
  EXPECT_FALSE(members[2].Code);
  EXPECT_FALSE(members[4].Code);
  // Notes come in member order: one for the inherited member and one for the unreadable include
  // file.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0],
            "Inherited is inherited from a.Base: describe that class with member and source for "
            "its code");
  EXPECT_TRUE(notes[1].starts_with("FromInclude: its source src/missing.i can't be read ("))
      << notes[1];
}

}  // namespace
}  // namespace vexo::classes
