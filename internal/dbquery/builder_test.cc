/*
 * Tests Builder against a small schema written as a .df file in a scratch directory. The fixture's
 * catalog has one database, sports, with the alias sp. Its excluded check refuses only
 * sports.Secret, and the builder starts at Customer. Fixture::Join returns either the record
 * phrase or "error: " plus the message, so each case is compared as text. The tests cover phrase
 * assembly, refusals that leave the tables as they were, placeholder numbering and Display, and
 * OfFields in both directions.
 */
#include "internal/dbquery/builder.h"

#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/platform/testkit.h"

namespace vexo::dbquery {
namespace {

// Customer(CustNum unique, Name, F1..F10), Order(OrderNum unique, CustNum, OrderStatus),
// Item(ItemNum unique), Salesrep(Rep, no unique index), Secret(Id) and Extra(X).
std::string Schema() {
  // Customer carries F1 to F10 so that a single check can name ten distinct fields, one more than
  // kMaxReferences.
  std::string df =
      "ADD TABLE \"Customer\"\n\n"
      "ADD FIELD \"CustNum\" OF \"Customer\" AS integer\n\n"
      "ADD FIELD \"Name\" OF \"Customer\" AS character\n\n";
  for (int i = 1; i <= 10; ++i) {
    df += base::Format("ADD FIELD \"F%d\" OF \"Customer\" AS integer\n\n", i);
  }
  df +=
      "ADD INDEX \"CustNum\" ON \"Customer\"\n  UNIQUE\n  PRIMARY\n  INDEX-FIELD \"CustNum\" "
      "ASCENDING\n\n"
      "ADD TABLE \"Order\"\n\n"
      "ADD FIELD \"OrderNum\" OF \"Order\" AS integer\n\n"
      "ADD FIELD \"CustNum\" OF \"Order\" AS integer\n\n"
      "ADD FIELD \"OrderStatus\" OF \"Order\" AS character\n\n"
      "ADD INDEX \"OrderNum\" ON \"Order\"\n  UNIQUE\n  INDEX-FIELD \"OrderNum\" ASCENDING\n\n"
      "ADD TABLE \"Item\"\n\n"
      "ADD FIELD \"ItemNum\" OF \"Item\" AS integer\n\n"
      "ADD INDEX \"ItemNum\" ON \"Item\"\n  UNIQUE\n  INDEX-FIELD \"ItemNum\" ASCENDING\n\n"
      "ADD TABLE \"Salesrep\"\n\n"
      "ADD FIELD \"Rep\" OF \"Salesrep\" AS character\n\n"
      "ADD TABLE \"Secret\"\n\n"
      "ADD FIELD \"Id\" OF \"Secret\" AS integer\n\n"
      "ADD TABLE \"Extra\"\n\n"
      "ADD FIELD \"X\" OF \"Extra\" AS integer\n\n";
  return df;
}

struct Fixture {
  platform::testkit::ScratchDir Dir;
  schema::Catalog Catalog;
  std::unique_ptr<dbquery::Builder> Builder;
  Fixture() {
    Dir.Write("sports.df", Schema());
    Catalog.Root = Dir.path();
    Catalog.Env = "dev";
    config::Database db;
    db.Name = "sports";
    db.Aliases = {"sp"};
    db.SchemaFile = "sports.df";
    Catalog.Databases = {db};
    auto first = Catalog.GetTable("", "Customer", {});
    EXPECT_TRUE(first.ok());
    // The comparison is exact, which works because the builder passes the catalog's spelling:
    // "secret" or "sp.Secret" also arrive as "sports.Secret".
    ExcludedCheck excluded = [](const std::string& full) {
      return full == "sports.Secret" ? base::Error::New(full + " is excluded") : base::Error();
    };
    // No FieldCheck is passed, so fields_ is empty and neither OF fields nor WHERE fields are
    // screened for masking here.
    Builder = std::make_unique<dbquery::Builder>("sports", std::vector<std::string>{"sp"}, Catalog,
                                                 excluded, first->Table);
  }
  std::string Join(const std::string& table, const std::string& of = "",
                   const std::string& where = "", bool first = false, bool outer = false) {
    auto r = Builder->AddJoin(table, of, where, first, outer);
    return r.ok() ? r->second : "error: " + r.error().message();
  }
};

TEST(BuilderTest, JoinPhrases) {
  Fixture f;
  // The surrounding spaces are trimmed, and with no OF or WHERE the parent defaults to Customer
  // through its unique CustNum index.
  EXPECT_EQ(f.Join(" Order "), ", EACH Order OF Customer NO-LOCK");
  // The alias is accepted, and the WHERE may name Order because Order was joined earlier.
  EXPECT_EQ(f.Join("sp.Item", "", "Item.ItemNum = Order.OrderNum", false, true),
            ", EACH Item NO-LOCK WHERE Item.ItemNum = Order.OrderNum OUTER-JOIN");
  // The database, table and bare field are spelled differently from the schema, yet the phrase
  // comes out in the schema's spelling.
  EXPECT_EQ(f.Join("SPORTS.salesrep", "", "rep = Customer.Name", true),
            ", FIRST Salesrep NO-LOCK WHERE Salesrep.Rep = Customer.Name");
  EXPECT_EQ(f.Builder->Names(), "Customer, Order, Item, Salesrep");
  // Customer plus three joins already make four tables, so this fifth one is refused before its
  // WHERE is looked at.
  EXPECT_EQ(f.Join("Extra", "", "x = 1"),
            "error: a query joins at most 4 tables (the first, joins and exists together)");
}

TEST(BuilderTest, JoinRefusals) {
  Fixture f;
  struct Case {
    std::string Table, Of, Where, Error;
  } cases[] = {
      {"", "", "", "a joined or related table has no name"},
      {"hr.Order", "", "", "hr.Order: tables of one query must be in the same database (sports)"},
      {"Custmer", "", "",
       "no table \"Custmer\" in environment \"dev\"; did you mean sports.Customer?"},
      {"customer", "", "", "Customer is already in the query: a table can appear once"},
      {"Secret", "", "", "sports.Secret is excluded"},
      {"Order", "Item", "",
       "Order: 'of' names Item, which isn't a table of the query before it "
       "(Customer)"},
      {"Salesrep", "", "",
       "Salesrep OF Customer isn't possible: no unique index of either table has all its fields "
       "in the other (same names and types). Relate them with 'where' instead, e.g. "
       "Salesrep.<field> = Customer.<field> (vexo-db-find-relations suggests the fields)"},
      {"Order", "", "Balance > 0", ""},
  };
  // Every case runs on the same fixture; because failures add nothing, Customer remains the only
  // table, which the Order-of-Item case relies on.
  for (const auto& c : cases) {
    std::string got = f.Join(c.Table, c.Of, c.Where);
    if (c.Error.empty()) {
      // The unknown-field refusal is matched only on its prefix.
      EXPECT_EQ(got.rfind("error: Order: \"Balance\" at position 1 isn't allowed", 0), 0u) << got;
    } else {
      EXPECT_EQ(got, "error: " + c.Error) << c.Table;
    }
  }
  EXPECT_EQ(f.Builder->Names(), "Customer");  // failed joins add nothing
}

TEST(BuilderTest, NotExistsChecksUsePlaceholders) {
  Fixture f;
  // Item is joined first so that the later checks can refer to Item.ItemNum.
  ASSERT_EQ(f.Join("Item", "", "Item.ItemNum = Customer.F1"),
            ", EACH Item NO-LOCK WHERE Item.ItemNum = Customer.F1");
  // With no OF and no WHERE, the parent defaults to Customer, giving one reference: &1 for
  // Customer.CustNum.
  auto check = f.Builder->Check("Order", "", "");
  ASSERT_TRUE(check.ok()) << check.error().message();
  EXPECT_EQ(check->Prepare, "FOR EACH Order NO-LOCK WHERE Order.CustNum = &1");

  // Customer.CustNum appears in the OF and twice in the WHERE, in two spellings, yet every time it
  // becomes &1; Item.ItemNum becomes &2.
  auto shipped = f.Builder->Check("Order", "Customer",
                                  "OrderStatus = 'Shipped' and OrderNum <> Customer.CustNum and "
                                  "OrderNum <> Item.ItemNum and Ordernum > customer.custnum");
  ASSERT_TRUE(shipped.ok()) << shipped.error().message();
  EXPECT_EQ(shipped->Table, "Order");
  EXPECT_EQ(shipped->Prepare,
            "FOR EACH Order NO-LOCK WHERE Order.CustNum = &1 AND (Order.OrderStatus = \"Shipped\" "
            "AND Order.OrderNum <> &1 AND Order.OrderNum <> &2 AND Order.OrderNum > &1)");
  EXPECT_EQ(shipped->Refs, (std::vector<std::string>{"Customer.CustNum", "Item.ItemNum"}));
  // Display puts the references back in place of &1 and &2 and turns the leading FOR EACH into
  // FIRST.
  EXPECT_EQ(Display(*shipped),
            "NOT CAN-FIND(FIRST Order NO-LOCK WHERE Order.CustNum = Customer.CustNum AND "
            "(Order.OrderStatus = \"Shipped\" AND Order.OrderNum <> Customer.CustNum AND "
            "Order.OrderNum <> Item.ItemNum AND Order.OrderNum > Customer.CustNum))");
  EXPECT_EQ(f.Builder->Names(), "Customer, Item");  // checks add no table

  auto where_only = f.Builder->Check("Salesrep", "", "Rep = Customer.Name");
  ASSERT_TRUE(where_only.ok());
  // A WHERE without OF has no parent, so the parenthesised WHERE is the only condition.
  EXPECT_EQ(where_only->Prepare, "FOR EACH Salesrep NO-LOCK WHERE (Salesrep.Rep = &1)");

  std::string nine;
  // F1 to F9 are nine distinct references, exactly the limit.
  for (int i = 1; i <= 9; ++i) nine += base::Format("%sX = Customer.F%d", i > 1 ? " or " : "", i);
  EXPECT_TRUE(f.Builder->Check("Extra", "", nine).ok());
  auto ten = f.Builder->Check("Extra", "", nine + " or X = Customer.F10");
  ASSERT_FALSE(ten.ok());
  EXPECT_EQ(ten.error().message(),
            "Extra: a not-exists filter may use at most 9 fields of the query's tables");
  auto refused = f.Builder->Check("Extra", "", "X = 1; ");
  // The ";" refusal comes from CheckWhere, with the filter's table name put in front.
  EXPECT_EQ(refused.error().message(), "Extra: \";\" at position 6 isn't allowed in a WHERE");
}

TEST(BuilderTest, OfFieldsTryBothDirections) {
  Fixture f;
  auto customer = f.Catalog.GetTable("", "Customer", {});
  auto order = f.Catalog.GetTable("", "Order", {});
  // Customer as the parent uses its own unique index; with the roles swapped, the fallback to the
  // added table's index finds the same field.
  EXPECT_EQ(OfFields(order->Table, customer->Table), std::vector<std::string>{"CustNum"});
  EXPECT_EQ(OfFields(customer->Table, order->Table), std::vector<std::string>{"CustNum"});
}

}  // namespace
}  // namespace vexo::dbquery
