#include "internal/schema/model.h"

#include <gtest/gtest.h>

#include "internal/schema/names.h"
#include "internal/schema/testkit.h"
#include "internal/suggest/suggest.h"

namespace vexo::schema {
namespace {

using testkit::MustParse;

TEST(NamesTest, CaseIsIgnored) {
  EXPECT_TRUE(SameName("CustNum", "custnum"));
  EXPECT_TRUE(SameName("Straße", "STRAßE"));
  EXPECT_TRUE(SameName("ÉTÉ", "été"));
  EXPECT_TRUE(SameName("ŠKODA", "škoda"));
  EXPECT_FALSE(SameName("Cust", "Cust2"));
  EXPECT_FALSE(SameName("a×b", "a÷b"));
  EXPECT_EQ(LowerName("Ÿ-Ω-Ж"), "ÿ-ω-ж");
  // The rule of the search's folding too: the dotted capital I is a plain i, not the dotless i.
  EXPECT_TRUE(SameName("İL", "il"));
  EXPECT_FALSE(SameName("İ", "ı"));
  EXPECT_EQ(LowerName("İL"), suggest::Fold("İL"));
}

TEST(ModelTest, LookUpsIgnoreCaseAndTakeTheFirstField) {
  Database db = MustParse(R"(ADD TABLE "Customer"
ADD FIELD "Name" OF "Customer" AS character
  LABEL "first"
ADD FIELD "NAME" OF "Customer" AS character
  LABEL "second"
)");
  const Table* t = db.Table("CUSTOMER");
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->Field("name"), nullptr);
  EXPECT_EQ(t->Field("name")->Label, "first");
  EXPECT_EQ(t->Field("Nam"), nullptr);
  EXPECT_EQ(db.Table("Customers"), nullptr);
}

TEST(ModelTest, EmptyDatabaseWritesItsTableList) {
  EXPECT_EQ(testkit::Json(Database{}), R"({"tables":[]})");
}

TEST(KeyFieldsTest, FirstQualifyingUniqueIndex) {
  Database db = MustParse(R"(ADD TABLE "Order"
ADD FIELD "OrderNum" OF "Order" AS integer
ADD FIELD "CustNum" OF "Order" AS integer
ADD FIELD "Region" OF "Order" AS character
ADD INDEX "word" ON "Order"
  UNIQUE
  WORD
  INDEX-FIELD "Region"
ADD INDEX "empty" ON "Order"
  UNIQUE
ADD INDEX "plain" ON "Order"
  INDEX-FIELD "CustNum"
ADD INDEX "OrderNum" ON "Order"
  UNIQUE
  PRIMARY
  INDEX-FIELD "OrderNum"
ADD INDEX "CustRegion" ON "Order"
  UNIQUE
  INACTIVE
  INDEX-FIELD "custnum"
  INDEX-FIELD "REGION"
ADD TABLE "OrderLine"
ADD FIELD "ordernum" OF "OrderLine" AS INTEGER
ADD TABLE "Customer"
ADD FIELD "CustNum" OF "Customer" AS integer
ADD FIELD "Region" OF "Customer" AS character
ADD TABLE "Other"
ADD FIELD "OrderNum" OF "Other" AS int64
ADD FIELD "CustNum" OF "Other" AS integer
ADD FIELD "Region" OF "Other" AS integer
ADD TABLE "WordOnly"
ADD FIELD "Region" OF "WordOnly" AS character
ADD INDEX "w" ON "WordOnly"
  UNIQUE
  WORD
  INDEX-FIELD "Region"
ADD INDEX "n" ON "WordOnly"
  INDEX-FIELD "Region"
)");
  using Names = std::vector<std::string>;
  struct Case {
    const char* Key;
    const char* Other;
    Names Want;
  } cases[] = {
      // The primary index qualifies first, spelled as the key table spells it.
      {"Order", "OrderLine", Names{"OrderNum"}},
      // Its field is missing from Customer: the next unique index qualifies, inactive or not.
      {"Order", "Customer", Names{"CustNum", "Region"}},
      // A type differs in every candidate.
      {"Order", "Other", Names{}},
      {"OrderLine", "Order", Names{}},
      {"WordOnly", "Customer", Names{}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.Key) + " -> " + tc.Other);
    EXPECT_EQ(KeyFields(*db.Table(tc.Key), *db.Table(tc.Other)), tc.Want);
  }
}

}  // namespace
}  // namespace vexo::schema
