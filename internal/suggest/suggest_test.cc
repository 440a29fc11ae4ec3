/*
 * Pins the behaviour of Fold, Distance and Closest with small tables and traced cases.
 */
#include "internal/suggest/suggest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vexo::suggest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(FoldTest, LowersAndStripsAccents) {
  struct Case {
    const char* In;
    const char* Want;
  } cases[] = {
      {"Ñandú", "nandu"},
      {"ÉCOLE", "ecole"},
      {"straße", "straße"},
      {"Æsir", "æsir"},
      {"ŁÓDŹ", "lodz"},
      {"ΣΟΦΙΑ", "σοφια"},
      {"Customer.Name", "customer.name"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Fold(c.In), c.Want) << c.In;
}

TEST(FoldTest, KeepsTheNumberOfCharacters) {
  // Dotted capital I lowers to one character, not to "i" plus a combining dot.
  EXPECT_EQ(Fold("İSTANBUL"), "istanbul");
}

TEST(DistanceTest, CountsCharacterEdits) {
  struct Case {
    const char* A;
    const char* B;
    int Want;
  } cases[] = {
      {"flaw", "lawn", 2},      {"", "abc", 3},  {"ab", "ba", 2},
      {"abc", "abc", 0},        {"né", "ne", 1},  // one character, two bytes
      {"kitten", "sitting", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(Distance(c.A, c.B), c.Want) << c.A << " / " << c.B;
}

// "Customer" folds to "customer", at distance 1. The second "customer" is its folded twin. "cust"
// is 3 edits away, beyond tolerance 2, but lies inside the query, so it scores 3 + 2 + 1 = 6.
TEST(ClosestTest, RanksDistanceBeforeContainmentAndSkipsFoldedTwins) {
  EXPECT_THAT(Closest("custmer", {"Customer", "customer", "cust"}, 5),
              ElementsAre("Customer", "cust"));
}

TEST(ClosestTest, NeverProposesTheNameItself) {
  EXPECT_THAT(Closest("Customer", {"customer"}, 5), IsEmpty());
  EXPECT_THAT(Closest("order.custnum", {"Order.CustNum"}, 5), IsEmpty());
}

// "lng" neither lies within 1 of any segment nor is contained in "progress.lang.object". "object"
// matches the tail at distance 0.
TEST(ClosestTest, ComparesTails) {
  EXPECT_THAT(Closest("order.custnum", {"OrderLine.CustNum"}, 5), ElementsAre("OrderLine.CustNum"));
  EXPECT_THAT(Closest("lng", {"Progress.Lang.Object"}, 5), IsEmpty());
  EXPECT_THAT(Closest("object", {"Progress.Lang.Object"}, 5), ElementsAre("Progress.Lang.Object"));
}

// All four candidates of "nme" are 1 edit away. Lengths 2, 3, 3, 4 order them, and "ame" precedes
// "nmf" by bytes.
TEST(ClosestTest, BreaksTiesByLengthThenBytes) {
  EXPECT_THAT(Closest("cust", {"customer", "cust-num"}, 5), ElementsAre("cust-num", "customer"));
  EXPECT_THAT(Closest("nme", {"nmex", "nmf", "nm", "ame"}, 5),
              ElementsAre("nm", "ame", "nmf", "nmex"));
}

// "custnum2" has 8 characters, so tolerance 2. The three names are at distances 1, 2 and 2, and a
// limit of 1 keeps the first.
TEST(ClosestTest, HonoursTheLimit) {
  std::vector<std::string> names = {"custnum", "custnam", "custnom"};
  EXPECT_THAT(Closest("custnum2", names, 1), ElementsAre("custnum"));
  EXPECT_THAT(Closest("custnum2", names, 0), IsEmpty());
  EXPECT_THAT(Closest("", names, 5), IsEmpty());
}

// "Café" folds to the query "cafe" and is dropped. "café-bar" is 4 edits away but contains the
// query. "kafe" is one substitution from "cafe".
TEST(ClosestTest, MatchesAcrossAccentsAndCase) {
  EXPECT_THAT(Closest("CAFE", {"café-bar", "Café"}, 5), ElementsAre("café-bar"));
  EXPECT_THAT(Closest("kafe", {"Café"}, 5), ElementsAre("Café"));
}

}  // namespace
}  // namespace vexo::suggest
