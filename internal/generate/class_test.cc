/*
 * Tests Project::Class and MemberStub against a small library of described classes. They check the
 * full text of a generated class, the mapping from flags to modifiers and constructor access, and
 * the order and wording of refused requests. They also check the note for a reflected parent and
 * how each member kind is stubbed or skipped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/generate/project.h"
#include "internal/generate/testkit.h"

namespace vexo::generate {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testkit::Described;
using testkit::Member;

// A parent with an abstract method, a method that implements an interface method, a static
// abstract-looking method and a USING list; an interface with members of every stubbed kind.
std::vector<classes::Description> Library() {
  // Load is abstract, so it is stubbed with OVERRIDE. Save is concrete: it gets no stub but hides
  // the interface's Save. Make is static, so it gets no stub despite ABSTRACT.
  auto parent = Described(
      "acme.base.Repo", "class",
      {Member("method", "Load", {"ABSTRACT"}, {testkit::InputParameter("pcKey", "CHARACTER")},
              "LOGICAL"),
       Member("method", "Save", {}, {}), Member("method", "Make", {"STATIC", "ABSTRACT"})},
      {"ABSTRACT"});
  // The trailing dot marks a package, expected as "USING Progress.Lang.*.".
  parent.Imports = {"Progress.Lang.", "acme.util.Log"};
  // Reset is static and gets no stub. Load has the same parameter count as the parent's Load, so
  // it is taken as already present.
  auto iface = Described(
      "acme.api.IStore", "interface",
      {Member("method", "Save", {}, {}),
       Member("method", "Load", {}, {testkit::InputParameter("k", "CHARACTER")}),
       Member("method", "Count", {}, {}, "INTEGER"), Member("method", "Reset", {"STATIC"}),
       Member("property", "Name", {}, {}, "CHARACTER"),
       Member("event", "Changed", {}, {}, "acme.api.ChangeHandler"),
       Member("event", "Cleared", {}, {testkit::InputParameter("n", "INTEGER")})});
  // Member 2 is Count, with a two-line doc. Member 4 is Name, whose Get equals the default PUBLIC
  // access and so is written bare.
  iface.Members[2].Doc = "Counts the rows.\nAll of them.";
  iface.Members[4].Get = "PUBLIC";
  iface.Imports = {"acme.util.Log", "acme.api.ChangeHandler"};
  // Sealed exercises the FINAL refusal. The reflected class exercises the note about unknown
  // parents.
  auto final_class = Described("acme.base.Sealed", "class", {}, {"FINAL"});
  auto reflected = Described("Progress.Json.ObjectModel.JsonObject", "class", {});
  reflected.Source = "reflection";
  return {parent, iface, final_class, reflected};
}

// IStore is given twice and must appear once. USING lists the parent's entries, then the
// interface's new one, with acme.util.Log once.
TEST(ClassTest, StubsTheParentsAbstractMembersAndTheInterfacesOnce) {
  testkit::Fixture f;
  auto r = f.Project.Class("src/acme/shop/Cart.cls", "A shopping cart.", "acme.base.Repo",
                           {"acme.api.IStore", "acme.api.IStore"}, {}, testkit::Classes(Library()));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->Notes.empty());
  ASSERT_EQ(r->Files.size(), 1u);
  EXPECT_EQ(r->Files[0].Path, "src/acme/shop/Cart.cls");
  // The stubs follow the parent's abstract members, then the interface's members in order. Save
  // and Load are absent because the parent has them, and Reset because it is static.
  EXPECT_EQ(r->Files[0].Content,
            "USING Progress.Lang.*.\n"
            "USING acme.util.Log.\n"
            "USING acme.api.ChangeHandler.\n"
            "\n"
            "BLOCK-LEVEL ON ERROR UNDO, THROW.\n"
            "\n"
            "/** A shopping cart. */\n"
            "CLASS acme.shop.Cart INHERITS acme.base.Repo IMPLEMENTS acme.api.IStore:\n"
            "\n"
            "    CONSTRUCTOR PUBLIC Cart():\n"
            "    END CONSTRUCTOR.\n"
            "\n"
            "    METHOD PUBLIC OVERRIDE LOGICAL Load(INPUT pcKey AS CHARACTER):\n"
            "        UNDO, THROW NEW Progress.Lang.AppError(\"Not implemented: Load\", 0).\n"
            "    END METHOD.\n"
            "\n"
            "    /**\n"
            "     * Counts the rows.\n"
            "     * All of them.\n"
            "     */\n"
            "    METHOD PUBLIC INTEGER Count():\n"
            "        UNDO, THROW NEW Progress.Lang.AppError(\"Not implemented: Count\", 0).\n"
            "    END METHOD.\n"
            "\n"
            "    DEFINE PUBLIC PROPERTY Name AS CHARACTER NO-UNDO\n"
            "        GET.\n"
            "        PRIVATE SET.\n"
            "\n"
            "    DEFINE PUBLIC EVENT Changed DELEGATE acme.api.ChangeHandler.\n"
            "\n"
            "    DEFINE PUBLIC EVENT Cleared SIGNATURE VOID(INPUT n AS INTEGER).\n"
            "\n"
            "END CLASS.\n");
}

// With ABSTRACT, Load is not stubbed and the constructor is PROTECTED. No interface means no
// ChangeHandler USING.
TEST(ClassTest, AnAbstractClassStubsNoInheritedAbstractMember) {
  testkit::Fixture f;
  ClassFlags flags;
  flags.Abstract = true;
  auto r = f.Project.Class("src/acme/Base2.cls", "", "acme.base.Repo", {}, flags,
                           testkit::Classes(Library()));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Files[0].Content,
            "USING Progress.Lang.*.\n"
            "USING acme.util.Log.\n"
            "\n"
            "BLOCK-LEVEL ON ERROR UNDO, THROW.\n"
            "\n"
            "CLASS acme.Base2 INHERITS acme.base.Repo ABSTRACT:\n"
            "\n"
            "    CONSTRUCTOR PROTECTED Base2():\n"
            "    END CONSTRUCTOR.\n"
            "\n"
            "END CLASS.\n");
}

TEST(ClassTest, FlagsChooseModifiersAndConstructor) {
  struct Case {
    ClassFlags Flags;
    std::string Header;
    std::string Constructor;
    bool Instance;
  };
  // Static and singleton give the same header and constructor. Only the singleton gets an Instance
  // property.
  const std::vector<Case> cases = {
      {{}, "CLASS Plain:", "CONSTRUCTOR PUBLIC Plain()", false},
      {{.Final = true}, "CLASS Plain FINAL:", "CONSTRUCTOR PUBLIC Plain()", false},
      {{.Static = true}, "CLASS Plain FINAL:", "CONSTRUCTOR PRIVATE Plain()", false},
      {{.Singleton = true}, "CLASS Plain FINAL:", "CONSTRUCTOR PRIVATE Plain()", true},
      {{.Abstract = true}, "CLASS Plain ABSTRACT:", "CONSTRUCTOR PROTECTED Plain()", false},
  };
  testkit::Fixture f;
  for (const auto& c : cases) {
    // A null look-up is accepted when no parent or interface is named.
    auto r = f.Project.Class("src/Plain.cls", "", "", {}, c.Flags, nullptr);
    ASSERT_TRUE(r.ok()) << r.error().message();
    const std::string& text = r->Files[0].Content;
    EXPECT_THAT(text, HasSubstr("\n" + c.Header + "\n")) << c.Header;
    EXPECT_THAT(text, HasSubstr(c.Constructor));
    if (c.Instance) {
      // The singleton's Instance is created on first GET and cannot be set from outside.
      EXPECT_THAT(text, HasSubstr("DEFINE PUBLIC STATIC PROPERTY Instance AS Plain NO-UNDO\n"
                                  "        GET():\n"
                                  "            IF NOT VALID-OBJECT(Instance) THEN\n"
                                  "                Instance = NEW Plain().\n"
                                  "            RETURN Instance.\n"
                                  "        END GET.\n"
                                  "        PRIVATE SET.\n"));
    } else {
      EXPECT_THAT(text, Not(HasSubstr("Instance")));
    }
  }
}

TEST(ClassTest, RefusesBadRequests) {
  testkit::Fixture f;
  int looked_up = 0;
  // Wraps the library look-up to count calls, proving which refusals happen before any look-up.
  auto counting = [&, lib = testkit::Classes(Library())](const std::string& name) {
    ++looked_up;
    return lib(name);
  };
  struct Case {
    std::string File;
    std::string Inherits;
    std::vector<std::string> Implements;
    ClassFlags Flags;
    std::string Want;
  };
  // The first five cases fail before a look-up. Cases six to ten each look up once, and the check
  // after the loop adds one more: 5 + 1 = 6.
  const std::vector<Case> cases = {
      {"src/x.p", "", {}, {}, "src/x.p: expected a .cls file"},
      {"other/X.cls",
       "acme.base.Repo",
       {},
       {},
       "other/X.cls is not under any PROPATH entry: a class must be, its package is its folder "
       "there"},
      {"src/my-pkg/2go/X.cls",
       "",
       {},
       {},
       "src/my-pkg/2go/X.cls: class name part \"2go\" is not a valid ABL name"},
      {"src/X.cls",
       "",
       {},
       {.Static = true, .Singleton = true},
       "static and singleton don't go together: a singleton has an instance"},
      {"src/X.cls",
       "",
       {},
       {.Abstract = true, .Final = true},
       "an abstract class can't be static, singleton or final"},
      {"src/X.cls",
       "acme.api.IStore",
       {},
       {},
       "inherits acme.api.IStore: it is an interface, not a class (use implements)"},
      {"src/X.cls", "acme.base.Sealed", {}, {}, "inherits acme.base.Sealed: it is FINAL"},
      {"src/X.cls",
       "",
       {"acme.base.Repo"},
       {},
       "implements acme.base.Repo: it is a class, not an interface (use inherits)"},
      {"src/X.cls", "Nope", {}, {}, "inherits Nope: Nope: class not found"},
      {"src/X.cls", "", {"INope"}, {}, "implements INope: INope: class not found"},
  };
  for (const auto& c : cases) {
    auto r = f.Project.Class(c.File, "", c.Inherits, c.Implements, c.Flags, counting);
    ASSERT_FALSE(r.ok()) << c.Want;
    EXPECT_EQ(r.error().message(), c.Want);
  }
  // The unknown class keeps the look-up's error as its cause.
  auto r = f.Project.Class("src/X.cls", "", "Nope", {}, {}, counting);
  // The look-up error is wrapped with %w, so its cause can still be matched.
  EXPECT_TRUE(r.error().Is(base::ErrClassNotFound()));
  // The path and flag checks come before any look-up.
  EXPECT_EQ(looked_up, 6);
}

// The parent resolves, so the class is produced, with the warning as its only note.
TEST(ClassTest, AParentDescribedByOpenEdgeGivesANote) {
  testkit::Fixture f;
  auto r = f.Project.Class("src/Doc.cls", "", "Progress.Json.ObjectModel.JsonObject", {}, {},
                           testkit::Classes(Library()));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Notes, std::vector<std::string>{
                          "Progress.Json.ObjectModel.JsonObject's parents aren't all known: check "
                          "the class compiles (abstract members of unknown parents aren't "
                          "stubbed)"});
}

// Get equals the PROTECTED access and is written bare. Set is PRIVATE and differs, so it is
// written "PRIVATE SET.".
TEST(MemberStubTest, PropertyAccessorsAndKindsWithoutStubs) {
  auto prop = Member("property", "Total", {}, {}, "DECIMAL");
  prop.Access = "PROTECTED";
  prop.Extent = "3";
  prop.Get = "PROTECTED";
  prop.Set = "PRIVATE";
  auto [text, ok] = MemberStub(true, prop);
  ASSERT_TRUE(ok);
  EXPECT_EQ(text,
            "    DEFINE PROTECTED OVERRIDE PROPERTY Total AS DECIMAL EXTENT 3 NO-UNDO\n"
            "        GET.\n"
            "        PRIVATE SET.\n");
  // "PUBLIC" differs from PROTECTED and is written before GET. "protected" matches without regard
  // to case, giving plain SET.
  prop.Get = "PUBLIC";
  prop.Set = "protected";
  EXPECT_EQ(MemberStub(false, prop).first,
            "    DEFINE PROTECTED PROPERTY Total AS DECIMAL EXTENT 3 NO-UNDO\n"
            "        PUBLIC GET.\n"
            "        SET.\n");

  // A member name cannot end the string literal of the stub's error.
  auto odd = Member("method", "Odd\"Name", {}, {}, "CHARACTER");
  // An indeterminate extent gives a bare EXTENT with no size.
  odd.Extent = "indeterminate";
  EXPECT_THAT(MemberStub(false, odd).first,
              HasSubstr("METHOD PUBLIC CHARACTER EXTENT Odd\"Name():\n"
                        "        UNDO, THROW NEW Progress.Lang.AppError(\"Not implemented: "
                        "Odd~\"Name\", 0).\n"));

  // Kinds other than method, property and event give no stub.
  for (const char* kind : {"variable", "constructor", "temp-table", "enum-member"}) {
    EXPECT_FALSE(MemberStub(false, Member(kind, "x")).second) << kind;
  }
  // A static member gets no stub even as a method.
  EXPECT_FALSE(MemberStub(false, Member("method", "S", {"STATIC"})).second);
}

}  // namespace
}  // namespace vexo::generate
