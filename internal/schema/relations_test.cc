/*
 * Tests the compiled relations rules and the join-field guess from end to end. Each FindRelations
 * test writes .df files with the testkit, makes a Catalog over them and reads back the candidates
 * of one field, or of every examined field when none is named. The candidates are checked through
 * the "table.field kind" strings from Related, so their order is part of each expectation. The
 * cases cover kinds, role patterns, which fields are examined, ignore patterns, the limit, and a
 * database whose schema can't be read.
 */
#include "internal/schema/relations.h"

#include <gtest/gtest.h>

#include "internal/schema/catalog.h"
#include "internal/schema/testkit.h"

namespace vexo::schema {
namespace {

using base::json::Value;
using testkit::CatalogProject;
using testkit::Db;
using testkit::MakeIndex;
using testkit::MakeTable;
using testkit::RenderDf;

// Turns a JSON object into the top-level key-to-value map that ParseRelationRules and
// Catalog::Relations take.
std::map<std::string, Value> Rules(const std::string& json) {
  std::map<std::string, Value> out;
  Value parsed = Value::parse(json);
  for (const auto& [k, v] : parsed.items()) out[k] = v;
  return out;
}

// "table.field kind" of each candidate, in order.
std::vector<std::string> Related(const FieldRelations& f) {
  std::vector<std::string> out;
  for (const auto& r : f.Related) out.push_back(r.Table + "." + r.Field + " " + r.Kind);
  return out;
}

TEST(RelationRulesTest, SplitsNamesAndRefusesBadPatterns) {
  auto rules = ParseRelationRules(Rules(
      R"js({"RolePatterns": ["^(?P<base>.+)_(?P<role>BILL|SHIP)$", "^x(?P<base>y?)"],
          "ignoreFields": ["^audit"]})js"));
  ASSERT_TRUE(rules.ok()) << rules.error().message();
  EXPECT_EQ(rules->Split("cust_id_bill"),
            std::make_pair(std::string("cust_id"), std::string("bill")));
  // The first pattern needs a _BILL or _SHIP suffix and does not match. The second matches "x"
  // with an empty base, so Split falls through and returns the name unchanged.
  EXPECT_EQ(rules->Split("xz"), std::make_pair(std::string("xz"), std::string()));  // empty base
  EXPECT_EQ(rules->Split("CustNum"), std::make_pair(std::string("CustNum"), std::string()));
  EXPECT_TRUE(rules->Ignored("AUDIT_user"));
  // "^audit" is anchored at the start, so a name that merely ends in audit is not ignored.
  EXPECT_FALSE(rules->Ignored("user_audit"));
  // An empty setting compiles to rules with no patterns and no error.
  EXPECT_TRUE(ParseRelationRules({})->RolePatterns.empty());

  struct Case {
    std::string JSON, Prefix;
  } cases[] = {
      {R"js({"rolePatterns": ["(?P<role>x)"], "ignoreFields": ["("]})js",
       "relations.rolePatterns: \"(?P<role>x)\" has no (?P<base>…) group"},
      {R"js({"rolePatterns": ["(?P<base>"]})js", "relations.rolePatterns: "},
      {R"js({"ignoreFields": ["[z-a]"]})js", "relations.ignoreFields: "},
      {R"js({"rolePatterns": [1]})js", "relations: "},
  };
  for (const auto& c : cases) {
    auto r = ParseRelationRules(Rules(c.JSON));
    ASSERT_FALSE(r.ok()) << c.JSON;
    // rfind(prefix, 0) == 0 checks that the message starts with the prefix; the rest comes from
    // RE2 or the decoder.
    EXPECT_EQ(r.error().message().rfind(c.Prefix, 0), 0u) << r.error().message();
  }
}

TEST(FindRelationsTest, KindsFollowWhichSideHoldsTheKey) {
  CatalogProject p;
  // Customer and Card hold CustNum as a single-field unique key. In Order it sits in a two-field
  // non-unique index, and Note has it as character, so its type differs.
  Table customer =
      MakeTable("Customer", {"CustNum:integer", "Name"}, {MakeIndex("CustNum", {"CustNum"}, true)});
  customer.Label = "Clients";
  Table order = MakeTable(
      "Order", {"OrderNum:integer", "CustNum:integer"},
      {MakeIndex("OrderNum", {"OrderNum"}, true), MakeIndex("CustOrder", {"CustNum", "OrderNum"})});
  Table note = MakeTable("Note", {"CustNum:character"});
  Table card = MakeTable("Card", {"CustNum:integer"}, {MakeIndex("CustNum", {"CustNum"}, true)});
  p.Write("s.df", RenderDf({customer, order, note, card}, {}));
  Catalog c = p.Make({Db("s", "s.df")});

  // No database and a lower-case table and field name still find s.Order.CustNum.
  auto from_order = c.FindRelations("", "order", "custnum", 0);
  ASSERT_TRUE(from_order.ok()) << from_order.error().message();
  // Order's CustNum is not a key but Card's and Customer's are, so both are "references". Note is
  // left out by its data type, and Card comes before Customer by "s.card" < "s.customer".
  EXPECT_EQ(Related(from_order->Fields[0]),
            (std::vector<std::string>{"Card.CustNum references", "Customer.CustNum references"}));
  EXPECT_EQ(from_order->Fields[0].Related[1].Label, "Clients");
  EXPECT_TRUE(from_order->Fields[0].Related[1].Indexed);
  EXPECT_FALSE(from_order->Fields[0].Key);

  auto from_customer = c.FindRelations("s", "Customer", "CustNum", 0);
  ASSERT_TRUE(from_customer.ok());
  EXPECT_TRUE(from_customer->Fields[0].Key);
  EXPECT_EQ(Related(from_customer->Fields[0]),
            (std::vector<std::string>{"Card.CustNum sameKey", "Order.CustNum referencedBy"}));
  EXPECT_TRUE(from_customer->Fields[0].Related[1].Indexed);  // CustOrder starts with it

  auto missing = c.FindRelations("", "Order", "Nope", 0);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "table s.Order has no field \"Nope\"");
  // A table that isn't found fails the whole call with the lookup's own message.
  EXPECT_EQ(c.FindRelations("", "Ordr", "", 0).error().message(),
            "no table \"Ordr\" in environment \"dev\"; did you mean s.Order?");
}

TEST(FindRelationsTest, RolePatternsTieFieldsToTheirBase) {
  CatalogProject p;
  p.Write(
      "s.df",
      RenderDf(
          {MakeTable("Customer", {"CUST_ID:integer"}, {MakeIndex("id", {"CUST_ID"}, true)}),
           MakeTable("BillingCustomer", {"CUST_ID:integer"}, {MakeIndex("id", {"CUST_ID"}, true)}),
           MakeTable("Invoice", {"CUST_ID_BILL:integer", "AUDIT_ID:integer"})},
          {}));
  Catalog c = p.Make({Db("s", "s.df")});
  c.Relations = Rules(R"js({"rolePatterns": ["^(?P<base>.+)_(?P<role>BILL|SHIP)$"]})js");

  auto r = c.FindRelations("", "Invoice", "", 0);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->Fields.size(), 1u);  // AUDIT_ID: in no index, not split
  const FieldRelations& f = r->Fields[0];
  EXPECT_EQ(f.Refers, "CUST_ID");
  EXPECT_EQ(f.Role, "BILL");
  // Both candidates are references with role BILL. Only BillingCustomer's name contains "bill", so
  // only it has roleMatch set, and the encoded Customer entry carries no roleMatch key.
  EXPECT_EQ(
      base::json::Encode(f.Related).dump(),
      R"js([{"database":"s","table":"BillingCustomer","field":"CUST_ID","kind":"references",)js"
      R"js("role":"BILL","roleMatch":true,"indexed":true},)js"
      R"js({"database":"s","table":"Customer","field":"CUST_ID","kind":"references",)js"
      R"js("role":"BILL","indexed":true}])js");

  auto back = c.FindRelations("", "Customer", "CUST_ID", 0);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(Related(back->Fields[0]),
            (std::vector<std::string>{"BillingCustomer.CUST_ID sameKey",
                                      "Invoice.CUST_ID_BILL referencedBy"}));
  // A referencedBy candidate carries its own role from the split of its name.
  EXPECT_EQ(back->Fields[0].Related[1].Role, "BILL");

  // Rules are compiled on every call, so a role pattern without a base group makes every later
  // call fail.
  c.Relations = Rules(R"js({"rolePatterns": ["(?P<x>.+)"]})js");
  EXPECT_FALSE(c.FindRelations("", "Customer", "CUST_ID", 0).ok());
}

TEST(FindRelationsTest, ExaminedFieldsIgnoredFieldsAndSharedNames) {
  CatalogProject p;
  // Code and Stamp lead non-unique indexes. Word and Memo form a two-field unique index, and Lazy
  // gets only an inactive unique index.
  Table a = MakeTable("A", {"Code", "Memo", "Stamp", "Word", "Lazy"},
                      {MakeIndex("code", {"Code"}), MakeIndex("stamp", {"Stamp"}),
                       MakeIndex("pair", {"Word", "Memo"}, true)});
  // As a word index, "pair" no longer makes Word or Memo examined fields when no field is named.
  a.Indexes[2].Word = true;
  Table inactive = MakeTable("Z", {"Lazy"}, {MakeIndex("lazy", {"Lazy"}, true)});
  inactive.Indexes[0].Inactive = true;
  a.Indexes.push_back(MakeIndex("lazy", {"Lazy"}, true));
  a.Indexes.back().Inactive = true;
  p.Write("s.df", RenderDf({a, MakeTable("B", {"Code", "Stamp", "Memo"}), inactive}, {}));
  p.Write("other.df", RenderDf({MakeTable("A", {"Code"})}, {}));
  // "empty" has no schema file, so FindRelations skips it without a problem.
  Catalog c = p.Make({Db("s", "s.df"), Db("other", "other.df"), Db("empty")});
  c.Relations = Rules(R"js({"ignoreFields": ["^stamp$"]})js");

  auto all = c.FindRelations("s", "A", "", 0);
  ASSERT_TRUE(all.ok()) << all.error().message();
  // Code and Stamp are in active non-word indexes; Stamp is ignored; Code's candidates are all
  // "shared", so it is left out too.
  EXPECT_TRUE(all->Fields.empty());
  EXPECT_EQ(base::json::Encode(*all)["fields"], Value::array());

  auto code = c.FindRelations("s", "A", "code", 0);
  ASSERT_TRUE(code.ok());
  // The same table name in another database is a candidate; A itself never is.
  EXPECT_EQ(Related(code->Fields[0]), (std::vector<std::string>{"A.Code shared", "B.Code shared"}));
  EXPECT_EQ(code->Fields[0].Related[0].Database, "other");
  auto stamp = c.FindRelations("s", "A", "Stamp", 0);
  // A named field is examined even when it matches an ignore pattern, but the candidates B.Stamp
  // and A.Stamp are still dropped by it.
  EXPECT_TRUE(stamp->Fields[0].Related.empty());  // B.Stamp is ignored
  auto lazy = c.FindRelations("s", "A", "Lazy", 0);
  EXPECT_FALSE(lazy->Fields[0].Key);  // only an inactive unique index
  EXPECT_EQ(Related(lazy->Fields[0]), std::vector<std::string>{"Z.Lazy shared"});
  // Z.Lazy's only index is inactive, so it is neither a key nor indexed, and the pair is "shared".
  EXPECT_FALSE(lazy->Fields[0].Related[0].Indexed);
  auto memo = c.FindRelations("s", "A", "Memo", 0);
  // Memo is in a unique index, but that index has two components, so it is not a key.
  EXPECT_FALSE(memo->Fields[0].Key);  // a unique index of two components
}

TEST(FindRelationsTest, LimitsTheCandidatesPerField) {
  CatalogProject p;
  std::vector<Table> tables{MakeTable("Main", {"Ref:integer"})};
  // 45 tables T100 to T144, each with a Ref field of Main's type and no indexes, so all 45 are
  // shared candidates.
  for (int i = 0; i < 45; ++i)
    tables.push_back(MakeTable("T" + std::to_string(100 + i), {"Ref:integer"}));
  p.Write("s.df", RenderDf(tables, {}));
  Catalog c = p.Make({Db("s", "s.df")});
  auto dflt = c.FindRelations("", "Main", "Ref", 0);
  ASSERT_TRUE(dflt.ok());
  EXPECT_EQ(dflt->Fields[0].Related.size(), 30u);
  // A limit of 0 falls back to 30, so 45 candidates give 30 listed and More = 15.
  EXPECT_EQ(dflt->Fields[0].More, 15);
  auto wide = c.FindRelations("", "Main", "Ref", 50);
  EXPECT_EQ(wide->Fields[0].Related.size(), 45u);
  // With a limit of 50 nothing is cut, More stays 0 and is left out of the encoded field.
  EXPECT_FALSE(base::json::Encode(wide->Fields[0]).contains("more"));
  EXPECT_EQ(wide->Note.rfind("Heuristic: .df files have no foreign keys.", 0), 0u);
}

// A .df that can't be read (a code page VE-XO doesn't know) is a problem of its database: the
// others still give their candidates, whether the call names a database or not.
TEST(FindRelationsTest, AnUnreadableSchemaIsAProblemOfItsDatabase) {
  CatalogProject p;
  Table order = MakeTable("Order", {"OrderNum:integer", "CustNum:integer"},
                          {MakeIndex("OrderNum", {"OrderNum"}, true)});
  Table customer =
      MakeTable("Customer", {"CustNum:integer"}, {MakeIndex("CustNum", {"CustNum"}, true)});
  p.Write("s.df", RenderDf({order, customer}, {}));
  // A .df that declares code page 1250, which loading refuses with the message in unreadable.
  const std::string cp1250 = "ADD TABLE \"Kunde\"\n\n.\nPSC\ncpstream=1250\n.\n0000000017\n";
  p.Write("legacy.df", cp1250);
  p.Write("hr.df", cp1250);
  // hr has a connect setting, so its problem has no hint about dumping the file by hand; legacy
  // has none and gets the hint.
  Catalog c = p.Make({Db("legacy", "legacy.df"), Db("s", "s.df"), Db("hr", "hr.df", "-db hr")});
  const std::string unreadable =
      ".df: the .df file is in code page 1250, which VE-XO can't read: dump it in UTF-8 "
      "(vexo-db-refresh-schema does)";
  // Whether the call names no database or "s", the unreadable schemas are still reported as
  // problems of their own databases.
  for (const char* db : {"", "s"}) {
    auto r = c.FindRelations(db, "Order", "CustNum", 0);
    ASSERT_TRUE(r.ok()) << db << ": " << r.error().message();
    EXPECT_EQ(Related(r->Fields[0]), std::vector<std::string>{"Customer.CustNum references"});
    // Problems follow the order of Databases: legacy before hr.
    ASSERT_EQ(r->Problems.size(), 2u) << db;
    EXPECT_EQ(r->Problems[0],
              "database legacy: " + p.root() + "/legacy" + unreadable +
                  " (legacy.df is its only schema and it has no connect setting, so "
                  "vexo-db-refresh-schema can't dump it: dump its definitions again in UTF-8 with "
                  "OpenEdge's Data Dictionary into that file, or give the database a connect "
                  "setting and run vexo-db-refresh-schema)");
    EXPECT_EQ(r->Problems[1], "database hr: " + p.root() + "/hr" + unreadable);
  }
  // The table's own database must read.
  EXPECT_FALSE(c.FindRelations("legacy", "Kunde", "", 0).ok());
}

}  // namespace
}  // namespace vexo::schema
