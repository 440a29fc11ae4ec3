#include "internal/schema/model.h"

#include <gtest/gtest.h>

#include "internal/base/format.h"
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

// A schema text stands where a std::string stood: compared, ordered, joined and written as one.
TEST(TextTest, ReadsAsTheStringItHolds) {
  const Text empty, label("Cust Num"), other = std::string("Cust Name");
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty, "");
  EXPECT_EQ(Text(""), empty);
  EXPECT_EQ(label, "Cust Num");
  EXPECT_EQ(label, std::string("Cust Num"));
  EXPECT_EQ(std::string_view("Cust Num"), label);
  EXPECT_NE(label, other);
  EXPECT_LT(other, label);
  EXPECT_LT(label, "Cust Nux");
  EXPECT_EQ(label.size(), 8u);
  EXPECT_EQ("[" + label + "]", "[Cust Num]");
  EXPECT_EQ(base::Format("%s/%q", label, other), "Cust Num/\"Cust Name\"");
  std::string copy = label;
  EXPECT_EQ(copy, "Cust Num");
  std::vector<std::string> names;
  names.push_back(label);
  EXPECT_EQ(names, std::vector<std::string>{"Cust Num"});
  Field f;
  f.Name = "custnum";
  f.Label = label;
  EXPECT_EQ(testkit::Json(f), R"({"name":"custnum","dataType":"","label":"Cust Num"})");
  auto back = base::json::Decode<Field>(base::json::Encode(f));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->Label, "Cust Num");
}

// A large schema repeats its data types, formats, labels and names across thousands of fields:
// each distinct text is held once, and a text copied out stays whole when its database is gone.
TEST(TextTest, ParsedValuesShareTheirCharacters) {
  Text kept;
  {
    Database db = MustParse(R"(ADD FIELD "CustNum" OF "Customer" AS integer
  FORMAT ">>>>9"
  LABEL "Cust Num"
ADD FIELD "CustNum" OF "Order" AS INTEGER
  FORMAT ">>>>9"
  LABEL "Cust Num"
  HELP "Cust Num"
)");
    ASSERT_EQ(db.Tables.size(), 2u);
    const Field& a = db.Tables[0].Fields.at(0);
    const Field& b = db.Tables[1].Fields.at(0);
    EXPECT_TRUE(a.Name.SameBlock(b.Name));
    EXPECT_TRUE(a.DataType.SameBlock(b.DataType));
    EXPECT_EQ(b.DataType, "integer");
    EXPECT_TRUE(a.Format.SameBlock(b.Format));
    EXPECT_TRUE(b.Label.SameBlock(b.Help));
    kept = b.Help;
  }
  EXPECT_EQ(kept, "Cust Num");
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
