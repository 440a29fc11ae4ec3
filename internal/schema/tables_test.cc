/*
 * Tests ListTables and GetTable against real schema files. Each test writes .df text made with
 * RenderDf into a CatalogProject and builds a Catalog over named databases from it. ListTables is
 * checked for paging limits, case-insensitive sorting, filtering, shortened descriptions and JSON
 * shape. GetTable is checked for qualified names, searching across several databases, ambiguity
 * and lookup errors, the ten-name cap on suggestions, and trimming to requested parts.
 */
#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/schema/catalog.h"
#include "internal/schema/testkit.h"

namespace vexo::schema {
namespace {

using testkit::CatalogProject;
using testkit::Db;
using testkit::MakeIndex;
using testkit::MakeTable;
using testkit::RenderDf;

// A schema of `n` tables T0000, T0001, ...
std::string Numbered(int n) {
  std::vector<Table> tables;
  // The zero padding in T%04d makes lexical order match numeric order, so after ListTables sorts,
  // T0200 really is the 201st table.
  for (int i = 0; i < n; ++i) tables.push_back(MakeTable(base::Format("T%04d", i), {"x"}));
  return RenderDf(tables, {});
}

TEST(ListTablesTest, PagesWithLimitsAndOffsets) {
  CatalogProject p;
  p.Write("small.df", Numbered(250));
  // 1100 tables is more than the 1000-row cap, so the "big" case can show a request for 5000 being
  // cut down.
  p.Write("big.df", Numbered(1100));
  Catalog c = p.Make({Db("small", "small.df"), Db("big", "big.df")});
  struct Case {
    std::string DB;
    int64_t Offset, Limit;
    size_t Page;
    int64_t Next;
    std::string First;
  } cases[] = {
      {"small", 0, 0, 200, 200, "T0000"},    {"small", 200, 0, 50, 0, "T0200"},
      {"small", 300, 10, 0, 0, ""},          {"small", 0, 1, 1, 1, "T0000"},
      {"big", 0, 5000, 1000, 1000, "T0000"}, {"small", -1, 2, 2, 2, "T0000"},
  };
  for (const auto& k : cases) {
    auto list = c.ListTables(k.DB, "", k.Offset, k.Limit);
    ASSERT_TRUE(list.ok()) << list.error().message();
    EXPECT_EQ(list->Tables.size(), k.Page) << k.DB << " " << k.Offset << " " << k.Limit;
    EXPECT_EQ(list->NextOffset, k.Next) << k.DB << " " << k.Offset << " " << k.Limit;
    // Total counts every matching table, not just the page, so it is the same for each case.
    EXPECT_EQ(list->Total, k.DB == "big" ? 1100 : 250);
    if (!k.First.empty()) {
      EXPECT_EQ(list->Tables[0].Name, k.First);
    }
  }
  // Offset 300 is past all 250 tables. The page is still encoded as an empty array, and nextOffset
  // is left out of the JSON entirely.
  auto empty = c.ListTables("small", "", 300, 10);
  EXPECT_EQ(base::json::Encode(*empty)["tables"], base::json::Value::array());
  EXPECT_FALSE(base::json::Encode(*empty).contains("nextOffset"));
}

TEST(ListTablesTest, SortsByNameAndFiltersOnNameOrLabel) {
  CatalogProject p;
  // Zone's name doesn't hold "cust", but its label does, so the filter below must match it through
  // the label.
  Table labelled = MakeTable("Zone", {});
  labelled.Label = "CUSTOMER zone";
  Table described = MakeTable("Bcustomer", {"a", "b"}, {MakeIndex("i", {"a"})});
  // 250 characters is over the cut, so Shorten gives 200 characters plus an ellipsis. The
  // 200-character description below shows that exactly 200 is kept whole.
  described.Description = std::string(250, 'd');
  described.Hidden = true;
  Table exact = MakeTable("Other", {});
  exact.Description = std::string(200, 'e');
  p.Write("s.df", RenderDf({labelled, MakeTable("acust", {}), described, exact}, {}));
  Catalog c = p.Make({Db("s", "s.df")});

  // An empty database name with a one-database catalog opens that database.
  auto all = c.ListTables("", "", 0, 0);
  ASSERT_TRUE(all.ok());
  std::vector<std::string> names;
  for (const auto& t : all->Tables) names.push_back(t.Name);
  // The names are ordered on their lowered form, which is why "acust" comes before "Bcustomer".
  EXPECT_EQ(names, (std::vector<std::string>{"acust", "Bcustomer", "Other", "Zone"}));
  EXPECT_EQ(all->Tables[1].Description, std::string(200, 'd') + "…");
  EXPECT_EQ(all->Tables[2].Description, std::string(200, 'e'));
  // Bcustomer has no label, and the encoded summary carries no "label" key.
  EXPECT_EQ(base::json::Encode(all->Tables[1]).dump(),
            R"({"name":"Bcustomer","description":")" + std::string(200, 'd') +
                R"(…","fields":2,"indexes":1,"hidden":true})");

  // "CuSt" is lowered before matching. It hits acust and Bcustomer by name and Zone by label, but
  // not Other; Zone stays last because of the sort.
  auto cust = c.ListTables("", "CuSt", 0, 0);
  ASSERT_TRUE(cust.ok());
  EXPECT_EQ(cust->Total, 3);
  EXPECT_EQ(cust->Tables.size(), 3u);
  EXPECT_EQ(cust->Tables[2].Name, "Zone");
  EXPECT_EQ(cust->Database, "s");
  // Database and Kind come from the opened database's Source and Config, which are copied into the
  // list.
  EXPECT_EQ(cust->Kind, "schemaFile");
}

TEST(GetTableTest, FindsTablesAcrossDatabasesAndQualifiedNames) {
  CatalogProject p;
  // hr also holds a table literally named "sports.customer". This checks that a database given
  // explicitly stops the split on the dot.
  p.Write("sports.df",
          RenderDf({MakeTable("Customer", {"CustNum:integer"}), MakeTable("Invoice", {})}, {}));
  p.Write("hr.df", RenderDf({MakeTable("Employee", {}), MakeTable("Invoice", {}),
                             MakeTable("sports.customer", {})},
                            {}));
  // The fourth argument lets "SP" stand for the sports database, as the "SP.customer" case shows.
  Catalog c = p.Make({Db("sports", "sports.df", "", {"sp"}), Db("hr", "hr.df")});
  struct Case {
    std::string DB, Table, WantDB, WantTable, Error;
  } cases[] = {
      {"", "employee", "hr", "Employee", ""},
      {"", "SP.customer", "sports", "Customer", ""},
      {"hr", "sports.customer", "hr", "sports.customer", ""},
      {"", "Invoice", "", "",
       "table \"Invoice\" is in several databases (sports, hr): say which one"},
      {"sports", "Employe", "", "", "no table \"Employe\" in environment \"dev\""},
      {"", "Employe", "", "",
       "no table \"Employe\" in environment \"dev\"; did you mean hr.Employee?"},
      {"nope", "x", "", "", "no database \"nope\" in environment \"dev\" (databases: sports, hr)"},
  };
  for (const auto& k : cases) {
    auto r = c.GetTable(k.DB, k.Table, {});
    if (!k.Error.empty()) {
      EXPECT_EQ(r.ok() ? "found" : r.error().message(), k.Error) << k.DB << "|" << k.Table;
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->Database, k.WantDB);
    EXPECT_EQ(r->Table.Name, k.WantTable);
  }
  // Not found is a plain message: callers can't mistake it for the internal value.
  EXPECT_FALSE(c.GetTable("", "zzz", {}).error().Is(base::ErrNotFound()));
}

// "order" is a substring of all twelve orderN names, so twelve close names are collected and the
// cap keeps the first ten. Schema order keeps order10 and order11 last, so they are the two cut,
// and Zebra is never close.
TEST(GetTableTest, ProposesAtMostTenCloseNamesInSchemaOrder) {
  CatalogProject p;
  std::vector<Table> tables;
  for (int i = 0; i < 12; ++i) tables.push_back(MakeTable(base::Format("order%d", i), {}));
  tables.push_back(MakeTable("Zebra", {}));
  p.Write("s.df", RenderDf(tables, {}));
  Catalog c = p.Make({Db("s", "s.df")});
  auto r = c.GetTable("", "Order", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "no table \"Order\" in environment \"dev\"; did you mean s.order0, s.order1, s.order2, "
            "s.order3, s.order4, s.order5, s.order6, s.order7, s.order8, s.order9?");
}

TEST(GetTableTest, TrimsToThePartsAskedFor) {
  CatalogProject p;
  // The second field carries its own trigger. This shows that field triggers follow the "triggers"
  // part, not the "fields" part.
  Table t = MakeTable("Customer", {"CustNum:integer", "Name"}, {MakeIndex("CustNum", {"CustNum"})});
  t.Triggers.push_back(testkit::MakeTrigger("CREATE", "cr.p"));
  t.Fields[1].Triggers.push_back(testkit::MakeTrigger("ASSIGN", "as.p"));
  p.Write("s.df", RenderDf({t}, {}));
  Catalog c = p.Make({Db("s", "s.df")});
  struct Case {
    std::vector<std::string> Parts;
    size_t Fields, Indexes, Triggers, FieldTriggers;
  } cases[] = {
      {{}, 2, 1, 1, 1},           {{"FIELDS"}, 2, 0, 0, 0},
      {{"triggers"}, 0, 0, 1, 0}, {{"fields", "Triggers"}, 2, 0, 1, 1},
      {{"indexes"}, 0, 1, 0, 0},  {{"nothing"}, 0, 0, 0, 0},
  };
  for (const auto& k : cases) {
    auto r = c.GetTable("", "customer", k.Parts);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->Table.Fields.size(), k.Fields);
    EXPECT_EQ(r->Table.Indexes.size(), k.Indexes);
    EXPECT_EQ(r->Table.Triggers.size(), k.Triggers);
    // When the fields were trimmed away there is no Fields[1], so the expected field-trigger count
    // is taken as 0.
    EXPECT_EQ(r->Table.Fields.size() > 1 ? r->Table.Fields[1].Triggers.size() : 0, k.FieldTriggers);
  }
  // The shared parsed table is never changed by a trim.
  EXPECT_EQ(c.GetTable("", "customer", {})->Table.Fields[1].Triggers.size(), 1u);
}

}  // namespace
}  // namespace vexo::schema
