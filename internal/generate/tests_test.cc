/*
 * Checks Project::Test, which writes a skeleton unit test for a class or a procedure file. The
 * tests build class descriptions or procedure records with the testkit helpers and hand them in
 * through a class set or a procedure lookup. They then compare the generated file's path and
 * content. For a class, the expected output has one failing @Test per own public method, a Setup
 * that creates a subject when the constructors allow it, and refusals for interfaces, enums and
 * files that can't be placed. For a procedure, it has a persistent handle as subject and one test
 * per routine that other code can run.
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

// Builds a constructor member of Foo and sets its access after the call, so the cases' public,
// protected and static constructors all come from this one helper.
classes::Member Constructor(const std::string& access, std::vector<classes::Parameter> params,
                            std::vector<std::string> modifiers = {}) {
  auto m = Member("constructor", "Foo", std::move(modifiers), std::move(params));
  m.Access = access;
  return m;
}

// pkg.sub.Foo: two overloads of Bar, a static Util, a protected method, an inherited one.
classes::Description Foo(std::vector<classes::Member> constructors) {
  // Inner must stay at index 3, because the next line makes that index protected. bar differs from
  // Bar only in case and takes an INTEGER; the expected output names its test Testbar2, which is
  // distinct from TestBar even without regard to case.
  std::vector<classes::Member> members = {
      Member("method", "Bar"),
      Member("method", "bar", {}, {testkit::InputParameter("n", "INTEGER")}),
      Member("method", "Util", {"STATIC"}, {}, "CHARACTER"), Member("method", "Inner")};
  members[3].Access = "PROTECTED";
  // DeclaredIn marks FromParent as inherited from pkg.Base; the expected output gives it no test,
  // as it gives none to the protected Inner.
  auto inherited = Member("method", "FromParent");
  inherited.DeclaredIn = "pkg.Base";
  members.push_back(inherited);
  // Constructors go after the methods; the first test's expected output shows that they get no
  // test of their own.
  for (auto& c : constructors) members.push_back(std::move(c));
  auto d = Described("pkg.sub.Foo", "class", members);
  // The class file lies under src at pkg/sub, and the test mirrors that package path under a test
  // root (tests/pkg/sub/FooTest.cls).
  d.File = "src/pkg/sub/Foo.cls";
  return d;
}

// Answers every lookup with p, whatever file is asked for; p is captured by value, so the lookup
// stays usable after the caller's p is gone.
ProcedureLookup Procedures(classes::Procedure p) {
  return [p](const std::string&) -> base::Result<classes::Procedure> { return p; };
}

TEST(TestClassTest, OneFailingTestPerOwnPublicMethodWithASubject) {
  testkit::Fixture f({"src", "tests"});
  // With tests set as a test root and no file given, the test is placed under that root at the
  // class's package path.
  f.Project.TestRoots = {f.Project.Root + "/tests"};
  auto r = f.Project.Test("", "pkg.sub.Foo", testkit::Classes({Foo({Constructor("PUBLIC", {})})}),
                          nullptr);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->Files.size(), 1u);
  EXPECT_EQ(r->Files[0].Path, "tests/pkg/sub/FooTest.cls");
  EXPECT_TRUE(r->Files[0].Compile);
  EXPECT_EQ(r->Files[0].Content,
            "USING OpenEdge.Core.Assert.\n"
            "USING OpenEdge.Core.AssertionFailedError.\n"
            "\n"
            "BLOCK-LEVEL ON ERROR UNDO, THROW.\n"
            "\n"
            "/** Tests of pkg.sub.Foo */\n"
            "CLASS pkg.sub.FooTest:\n"
            "\n"
            "    DEFINE PRIVATE VARIABLE subject AS pkg.sub.Foo NO-UNDO.\n"
            "\n"
            "    @Setup.\n"
            "    METHOD PUBLIC VOID Setup():\n"
            "        subject = NEW pkg.sub.Foo().\n"
            "    END METHOD.\n"
            "\n"
            "    @TearDown.\n"
            "    METHOD PUBLIC VOID TearDown():\n"
            "        DELETE OBJECT subject NO-ERROR.\n"
            "    END METHOD.\n"
            "\n"
            "    /* METHOD PUBLIC VOID Bar() */\n"
            "    @Test.\n"
            "    METHOD PUBLIC VOID TestBar():\n"
            "        UNDO, THROW NEW AssertionFailedError(\"Test not written: Bar\", 0).\n"
            "    END METHOD.\n"
            "\n"
            "    /* METHOD PUBLIC VOID bar(INPUT n AS INTEGER) */\n"
            "    @Test.\n"
            "    METHOD PUBLIC VOID Testbar2():\n"
            "        UNDO, THROW NEW AssertionFailedError(\"Test not written: bar\", 0).\n"
            "    END METHOD.\n"
            "\n"
            "    /* METHOD PUBLIC STATIC CHARACTER Util() */\n"
            "    @Test.\n"
            "    METHOD PUBLIC VOID TestUtil():\n"
            "        UNDO, THROW NEW AssertionFailedError(\"Test not written: Util\", 0).\n"
            "    END METHOD.\n"
            "\n"
            "END CLASS.\n");
}

// Each case gives Foo's constructors and modifiers and the one line expected as the body of Setup.
TEST(TestClassTest, TheSubjectIsCreatedAsTheConstructorsAllow) {
  struct Case {
    std::vector<classes::Member> Constructors;
    std::vector<std::string> Modifiers;
    std::string Want;
  };
  const std::vector<Case> cases = {
      {{}, {}, "subject = NEW pkg.sub.Foo()."},
      {{Constructor("PUBLIC", {testkit::InputParameter("a", "INTEGER")}), Constructor("PUBLIC", {}),
        Constructor("PUBLIC", {testkit::InputParameter("b */", "CHARACTER")})},
       {},
       "subject = NEW pkg.sub.Foo()."},
      {{Constructor("PUBLIC", {testkit::InputParameter("a", "INTEGER")}),
        Constructor("PUBLIC", {testkit::InputParameter("b */", "CHARACTER")}),
        Constructor("PUBLIC", {}, {"STATIC"})},
       {},
       "/* Create the subject with one of: CONSTRUCTOR PUBLIC Foo(INPUT a AS INTEGER); "
       "CONSTRUCTOR PUBLIC Foo(INPUT b * / AS CHARACTER) */"},
      {{Constructor("PROTECTED", {})},
       {},
       "/* pkg.sub.Foo has no public constructor: get an instance as the application does. */"},
      {{Constructor("PUBLIC", {})},
       {"ABSTRACT"},
       "/* pkg.sub.Foo is abstract: create an instance of a subclass. */"},
  };
  testkit::Fixture f;
  for (const auto& c : cases) {
    auto foo = Foo(c.Constructors);
    // The modifiers are set on the whole description after Foo builds it, so ABSTRACT applies to
    // the class itself.
    foo.Modifiers = c.Modifiers;
    // The test's file is given, so the default fixture needs no test root.
    auto r = f.Project.Test("src/FooTest.cls", "pkg.sub.Foo", testkit::Classes({foo}), nullptr);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // The match includes the indent and END METHOD, so Want must be the whole body of Setup.
    EXPECT_THAT(r->Files[0].Content, HasSubstr("    METHOD PUBLIC VOID Setup():\n        " +
                                               c.Want + "\n    END METHOD.\n"));
  }
}

// A class whose methods are all static gets no subject variable, Setup or TearDown.
TEST(TestClassTest, StaticMethodsOnlyNeedNoSubject) {
  testkit::Fixture f;
  auto d = Described("Util", "class", {Member("method", "Pad", {"STATIC"})});
  d.File = "src/Util.cls";
  auto r = f.Project.Test("", "Util", testkit::Classes({d}), nullptr);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Without test roots the test goes beside the class.
  EXPECT_EQ(r->Files[0].Path, "src/UtilTest.cls");
  // Util is in no package, so the test class is plain UtilTest, and its first test follows the
  // header directly.
  EXPECT_THAT(r->Files[0].Content, HasSubstr("CLASS UtilTest:\n\n    /* METHOD PUBLIC STATIC"));
  EXPECT_THAT(r->Files[0].Content, Not(HasSubstr("Setup")));
  EXPECT_THAT(r->Files[0].Content, Not(HasSubstr("subject")));
}

// Each case gives the file, the target and the exact refusal expected. Json.Thing has no File, so
// a test can only be placed for it when a file is given; that file is then checked for its
// extension and for lying under a PROPATH entry.
TEST(TestClassTest, RefusesWhatItCannotTest) {
  testkit::Fixture f;
  auto inherited_only = Described("Kid", "class", {});
  // Kid's only method is declared in Parent, so Kid has nothing of its own to test.
  auto m = Member("method", "Run");
  m.DeclaredIn = "Parent";
  inherited_only.Members.push_back(m);
  auto iface = Described("acme.IFoo", "interface", {Member("method", "Run")});
  auto enumeration = Described("acme.Color", "enum", {});
  auto nowhere = Described("Json.Thing", "class", {Member("method", "Run")});  // no source file
  auto classes = testkit::Classes({inherited_only, iface, enumeration, nowhere});
  struct Case {
    std::string File, Target, Want;
  };
  const std::vector<Case> cases = {
      {"src/T.cls", "Kid", "Kid has no public methods of its own to test"},
      {"src/T.cls", "acme.IFoo", "acme.IFoo is an interface: test a class implementing it"},
      {"src/T.cls", "acme.Color", "acme.Color is an enum: test a class implementing it"},
      {"", "Json.Thing",
       "Json.Thing has no source file in the project and the environment has no test root: give "
       "the test's file"},
      {"src/T.p", "Json.Thing", "src/T.p: expected a .cls file"},
      {"lib/T.cls", "Json.Thing",
       "lib/T.cls is not under any PROPATH entry: a class must be, its package is its folder "
       "there"},
      {"src/T.cls", "Missing", "Missing: class not found"},
  };
  for (const auto& c : cases) {
    auto r = f.Project.Test(c.File, c.Target, classes, nullptr);
    // The wanted message is printed when a call succeeds where a refusal was expected.
    ASSERT_FALSE(r.ok()) << c.Want;
    EXPECT_EQ(r.error().message(), c.Want);
  }
}

// Builds a routine of a procedure file whose signature is just a keyword and the name. Only the
// kind "procedure" gets PROCEDURE; every other kind, the variable included, gets FUNCTION.
classes::Member Routine(const std::string& kind, const std::string& name,
                        std::vector<std::string> modifiers = {}, const std::string& access = "") {
  classes::Member m;
  m.Kind = kind;
  m.Name = name;
  m.Access = access;
  m.Modifiers = std::move(modifiers);
  m.Signature = (kind == "procedure" ? "PROCEDURE " : "FUNCTION ") + name;
  return m;
}

// Only Fetch and Total get tests. Hidden is private; Remote, Later, Native and Elsewhere carry IN
// SUPER, FORWARD, EXTERNAL and IN hLib; and x is a variable.
TEST(TestProcedureTest, RoutinesOthersCanRunGetTestsAndASubject) {
  testkit::Fixture f;
  classes::Procedure p;
  p.File = "src/app/orders.p";
  p.RunName = "app/orders.p";
  p.Signature = "RUN app/orders.p.";
  p.Members = {Routine("procedure", "Fetch"),
               Routine("procedure", "Hidden", {}, "PRIVATE"),
               Routine("function", "Total"),
               Routine("procedure", "Remote", {"IN SUPER"}),
               Routine("function", "Later", {"FORWARD"}),
               Routine("procedure", "Native", {"EXTERNAL \"libc.so\""}),
               Routine("function", "Elsewhere", {"IN hLib"}),
               Routine("variable", "x")};
  // Fetch's signature holds a comment, which the generated header comment shows broken up as "/ *
  // odd * /".
  p.Members[0].Signature = "PROCEDURE Fetch (INPUT c AS CHARACTER) /* odd */";
  // No file is given and the fixture has no test roots, so the test goes beside the procedure as
  // orders_test.p.
  auto r = f.Project.Test("", "src/app/orders.p", nullptr, Procedures(p));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Files[0].Path, "src/app/orders_test.p");
  EXPECT_EQ(r->Files[0].Content,
            "USING OpenEdge.Core.Assert.\n"
            "USING OpenEdge.Core.AssertionFailedError.\n"
            "\n"
            "BLOCK-LEVEL ON ERROR UNDO, THROW.\n"
            "\n"
            "/* Tests of app/orders.p */\n"
            "\n"
            "DEFINE VARIABLE hSubject AS HANDLE NO-UNDO.\n"
            "\n"
            "@Setup.\n"
            "PROCEDURE Setup:\n"
            "    RUN app/orders.p PERSISTENT SET hSubject.\n"
            "END PROCEDURE.\n"
            "\n"
            "@TearDown.\n"
            "PROCEDURE TearDown:\n"
            "    IF VALID-HANDLE(hSubject) THEN DELETE PROCEDURE hSubject.\n"
            "END PROCEDURE.\n"
            "\n"
            "/* PROCEDURE Fetch (INPUT c AS CHARACTER) / * odd * / */\n"
            "@Test.\n"
            "PROCEDURE TestFetch:\n"
            "    UNDO, THROW NEW AssertionFailedError(\"Test not written: Fetch\", 0).\n"
            "END PROCEDURE.\n"
            "\n"
            "/* FUNCTION Total */\n"
            "@Test.\n"
            "PROCEDURE TestTotal:\n"
            "    UNDO, THROW NEW AssertionFailedError(\"Test not written: Total\", 0).\n"
            "END PROCEDURE.\n");
}

// The procedure takes a parameter, so Setup can't run it bare and only holds a comment with its
// RUN statement. The test is placed under tests with the folder below src (app) kept.
TEST(TestProcedureTest, WithParametersTheSetupOnlySaysHowToRunIt) {
  testkit::Fixture f({"src", "tests"});
  f.Project.TestRoots = {f.Project.Root + "/tests", f.Project.Root + "/more"};
  classes::Procedure p;
  p.File = "src/app/orders.p";
  p.RunName = "app/orders.p";
  p.Parameters.push_back(testkit::InputParameter("pc", "CHARACTER"));
  p.Signature = "RUN app/orders.p (INPUT pc AS CHARACTER).";
  p.Members = {Routine("procedure", "Fetch")};
  auto r = f.Project.Test("", "src/app/orders.p", nullptr, Procedures(p));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Files[0].Path, "tests/app/orders_test.p");
  EXPECT_THAT(r->Files[0].Content,
              HasSubstr("PROCEDURE Setup:\n    /* Run it with its parameters: RUN app/orders.p "
                        "(INPUT pc AS CHARACTER). PERSISTENT SET hSubject */\nEND PROCEDURE.\n"));
}

// tool.w has only a private routine, so there is no subject. Its one test is TestRun, for running
// the file itself, headed by its RUN statement.
TEST(TestProcedureTest, NothingToRunButTheProcedureItself) {
  testkit::Fixture f;
  classes::Procedure p;
  p.File = "src/tool.w";
  p.RunName = "tool.w";
  p.Signature = "RUN tool.w.";
  p.Members = {Routine("procedure", "Inner", {}, "PRIVATE")};
  auto r = f.Project.Test("src/tool_test.p", "src/tool.w", nullptr, Procedures(p));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_THAT(r->Files[0].Content, Not(HasSubstr("Setup")));
  EXPECT_THAT(r->Files[0].Content,
              HasSubstr("/* RUN tool.w. */\n@Test.\nPROCEDURE TestRun:\n    UNDO, THROW NEW "
                        "AssertionFailedError(\"Test not written: tool.w\", 0).\n"));

  // A given test file must be a .p, even when the subject is a .w.
  auto w = f.Project.Test("src/tool_test.w", "src/tool.w", nullptr, Procedures(p));
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message(), "src/tool_test.w: expected a .p file");

  // The lookup's own error is passed back unchanged as the result's error.
  auto missing = f.Project.Test("", "src/none.p", nullptr, [](const std::string& file) {
    return base::Result<classes::Procedure>(
        base::Errorf("%s: no such file in the project or on PROPATH", file));
  });
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "src/none.p: no such file in the project or on PROPATH");
}

}  // namespace
}  // namespace vexo::generate
