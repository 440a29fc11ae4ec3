/*
 * These tests drive Project::Procedure through the shared fixture, comparing rendered text, the
 * fields of the returned file and error messages. They cover the built-in template with parameters
 * and internal procedures, a bare file outside the PROPATH and a description that must not close
 * the header comment. They also cover each refusal, a project override template, including its
 * parse and run errors, and a template reached through a symbolic link out of the project, both
 * trusted and untrusted. A last test checks that every template kind has a built-in template and
 * that an unknown kind is refused.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "internal/generate/project.h"
#include "internal/generate/testkit.h"

namespace vexo::generate {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The ".P" extension is accepted, and the modes and types are normalised: " output " becomes
// OUTPUT, a blank mode INPUT, and the class name loses its surrounding blanks. The header's File
// line shows the RUN name app/orders.P rather than the src path.
TEST(ProcedureTest, RendersHeaderParametersAndInternalProcedures) {
  testkit::Fixture f;
  auto r = f.Project.Procedure(
      "src/app/orders.P", "Lists the orders.",
      {{" output ", "phOrders", "table-handle"}, {"", "poFilter", " Progress.Lang.Object "}},
      {{"Fetch", {{"INPUT-OUTPUT", "piCount", "INTEGER"}}}, {"Reset", {}}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->Files.size(), 1u);
  const File& file = r->Files[0];
  EXPECT_EQ(file.Path, "src/app/orders.P");
  EXPECT_EQ(file.Abs(), f.Project.Root + "/src/app/orders.P");
  EXPECT_EQ(file.Template, "built-in");
  EXPECT_TRUE(file.Compile);
  EXPECT_FALSE(file.Exists);
  EXPECT_TRUE(r->Notes.empty());
  EXPECT_EQ(file.Content,
            "/*------------------------------------------------------------------------\n"
            "    File    : app/orders.P\n"
            "    Purpose : Lists the orders.\n"
            "  ----------------------------------------------------------------------*/\n"
            "\n"
            "BLOCK-LEVEL ON ERROR UNDO, THROW.\n"
            "\n"
            "DEFINE OUTPUT PARAMETER TABLE-HANDLE phOrders.\n"
            "DEFINE INPUT PARAMETER poFilter AS Progress.Lang.Object NO-UNDO.\n"
            "\n"
            "/* ***************************  Main Block  *************************** */\n"
            "\n"
            "PROCEDURE Fetch:\n"
            "    DEFINE INPUT-OUTPUT PARAMETER piCount AS INTEGER NO-UNDO.\n"
            "\n"
            "END PROCEDURE.\n"
            "\n"
            "PROCEDURE Reset:\n"
            "\n"
            "END PROCEDURE.\n");
}

// With no description the Purpose line is left out. With no parameters or internal procedures,
// only the header, BLOCK-LEVEL and the main-block banner remain.
TEST(ProcedureTest, BareProcedureOutsideThePropathIsNamedByItsPath) {
  testkit::Fixture f;
  auto r = f.Project.Procedure("tools/x.p", "", {}, {});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Files[0].Content,
            "/*------------------------------------------------------------------------\n"
            "    File    : tools/x.p\n"
            "  ----------------------------------------------------------------------*/\n"
            "\n"
            "BLOCK-LEVEL ON ERROR UNDO, THROW.\n"
            "\n"
            "/* ***************************  Main Block  *************************** */\n");
}

TEST(ProcedureTest, DescriptionCannotCloseTheHeaderComment) {
  testkit::Fixture f;
  auto r = f.Project.Procedure("src/x.p", "Runs */ MESSAGE \"boo\". /* nested", {}, {});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_THAT(r->Files[0].Content,
              HasSubstr("    Purpose : Runs * / MESSAGE \"boo\". / * nested\n"));
}

// The paths "../x.p" and "src/../../x.p" resolve against the project folder to the scratch
// folder's x.p, which lies outside the project, as does an absolute path to elsewhere.
TEST(ProcedureTest, RefusesBadInput) {
  testkit::Fixture f;
  struct Case {
    std::string File;
    std::vector<Param> Params;
    std::vector<Routine> Routines;
    std::string Want;
  };
  const std::string outside = f.Dir.At("elsewhere/x.p");
  const std::vector<Case> cases = {
      {"src/defs.i", {}, {}, "src/defs.i: expected a .p or .w file"},
      {"../x.p", {}, {}, f.Dir.At("x.p") + " is outside the project"},
      {"src/../../x.p", {}, {}, f.Dir.At("x.p") + " is outside the project"},
      {outside, {}, {}, outside + " is outside the project"},
      {"src/x.p", {{"", "1st", "INTEGER"}}, {}, "parameter \"1st\" is not a valid ABL name"},
      {"src/x.p", {{"", "A", "INTEGER"}, {"", "a", "INTEGER"}}, {}, "parameter a is given twice"},
      {"src/x.p",
       {{"return", "a", "INTEGER"}},
       {},
       "parameter a: mode \"return\": expected INPUT, OUTPUT or INPUT-OUTPUT"},
      {"src/x.p",
       {{"BUFFER", "a", "Customer"}},
       {},
       "parameter a: mode \"BUFFER\": expected INPUT, OUTPUT or INPUT-OUTPUT"},
      {"src/x.p",
       {{"", "a", "INTEGER EXTENT 3"}},
       {},
       "parameter a: type \"INTEGER EXTENT 3\": expected a data type or a class name"},
      {"src/x.p",
       {{"", "a", "  "}},
       {},
       "parameter a: type \"  \": expected a data type or a class name"},
      {"src/x.p", {}, {{"Do It", {}}}, "internal procedure \"Do It\" is not a valid ABL name"},
      {"src/x.p", {}, {{"Go", {}}, {"GO", {}}}, "internal procedure GO is given twice"},
      {"src/x.p",
       {},
       {{"Go", {{"", "p", "CHAR(8)"}}}},
       "internal procedure Go: parameter p: type \"CHAR(8)\": expected a data type or a class "
       "name"},
  };
  for (const auto& c : cases) {
    auto r = f.Project.Procedure(c.File, "", c.Params, c.Routines);
    ASSERT_FALSE(r.ok()) << c.File;
    EXPECT_EQ(r.error().message(), c.Want);
  }
}

TEST(ProcedureTest, ProjectOverrideIsUsedAndNamed) {
  testkit::Fixture f;
  f.Write("src/x.p", "old\n");
  f.Write(".vexo/templates/procedure.tmpl",
          "\xEF\xBB\xBF/* {{.File}} {{quote .RunName}} */\r\n{{range .Parameters}}{{.Name}} "
          "{{end}}\r\n");
  // The override's leading byte-order mark is dropped and its CRLF line ends come out as LF, and
  // quote wraps the RUN name in double quotes.
  auto r = f.Project.Procedure("src/x.p", "", {{"", "a", "INTEGER"}}, {});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Files[0].Content, "/* src/x.p \"x.p\" */\na \n");
  EXPECT_EQ(r->Files[0].Template, ".vexo/templates/procedure.tmpl");
  // The file is still generated; the caller is told it is there.
  EXPECT_TRUE(r->Files[0].Exists);

  // A parse error names the template file, the kind and the line; a missing field fails only when
  // the template runs.
  f.Write(".vexo/templates/procedure.tmpl", "line one\n{{if .Parameters}}\n");
  auto broken = f.Project.Procedure("src/x.p", "", {}, {});
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(),
            "template .vexo/templates/procedure.tmpl: procedure:2: {{if}} without its {{end}}");

  f.Write(".vexo/templates/procedure.tmpl", "{{.Nope}}");
  auto failing = f.Project.Procedure("src/x.p", "", {}, {});
  ASSERT_FALSE(failing.ok());
  EXPECT_EQ(failing.error().message(),
            "template .vexo/templates/procedure.tmpl: procedure:1: no field Nope in the data here");
}

// A template that is a link out of the project is read once the user trusts the project, wherever
// the link leads, back into the project or not; before, it is refused without a look past it.
TEST(ProcedureTest, ATemplateThatLinksOutIsReadOnceTrusted) {
  // One target leads out of the project; the other goes out through elsewhere and back in by "..",
  // which is kept because the link text is not cleaned.
  struct Case {
    const char* Target;  // under the scratch folder
    bool Trusted;
  } cases[] = {
      {"elsewhere/p.tmpl", false},
      {"elsewhere/../proj/mine.tmpl", false},
      {"elsewhere/p.tmpl", true},
      {"elsewhere/../proj/mine.tmpl", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Target) + (c.Trusted ? ", trusted" : ", untrusted"));
    testkit::Fixture f;
    f.Project.Trusted = c.Trusted;
    if (c.Trusted) f.Project.Look = {"/"};
    f.Dir.Write("elsewhere/p.tmpl", "/* linked {{.File}} */\n");
    f.Write("mine.tmpl", "/* linked {{.File}} */\n");
    // Writing .keep creates the templates folder, which must exist before the symbolic link can be
    // made inside it.
    f.Write(".vexo/templates/.keep", "");
    const std::string target = f.Dir.path() + "/" + c.Target;  // as written, not cleaned
    ASSERT_EQ(::symlink(target.c_str(), f.Dir.At("proj/.vexo/templates/procedure.tmpl").c_str()),
              0);
    auto r = f.Project.Procedure("src/x.p", "", {}, {});
    if (!c.Trusted) {
      ASSERT_FALSE(r.ok());
      // Untrusted, both links are refused, even the one that leads back into the project.
      EXPECT_THAT(r.error().message(), HasSubstr("is outside"));
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->Files[0].Content, "/* linked src/x.p */\n");
    EXPECT_EQ(r->Files[0].Template, ".vexo/templates/procedure.tmpl");
  }
}

// The Data text of each kind starts with ".File". The unknown kind's error lists all the kinds in
// the order TemplateKinds gives them.
TEST(BuiltInTemplateTest, EveryKindAndAnUnknownOne) {
  for (const auto& kind : TemplateKinds()) {
    auto b = BuiltInTemplate(kind);
    ASSERT_TRUE(b.ok()) << kind;
    EXPECT_THAT(b->Text, Not(testing::IsEmpty()));
    EXPECT_EQ(b->Data.rfind(".File", 0), 0u) << kind;
  }
  auto none = BuiltInTemplate("form");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(),
            "no template \"form\": expected one of procedure, class, test-class, test-procedure, "
            "temp-table, dataset");
}

}  // namespace
}  // namespace vexo::generate
