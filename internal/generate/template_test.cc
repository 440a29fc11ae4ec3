/*
 * Checks Template::Parse and Template::Execute through the Render helper, which parses a text as
 * the template "t" with one extra function and runs it on a fixed record. Each test is a table of
 * template texts with the exact output or error message wanted. Together the tables cover each
 * action of the language, parse errors and execution errors with their line numbers, and the
 * limits on nesting depth and output size.
 */
#include "internal/generate/template.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vexo::generate {
namespace {

using ::testing::HasSubstr;
using Value = base::json::Value;

const FuncMap& TestFuncs() {
  // Built once as a function-local static and shared by every Render call, so the returned
  // reference stays valid for the whole test run.
  static const FuncMap funcs = {
      {"twice", [](const std::vector<Value>& args) -> base::Result<Value> {
         // Anything but exactly one text argument fails; the executor prefixes this message with
         // "calling twice: ", as the execution-error table expects.
         if (args.size() != 1 || !args[0].is_string()) return base::Error::New("want one text");
         return Value(args[0].get<std::string>() + args[0].get<std::string>());
       }}};
  return funcs;
}

// A parse failure is returned unchanged, so the parse-error table compares Parse's own message,
// and Execute runs only on a template that parsed.
base::Result<std::string> Render(const std::string& text, const Value& data) {
  auto t = Template::Parse("t", text, TestFuncs());
  if (!t.ok()) return t.error();
  return t->Execute(data);
}

// Each call parses a fresh record. Empty, Zero, No and None cover every false value the language
// names, and Rec nests a record inside a list inside a record.
Value Data() {
  return Value::parse(R"({
    "Name": "Customer", "Empty": "", "Zero": 0, "Yes": true, "No": false,
    "List": ["a", "b", "c"], "None": [],
    "Rec": {"Inner": "deep", "Items": [{"N": "x"}, {"N": "y"}]}
  })");
}

TEST(TemplateTest, RendersTheLanguage) {
  struct Case {
    const char* Text;
    const char* Want;
  };
  // Some wanted outputs follow from the rules of the built-in functions. In {{print "a" 1 2 "b"
  // .Yes}}, only 1 and 2 are adjacent non-text operands, so one blank appears, giving "a1 2btrue".
  // {{len .Name}} gives 8, the bytes of "Customer". {{eq .Zero 1 0}} is true because 0 matches the
  // last operand.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"Hi {{.Name}}!", "Hi Customer!"},
      {"{{.Rec.Inner}}", "deep"},
      {"{{$.Name}}", "Customer"},
      {"{{\"lit\"}} {{`raw\\n`}} {{42}} {{true}}", "lit raw\\n 42 true"},
      {"{{if .Yes}}y{{else}}n{{end}}", "y"},
      {"{{if .No}}y{{else if .Name}}name{{else}}n{{end}}", "name"},
      // false, 0, "", an empty list count as false
      {"{{if .No}}1{{end}}{{if .Zero}}2{{end}}{{if .Empty}}3{{end}}{{if .None}}4{{end}}-", "-"},
      {"{{range .List}}[{{.}}]{{end}}", "[a][b][c]"},
      {"{{range .None}}x{{else}}empty{{end}}", "empty"},
      {"{{range $i, $x := .List}}{{if $i}}, {{end}}{{$x}}{{end}}", "a, b, c"},
      {"{{range $r := .Rec.Items}}{{$r.N}}{{$.Name}} {{end}}", "xCustomer yCustomer "},
      {"{{range .Rec.Items}}{{.N}}{{end}}", "xy"},
      {"a  \n  {{- .Name -}}  \n  b", "aCustomerb"},
      {"a {{/* a comment */}}b {{- /* trimmed */ -}} c", "a bc"},
      {"{{twice .Name}}", "CustomerCustomer"},
      {"{{.Name | twice}}", "CustomerCustomer"},
      {"{{twice (twice \"ab\")}}", "abababab"},
      {"{{print \"a\" 1 2 \"b\" .Yes}}", "a1 2btrue"},
      {"{{not .Yes}} {{and .Yes .Name}} {{or .Empty .Name}}", "false Customer Customer"},
      {"{{eq .Name \"Customer\"}} {{ne 1 2}} {{eq .Zero 1 0}}", "true true true"},
      {"{{len .List}} {{len .Name}}", "3 8"},
      {"{{.List}}", "[a b c]"},
      {"x {{\"}}\"}} y", "x }} y"},
  };
  // ASSERT returns from the whole test, so the first case that fails to render hides the cases
  // after it.
  for (const auto& c : cases) {
    auto got = Render(c.Text, Data());
    ASSERT_TRUE(got.ok()) << c.Text << ": " << got.error().message();
    EXPECT_EQ(*got, c.Want) << c.Text;
  }
}

TEST(TemplateTest, ParseErrorsNameTheLine) {
  struct Case {
    const char* Text;
    const char* Want;
  };
  const Case cases[] = {
      {"a\n{{.Name", "t:2: unclosed action"},
      {"{{if .Yes}}x", "t:1: {{if}} without its {{end}}"},
      {"x\n\n{{end}}", "t:3: unexpected {{end}}"},
      {"{{range .List}}{{else}}{{else}}{{end}}", "t:1: {{else}} after {{else}}"},
      {"{{nosuch .Name}}", "t:1: function \"nosuch\" not defined"},
      {"{{$x}}", "t:1: undefined variable $x"},
      {"{{.Name .Name}}", "t:1: only a function takes arguments"},
      {"{{(twice .Name}}", "t:1: unclosed left parenthesis"},
      {"{{/* open", "t:1: unclosed comment"},
      {"{{\"open}}", "t:1: unterminated quoted text"},
      {"{{}}", "t:1: missing value for command"},
      {"{{template \"x\"}}", "t:1: {{template}} is not supported"},
  };
  for (const auto& c : cases) {
    auto got = Render(c.Text, Data());
    ASSERT_FALSE(got.ok()) << c.Text;
    EXPECT_EQ(got.error().message(), c.Want) << c.Text;
  }
}

// Errors raised while running carry the line of the action that failed. Both a caller's function
// and a built-in like not have their message wrapped in "calling <name>: ".
TEST(TemplateTest, ExecutionErrorsNameTheLine) {
  struct Case {
    const char* Text;
    const char* Want;
  };
  const Case cases[] = {
      {"\n{{.Missing}}", "t:2: no field Missing in the data here"},
      {"{{.Name.Inner}}", "t:1: can't read field Inner of a text"},
      {"{{range .Name}}{{end}}", "t:1: range can't iterate over a text"},
      {"{{twice .List}}", "t:1: calling twice: want one text"},
      {"{{not 1 2}}", "t:1: calling not: wrong number of arguments for not: want 1, got 2"},
  };
  for (const auto& c : cases) {
    auto got = Render(c.Text, Data());
    ASSERT_FALSE(got.ok()) << c.Text;
    EXPECT_EQ(got.error().message(), c.Want) << c.Text;
  }
}

// Nesting 200 deep is refused for blocks and for parentheses alike, even though each text is well
// formed.
TEST(TemplateTest, DeepNestingAndHugeOutputAreRefused) {
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "{{if .Yes}}";
  for (int i = 0; i < 200; ++i) deep += "{{end}}";
  auto nested = Render(deep, Data());
  ASSERT_FALSE(nested.ok());
  EXPECT_THAT(nested.error().message(), HasSubstr("nest too deeply"));

  std::string parens = "{{print " + std::string(200, '(') + "1" + std::string(200, ')') + "}}";
  auto p = Render(parens, Data());
  ASSERT_FALSE(p.ok());
  EXPECT_THAT(p.error().message(), HasSubstr("nest too deeply"));

  // Nested loops over modest data multiply into output that is cut off with an error.
  Value big = Value::object();
  // 300 texts of 100 bytes each, looped three deep, would need 300 × 300 × 300 × 100 = 2.7e9
  // bytes. That is far past kMaxTemplateOutput (16 << 20 = 16,777,216), so execution must stop
  // with an error.
  big["L"] = Value::array();
  for (int i = 0; i < 300; ++i) big["L"].push_back(std::string(100, 'x'));
  auto huge = Render("{{range .L}}{{range $.L}}{{range $.L}}{{.}}{{end}}{{end}}{{end}}", big);
  ASSERT_FALSE(huge.ok());
  EXPECT_THAT(huge.error().message(), HasSubstr("the output passes"));
}

}  // namespace
}  // namespace vexo::generate
