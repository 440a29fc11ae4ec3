/*
 * Checks the exact text that Parameter, Member and the JSON encoder produce from hand-built
 * values. P fills a Parameter from four strings. Each test lists cases with the text it expects,
 * so any change to a signature's word order or spacing fails a case here.
 */
#include "internal/classes/model.h"

#include <gtest/gtest.h>

namespace vexo::classes {
namespace {

// Builds a Parameter. The extent defaults to empty, which the cases below show writes no EXTENT
// clause.
Parameter P(std::string mode, std::string name, std::string type, std::string extent = "") {
  Parameter p;
  p.Mode = std::move(mode);
  p.Name = std::move(name);
  p.Type = std::move(type);
  p.Extent = std::move(extent);
  return p;
}

// A LIKE parameter writes LIKE and its field instead of AS. TABLE and DATASET-HANDLE come before
// the name. A BUFFER with no mode writes FOR and its table. An extent of "indeterminate" writes
// EXTENT with no number. An empty type still writes "AS " with its trailing space.
TEST(ParameterTest, TextOfEveryForm) {
  Parameter like = P("INPUT-OUTPUT", "pcValue", "");
  like.Like = "Customer.Name";
  Parameter buffer = P("", "bCustomer", "BUFFER");
  buffer.Table = "Customer";
  struct Case {
    Parameter P;
    std::string Want;
  } cases[] = {
      {P("INPUT", "pcName", "CHARACTER"), "INPUT pcName AS CHARACTER"},
      {P("OUTPUT", "piCount", "INTEGER", "3"), "OUTPUT piCount AS INTEGER EXTENT 3"},
      {like, "INPUT-OUTPUT pcValue LIKE Customer.Name"},
      {P("INPUT", "ttOrder", "TABLE"), "INPUT TABLE ttOrder"},
      {P("OUTPUT", "phDataset", "DATASET-HANDLE"), "OUTPUT DATASET-HANDLE phDataset"},
      {buffer, "BUFFER bCustomer FOR Customer"},
      {P("INPUT", "paValues", "CHARACTER", "indeterminate"), "INPUT paValues AS CHARACTER EXTENT"},
      {P("", "x", ""), "x AS "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.P.Text(), c.Want);
  // A parameter list with no parameters still gets its parentheses.
  EXPECT_EQ(ParamsText({}), "()");
  EXPECT_EQ(ExtentText("indeterminate"), " EXTENT");
  EXPECT_EQ(ExtentText("10"), " EXTENT 10");
  EXPECT_EQ(ExtentText(""), "");
}

TEST(MemberTest, SignEveryKind) {
  auto make = [](std::string kind, std::string name) {
    Member m;
    m.Kind = std::move(kind);
    m.Name = std::move(name);
    return m;
  };
  std::vector<std::pair<Member, std::string>> cases;
  Member m = make("method", "Split");
  m.Access = "PUBLIC";
  m.Modifiers = {"STATIC"};
  m.Type = "CHARACTER";
  m.Extent = "2";
  m.Parameters = {P("INPUT", "pcText", "CHARACTER")};
  cases.push_back({m, "METHOD PUBLIC STATIC CHARACTER EXTENT 2 Split(INPUT pcText AS CHARACTER)"});
  m = make("method", "Run");
  m.Type = "VOID";
  cases.push_back({m, "METHOD VOID Run()"});
  m = make("destructor", "Customer");
  m.Access = "PUBLIC";
  cases.push_back({m, "DESTRUCTOR PUBLIC Customer()"});
  m = make("property", "Name");
  m.Access = "PUBLIC";
  m.Type = "CHARACTER";
  // An accessor whose access equals the property's is written without it, so GET stays plain while
  // SET shows PRIVATE. Once both are empty, no accessors are written at all.
  m.Get = "PUBLIC";
  m.Set = "PRIVATE";
  cases.push_back({m, "DEFINE PUBLIC PROPERTY Name AS CHARACTER GET. PRIVATE SET."});
  m.Set = "PUBLIC";
  cases.push_back({m, "DEFINE PUBLIC PROPERTY Name AS CHARACTER GET. SET."});
  m.Set = "";
  m.Get = "";
  cases.push_back({m, "DEFINE PUBLIC PROPERTY Name AS CHARACTER"});
  m = make("variable", "cNames");
  m.Access = "PRIVATE";
  m.Type = "CHARACTER";
  m.Extent = "indeterminate";
  cases.push_back({m, "DEFINE PRIVATE VARIABLE cNames AS CHARACTER EXTENT"});
  m = make("event", "Done");
  m.Access = "PUBLIC";
  m.Type = "acme.DoneHandler";
  m.Parameters = {P("INPUT", "x", "INTEGER")};
  // With a delegate type, the event's parameters are not written. Clearing the type switches the
  // event to the SIGNATURE VOID form built from those parameters.
  cases.push_back({m, "DEFINE PUBLIC EVENT Done DELEGATE acme.DoneHandler"});
  m.Type = "";
  cases.push_back({m, "DEFINE PUBLIC EVENT Done SIGNATURE VOID(INPUT x AS INTEGER)"});
  m = make("temp-table", "ttItem");
  m.Access = "PRIVATE";
  m.NoUndo = true;
  m.Like = "Item";
  cases.push_back({m, "DEFINE PRIVATE TEMP-TABLE ttItem NO-UNDO LIKE Item"});
  m = make("dataset", "dsOrder");
  m.Access = "PRIVATE";
  m.Tables = {"ttOrder", "ttLine"};
  cases.push_back({m, "DEFINE PRIVATE DATASET dsOrder FOR ttOrder, ttLine"});
  m = make("buffer", "b");
  cases.push_back({m, "DEFINE BUFFER b FOR"});
  m = make("enum-member", "ReadWrite");
  m.Type = "Read, Write";
  cases.push_back({m, "ReadWrite = Read, Write"});
  cases.push_back({make("enum-member", "Red"), "Red"});
  m = make("procedure", "calcTotal");
  m.Access = "PRIVATE";
  m.Parameters = {P("INPUT", "piOrder", "INTEGER")};
  // Procedures and functions put the access after the name and keep a space before the parameter
  // list, unlike methods.
  cases.push_back({m, "PROCEDURE calcTotal PRIVATE (INPUT piOrder AS INTEGER)"});
  cases.push_back({make("procedure", "init"), "PROCEDURE init ()"});
  m = make("function", "getName");
  m.Access = "PRIVATE";
  m.Type = "CHARACTER";
  m.Modifiers = {"FORWARD"};
  m.Parameters = {P("INPUT", "piNum", "INTEGER")};
  cases.push_back(
      {m, "FUNCTION getName RETURNS CHARACTER PRIVATE (INPUT piNum AS INTEGER) FORWARD"});
  for (auto& [member, want] : cases) {
    member.Sign();
    EXPECT_EQ(member.Signature, want);
  }
  // Sign leaves the signature as it was for a kind it doesn't handle.
  Member unknown = make("frame", "f");
  unknown.Signature = "kept";
  unknown.Sign();
  EXPECT_EQ(unknown.Signature, "kept");
}

// Imports are set but are not expected in the JSON. An empty Members list is still written as [],
// while an Index with no fields writes null.
TEST(ClassTest, EmptyClassWritesOnlyItsRequiredKeys) {
  Class c;
  c.Name = "acme.Empty";
  c.Kind = "class";
  c.Source = "source";
  c.Imports = {"acme."};
  EXPECT_EQ(base::json::Dump(base::json::Encode(c)),
            R"({"name":"acme.Empty","kind":"class","source":"source","members":[]})");
  Index none;
  none.Name = "i";
  EXPECT_EQ(base::json::Dump(base::json::Encode(none)), R"({"name":"i","fields":null})");
}

}  // namespace
}  // namespace vexo::classes
