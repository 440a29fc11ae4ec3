/*
 * Tests Compare on schemas that are built in code, rendered to .df text and parsed back, so each
 * side goes through the parser as a dump would. Results are checked as the JSON a caller receives,
 * where empty lists are left out. The last test exercises Catalog::Previous and Catalog::OpenFile
 * on a test project.
 */
#include "internal/schema/compare.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/platform/fs.h"
#include "internal/schema/catalog.h"
#include "internal/schema/parse.h"
#include "internal/schema/testkit.h"

namespace vexo::schema {
namespace {

using base::json::Value;
using testkit::MakeIndex;
using testkit::MakeTable;
using testkit::MustParse;
using testkit::RenderDf;

// Renders the tables and sequences to .df text and parses that text, so each schema is what the
// parser makes of it.
Database Schema(const std::vector<Table>& tables, const std::vector<Sequence>& sequences = {}) {
  return MustParse(RenderDf(tables, sequences));
}

// The defaults compare the whole database, without storage and with max 0, which Compare turns
// into a limit of 50. On an error the EXPECT fails and a null Value comes back, so the test goes
// on to report the mismatches.
Value Diff(const Database& a, const Database& b, const std::string& table = "",
           bool storage = false, int64_t max = 0) {
  auto d = Compare(a, b, table, storage, max);
  EXPECT_TRUE(d.ok()) << d.error().message();
  return d.ok() ? base::json::Encode(*d) : Value();
}

// Two fields, a unique CustNum index and a Name index, with area, order and labels set. Each test
// can then change one property against this baseline.
Table Customer() {
  Table t = MakeTable("Customer", {"CustNum:integer", "Name"},
                      {MakeIndex("CustNum", {"CustNum"}, true), MakeIndex("Name", {"Name"})});
  t.Label = "Customer";
  t.Area = "Data";
  t.Fields[0].Order = 10;
  t.Fields[1].Order = 20;
  t.Fields[1].Label = "Name";
  t.Indexes[1].Area = "Index";
  return t;
}

// A table and field renamed only in letter case compare as identical. Once the label differs, the
// table is reported under the second side's spelling, CUSTOMER.
TEST(CompareTest, IdenticalSchemasAndNamesInOtherCase) {
  Table lower = Customer();
  lower.Name = "CUSTOMER";
  lower.Fields[0].Name = "custnum";
  EXPECT_EQ(Diff(Schema({Customer()}), Schema({lower})).dump(), R"({"identical":true})");

  lower.Label = "Client";
  Value d = Diff(Schema({Customer()}), Schema({lower}));
  EXPECT_EQ(d["tablesChanged"][0]["table"], "CUSTOMER");
  EXPECT_EQ(d["tablesChanged"][0]["changes"],
            Value::parse(R"([{"property":"label","from":"Customer","to":"Client"}])"));
}

// A label cleared on the second side shows as to null. A trigger added only there shows as from
// null with the whole trigger list.
TEST(CompareTest, PropertiesThatOneSideLacksAreNull) {
  Table second = Customer();
  second.Fields[1].Label = "";
  second.Fields[1].Triggers.push_back(testkit::MakeTrigger("ASSIGN", "x.p"));
  Value d = Diff(Schema({Customer()}), Schema({second}));
  EXPECT_EQ(d["tablesChanged"][0]["fieldsChanged"], Value::parse(R"([{"name":"Name","changes":[
              {"property":"label","from":"Name","to":null},
              {"property":"triggers","from":null,"to":[{"event":"ASSIGN","procedure":"x.p"}]}]}])"));
}

// Without storage, a new table area, index area and field order all compare as identical. With
// storage, each one appears at its own level: table changes, field changes and index changes.
TEST(CompareTest, StorageAreasAndOrderCountOnlyWhenAsked) {
  Table moved = Customer();
  moved.Area = "Other";
  moved.Indexes[1].Area = "Other";
  moved.Fields[1].Order = 99;
  EXPECT_EQ(Diff(Schema({Customer()}), Schema({moved})).dump(), R"({"identical":true})");
  Value d = Diff(Schema({Customer()}), Schema({moved}), "", true);
  const Value& t = d["tablesChanged"][0];
  EXPECT_EQ(t["changes"][0]["property"], "area");
  EXPECT_EQ(t["fieldsChanged"][0]["changes"][0]["property"], "order");
  EXPECT_EQ(t["indexesChanged"][0]["changes"][0]["property"], "area");
}

// Reordering an index's components yields one "fields" change that holds both whole lists.
// Swapping the Name index for a Phone index shows as one index removed and one added, not as a
// change.
TEST(CompareTest, IndexComponentsAndItemListsAreComparedWhole) {
  Table second = Customer();
  second.Indexes[0].Fields = {IndexField{"Name", false, false},
                              IndexField{"CustNum", false, false}};
  second.Fields.push_back(Field{});
  second.Fields.back().Name = "Phone";
  second.Fields.back().DataType = "character";
  second.Indexes.erase(second.Indexes.begin() + 1);
  second.Indexes.push_back(MakeIndex("Phone", {"Phone"}));
  Value d = Diff(Schema({Customer()}), Schema({second}));
  const Value& t = d["tablesChanged"][0];
  EXPECT_EQ(t["fieldsAdded"], Value::parse(R"(["Phone"])"));
  EXPECT_EQ(t["indexesAdded"], Value::parse(R"(["Phone"])"));
  EXPECT_EQ(t["indexesRemoved"], Value::parse(R"(["Name"])"));
  const Value& change = t["indexesChanged"][0]["changes"][0];
  EXPECT_EQ(change["property"], "fields");
  EXPECT_EQ(change["from"].size(), 1u);
  EXPECT_EQ(change["to"], Value::parse(R"([{"name":"Name"},{"name":"CustNum"}])"));
}

// Tables are walked in the second side's order, C, B, A. With limit 1, only C is detailed and B
// and A are only named. With -3, the default limit applies and all three are detailed.
// Single-table lookups such as "gone" find the table whatever its letter case, and report the
// spelling the schema stores.
TEST(CompareTest, TablesAndSequencesAddedRemovedAndTheTableLimit) {
  auto relabel = [](Table t, const std::string& label) {
    t.Label = label;
    return t;
  };
  Table a = MakeTable("A", {"x"}), b = MakeTable("B", {"x"}), c = MakeTable("C", {"x"});
  Sequence s1 = testkit::MakeSequence("S1"), s2 = testkit::MakeSequence("S2");
  Sequence s2b = testkit::MakeSequence("S2", "5");
  Database first = Schema({a, b, c, MakeTable("Gone", {})}, {s1, s2});
  Database second =
      Schema({MakeTable("New", {}), relabel(c, "c"), relabel(b, "b"), relabel(a, "a")},
             {s2b, testkit::MakeSequence("S3")});
  Value d = Diff(first, second, "", false, 1);
  EXPECT_EQ(d["identical"], false);
  EXPECT_EQ(d["tablesAdded"], Value::parse(R"(["New"])"));
  EXPECT_EQ(d["tablesRemoved"], Value::parse(R"(["Gone"])"));
  EXPECT_EQ(d["tablesChanged"].size(), 1u);
  EXPECT_EQ(d["tablesChanged"][0]["table"], "C");
  EXPECT_EQ(d["moreChanged"], Value::parse(R"(["B","A"])"));
  EXPECT_EQ(d["sequencesAdded"], Value::parse(R"(["S3"])"));
  EXPECT_EQ(d["sequencesRemoved"], Value::parse(R"(["S1"])"));
  EXPECT_EQ(
      d["sequencesChanged"],
      Value::parse(R"([{"name":"S2","changes":[{"property":"increment","from":"1","to":"5"}]}])"));
  EXPECT_EQ(Diff(first, second, "", false, -3)["tablesChanged"].size(), 3u);

  Value one = Diff(first, second, "gone");
  EXPECT_EQ(one.dump(), R"({"identical":false,"tablesRemoved":["Gone"]})");
  EXPECT_EQ(Diff(first, second, "new").dump(), R"({"identical":false,"tablesAdded":["New"]})");
  auto neither = Compare(first, second, "Nope", false, 0);
  ASSERT_FALSE(neither.ok());
  EXPECT_EQ(neither.error().message(), "no table \"Nope\" on either side");
}

// A previous dump exists only after a second Save, and then it holds the first saved text, the one
// with table A. The database name lookup ignores letter case.
TEST(CompareTest, PreviousDumpAndFilesOfTheProject) {
  testkit::CatalogProject p;
  Catalog c = p.Make({testkit::Db("sports", "", "-db sports")});
  auto none = c.Previous("");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(),
            "no previous dump of \"sports\" in environment \"dev\": there is one after a second "
            "vexo-db-refresh-schema");
  std::string v1 = RenderDf({MakeTable("A", {})}, {});
  ASSERT_TRUE(c.Save("sports", v1, "").ok());
  ASSERT_TRUE(c.Save("sports", RenderDf({MakeTable("B", {})}, {}), "").ok());
  auto previous = c.Previous("SPORTS");
  ASSERT_TRUE(previous.ok()) << previous.error().message();
  EXPECT_EQ(previous->Source.Kind, "previous");
  EXPECT_EQ(previous->Source.File, ".vexo/cache/schema/dev/sports.previous.df");
  EXPECT_EQ(previous->Schema->Tables[0].Name, "A");
  EXPECT_EQ(previous->Config.Name, "sports");

  // OpenFile reports a project file by its path relative to the project root. It answers a folder
  // with "is not a file" and a missing file with a not-exist error.
  std::string file = p.Write("schema/target.df", v1);
  auto opened = c.OpenFile(file);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->Source.Kind, "file");
  EXPECT_EQ(opened->Source.File, "schema/target.df");
  auto folder = c.OpenFile(p.root() + "/schema");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message(), "schema is not a file");
  auto missing = c.OpenFile(p.root() + "/schema/none.df");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(platform::ErrNotExist()));
}

}  // namespace
}  // namespace vexo::schema
