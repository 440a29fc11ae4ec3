/*
 * These tests drive Project::Dataset over a small parsed schema with two tables, Customer and
 * Order, through a fixture whose look-up drops a "sports." prefix and reports a missing table
 * together with an environment name. One test compares the whole text of all three generated files
 * for a related pair. The others cover a child left unrelated, a narrowed field list that drops an
 * index, LIKE phrases, before-tables, prefixes and explicit names. The last checks each refusal in
 * the order Dataset checks for it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/generate/project.h"
#include "internal/generate/testkit.h"
#include "internal/schema/parse.h"

namespace vexo::generate {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Customer (unique key CustNum) and Order (unique key OrderNum, CustNum a field of the same
// type), with a word index and a descending component.
constexpr const char* kSchema = R"df(ADD TABLE "Customer"
  AREA "Data"

ADD FIELD "CustNum" OF "Customer" AS integer
  FORMAT ">>>>9"
  LABEL "Cust Num"
  ORDER 10

ADD FIELD "Name" OF "Customer" AS character
  FORMAT "x(30)"
  LABEL "Name {first}"
  ORDER 20

ADD FIELD "Comments" OF "Customer" AS character
  ORDER 30

ADD INDEX "CustNum" ON "Customer"
  UNIQUE
  PRIMARY
  INDEX-FIELD "CustNum" ASCENDING

ADD INDEX "Comments" ON "Customer"
  WORD
  INDEX-FIELD "Comments" ASCENDING

ADD TABLE "Order"
  AREA "Data"

ADD FIELD "OrderNum" OF "Order" AS integer
  ORDER 10

ADD FIELD "CustNum" OF "Order" AS integer
  ORDER 20

ADD FIELD "Price" OF "Order" AS decimal
  FORMAT "->>,>>9.99"
  DECIMALS 2
  LABEL "Unit ""Price"""
  ORDER 30

ADD FIELD "Qty" OF "Order" AS integer
  DECIMALS 2
  EXTENT 3
  ORDER 40

ADD INDEX "OrderNum" ON "Order"
  UNIQUE
  PRIMARY
  INDEX-FIELD "OrderNum" ASCENDING

ADD INDEX "CustOrder" ON "Order"
  INDEX-FIELD "CustNum" ASCENDING
  INDEX-FIELD "OrderNum" DESCENDING

.
)df";

// When the schema fails to parse, the fixture records a failed expectation yet still builds with
// an empty DB, so every look-up then fails.
struct DatasetFixture : testkit::Fixture {
  schema::Database DB;
  int Lookups = 0;
  DatasetFixture() {
    auto parsed = schema::Parse(kSchema);
    EXPECT_TRUE(parsed.ok()) << parsed.error().message();
    if (parsed.ok()) DB = std::move(*parsed);
  }
  TableLookup Lookup() {
    return [this](const std::string& name) -> base::Result<FoundTable> {
      ++Lookups;
      // A prefix test: rfind from position 0 only matches at the start, and 7 is the length of
      // "sports.", so "sports.Order" looks up "Order".
      std::string table = name.rfind("sports.", 0) == 0 ? name.substr(7) : name;
      const schema::Table* t = DB.Table(table);
      // The wording matches the refusal case that expects no table "Nope" in environment "dev".
      if (!t) return base::Errorf("no table %q in environment %q", name, "dev");
      // Every table comes from database "sports", which is why the temp-tables name
      // sports.Customer and sports.Order.
      return FoundTable{*t, "sports"};
    };
  }
  // By default: file src/ds/dsOrders.i, no dataset name, no prefix, and like and before-tables
  // off.
  base::Result<Result> Make(const std::vector<DatasetTable>& tables, const std::string& name = "",
                            const std::string& prefix = "", bool like = false, bool before = false,
                            const std::string& file = "src/ds/dsOrders.i") {
    return Project.Dataset(file, name, tables, prefix, like, before, Lookup());
  }
};

// With both tables whole, Order holds CustNum, Customer's unique key, so exactly one relation is
// made. The expected text also shows that Customer's word index is dropped, that "{" and quotes in
// labels are escaped with "~", and that Qty loses its DECIMALS.
TEST(DatasetTest, CustomerAndOrderAreRelatedByTheirSharedKey) {
  DatasetFixture f;
  auto r = f.Make({{"Customer", "", {}}, {"sports.Order", "", {}}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->Files.size(), 3u);
  EXPECT_EQ(r->Files[0].Path, "src/ds/dsOrders.i");
  EXPECT_EQ(r->Files[1].Path, "src/ds/ttCustomer.i");
  EXPECT_EQ(r->Files[2].Path, "src/ds/ttOrder.i");
  for (const auto& file : r->Files) EXPECT_FALSE(file.Compile) << file.Path;
  EXPECT_TRUE(r->Notes.empty());
  // The PROPATH name ds/dsOrders.i shows that src is a PROPATH entry in the fixture's project.
  EXPECT_EQ(r->Check, "{ds/dsOrders.i}\n");
  EXPECT_EQ(r->Files[0].Content,
            "/* Dataset dsCustomer */\n"
            "{ds/ttCustomer.i}\n"
            "{ds/ttOrder.i}\n"
            "\n"
            "DEFINE DATASET dsCustomer FOR ttCustomer, ttOrder\n"
            "    DATA-RELATION relCustomerOrder FOR ttCustomer, ttOrder\n"
            "        RELATION-FIELDS (CustNum,CustNum).\n");
  EXPECT_EQ(r->Files[1].Content,
            "/* Temp-table ttCustomer: the rows of sports.Customer */\n"
            "DEFINE TEMP-TABLE ttCustomer NO-UNDO\n"
            "    FIELD CustNum AS INTEGER FORMAT \">>>>9\" LABEL \"Cust Num\"\n"
            "    FIELD Name AS CHARACTER FORMAT \"x(30)\" LABEL \"Name ~{first}\"\n"
            "    FIELD Comments AS CHARACTER\n"
            "    INDEX CustNum IS UNIQUE PRIMARY CustNum.\n");
  EXPECT_EQ(r->Files[2].Content,
            "/* Temp-table ttOrder: the rows of sports.Order */\n"
            "DEFINE TEMP-TABLE ttOrder NO-UNDO\n"
            "    FIELD OrderNum AS INTEGER\n"
            "    FIELD CustNum AS INTEGER\n"
            "    FIELD Price AS DECIMAL DECIMALS 2 FORMAT \"->>,>>9.99\" LABEL \"Unit "
            "~\"Price~\"\"\n"
            "    FIELD Qty AS INTEGER EXTENT 3\n"
            "    INDEX OrderNum IS UNIQUE PRIMARY OrderNum\n"
            "    INDEX CustOrder CustNum OrderNum DESCENDING.\n");
}

// Each request here still succeeds; only the relation is missing, which shows up as a note.
TEST(DatasetTest, AChildWithoutASharedKeyGetsANote) {
  DatasetFixture f;
  // Order first: Customer lacks OrderNum, Order's unique key.
  auto reversed = f.Make({{"Order", "", {}}, {"Customer", "", {}}});
  ASSERT_TRUE(reversed.ok()) << reversed.error().message();
  EXPECT_THAT(reversed->Files[0].Content, Not(HasSubstr("DATA-RELATION")));
  EXPECT_EQ(reversed->Notes,
            std::vector<std::string>{
                "no relation found for ttCustomer: none of the tables before it has a unique key "
                "it shares (selected fields of the same name and type); add a DATA-RELATION, "
                "vexo-db-find-relations suggests fields"});

  // Order without CustNum: no relation, and its index on CustNum is left out.
  auto narrow = f.Make({{"Customer", "", {}}, {"Order", "", {"ordernum", "Price"}}});
  ASSERT_TRUE(narrow.ok()) << narrow.error().message();
  EXPECT_EQ(narrow->Notes.size(), 1u);
  // CustOrder is gone because its CustNum component was not selected.
  EXPECT_EQ(narrow->Files[2].Content,
            "/* Temp-table ttOrder: the rows of sports.Order */\n"
            "DEFINE TEMP-TABLE ttOrder NO-UNDO\n"
            "    FIELD OrderNum AS INTEGER\n"
            "    FIELD Price AS DECIMAL DECIMALS 2 FORMAT \"->>,>>9.99\" LABEL \"Unit "
            "~\"Price~\"\"\n"
            "    INDEX OrderNum IS UNIQUE PRIMARY OrderNum.\n");
}

// Customer, whole and with like, becomes a single LIKE of the table with no lines. Order, given a
// field list, gets a LIKE per field plus its covered indexes. The explicit name ttLines bypasses
// the prefix, and each before-table is "b" plus the temp-table's name.
TEST(DatasetTest, LikeBeforeTablesPrefixesAndNames) {
  DatasetFixture f;
  auto whole = f.Make({{"Customer", "", {}}, {"Order", "ttLines", {"CustNum", "OrderNum"}}},
                      "dsMine", "t", true, true);
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  EXPECT_EQ(whole->Files[1].Path, "src/ds/tCustomer.i");
  EXPECT_EQ(whole->Files[1].Content,
            "/* Temp-table tCustomer: the rows of sports.Customer */\n"
            "DEFINE TEMP-TABLE tCustomer NO-UNDO BEFORE-TABLE btCustomer\n"
            "    LIKE sports.Customer.\n");
  EXPECT_EQ(whole->Files[2].Path, "src/ds/ttLines.i");
  EXPECT_EQ(whole->Files[2].Content,
            "/* Temp-table ttLines: the rows of sports.Order */\n"
            "DEFINE TEMP-TABLE ttLines NO-UNDO BEFORE-TABLE bttLines\n"
            "    FIELD CustNum LIKE sports.Order.CustNum\n"
            "    FIELD OrderNum LIKE sports.Order.OrderNum\n"
            "    INDEX OrderNum IS UNIQUE PRIMARY OrderNum\n"
            "    INDEX CustOrder CustNum OrderNum DESCENDING.\n");
  // The relation keeps the schema names (relCustomerOrder) even though both temp-tables were
  // renamed.
  EXPECT_THAT(whole->Files[0].Content,
              HasSubstr("DEFINE DATASET dsMine FOR tCustomer, ttLines\n"
                        "    DATA-RELATION relCustomerOrder FOR tCustomer, ttLines\n"));
}

// Each case passes every check ahead of its own. Thirteen tables with the same name, for instance,
// fail on the count before duplicate names are compared, and "other/x.i" fails on its temp-table
// include before the dataset name check.
TEST(DatasetTest, RefusesBadRequestsInOrder) {
  DatasetFixture f;
  std::vector<DatasetTable> thirteen(13, DatasetTable{"Customer", "", {}});
  struct Case {
    std::string File;
    std::vector<DatasetTable> Tables;
    std::string Name;
    std::string Want;
  };
  const std::vector<Case> cases = {
      {"src/ds/x.p", {{"Customer", "", {}}}, "", "src/ds/x.p: expected a .i file"},
      {"src/ds/x.i", {}, "", "give the dataset's tables"},
      {"src/ds/x.i", thirteen, "", "at most 12 tables"},
      {"src/ds/x.i", {{"Nope", "", {}}}, "", "no table \"Nope\" in environment \"dev\""},
      {"src/ds/x.i",
       {{"Customer", "tt Cust", {}}},
       "",
       "temp-table \"tt Cust\" is not a valid ABL name"},
      {"src/ds/x.i",
       {{"Customer", "ttA", {}}, {"Order", "TTa", {}}},
       "",
       "two temp-tables are named TTa: give one a name"},
      {"src/ds/x.i", {{"Order", "", {"Price", "Cost"}}}, "", "sports.Order has no field Cost"},
      {"other/x.i",
       {{"Customer", "", {}}},
       "",
       "other/ttCustomer.i is not under any PROPATH entry, so it can't be included by name"},
      {"src/ds/x.i", {{"Customer", "", {}}}, "1ds", "dataset \"1ds\" is not a valid ABL name"},
  };
  for (const auto& c : cases) {
    // Called directly rather than through Make, so that each case can vary the file and the
    // dataset name.
    auto r = f.Project.Dataset(c.File, c.Name, c.Tables, "", false, false, f.Lookup());
    ASSERT_FALSE(r.ok()) << c.Want;
    EXPECT_EQ(r.error().message(), c.Want);
  }
  // Twelve tables are accepted (their names made distinct).
  std::vector<DatasetTable> twelve;
  // The names tt0 to tt11 are distinct, so the only limit tested here is the count.
  for (int i = 0; i < 12; ++i) twelve.push_back({"Customer", "tt" + std::to_string(i), {}});
  EXPECT_TRUE(f.Make(twelve).ok());
}

}  // namespace
}  // namespace vexo::generate
