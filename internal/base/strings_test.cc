/*
 * Checks that the text helpers act on ASCII only. Case mapping and folding leave UTF-8 bytes
 * alone, and trimming cuts only white space or cutset bytes at the ends.
 */
#include "internal/base/strings.h"

#include <gtest/gtest.h>

namespace vexo::base {
namespace {

TEST(StringsTest, CaseMapsAsciiLettersOnly) {
  EXPECT_EQ(Lower("Hello, World 42_Z"), "hello, world 42_z");
  EXPECT_EQ(Upper("Hello, World 42_z"), "HELLO, WORLD 42_Z");
  // UTF-8 bytes pass through: "Äé" keeps its bytes either way.
  EXPECT_EQ(Lower("\xC3\x84\xC3\xA9"), "\xC3\x84\xC3\xA9");
  EXPECT_EQ(Upper("\xC3\x84\xC3\xA9"), "\xC3\x84\xC3\xA9");
  EXPECT_EQ(Lower(""), "");
}

TEST(StringsTest, EqualFoldComparesAsciiWithoutCase) {
  struct Case {
    std::string_view A, B;
    bool Equal;
  };
  // "@" and "`", like "[" and "{", differ by the same 0x20 as a case pair but are not letters, so
  // they must not fold.
  const Case cases[] = {
      {"Customer", "CUSTOMER", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"a-b", "A-B", true},
      {"@", "`", false},
      {"[", "{", false},
      {"\xC3\x84", "\xC3\xA4", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EqualFold(c.A, c.B), c.Equal) << c.A << " / " << c.B;
}

TEST(StringsTest, TrimCutsOnlyAtTheEnds) {
  EXPECT_EQ(TrimSpace(" \t\r\n\v\fa b\f\v\n\r\t "), "a b");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace(""), "");
  EXPECT_EQ(TrimSpace("x"), "x");
  // A no-break space (U+00A0) is no ASCII white space.
  EXPECT_EQ(TrimSpace("\xC2\xA0x"), "\xC2\xA0x");
  EXPECT_EQ(Trim("--a-b--", "-"), "a-b");
  // Every byte is in the cutset, so nothing remains.
  EXPECT_EQ(Trim("*/*", "*/"), "");
  std::string_view whole = "  kept  ";
  // Comparing data pointers checks that TrimSpace returns a view into its argument, not a copy.
  EXPECT_EQ(TrimSpace(whole).data(), whole.data() + 2);
}

TEST(StringsTest, UnqualifiedTakesThePartAfterTheLastDot) {
  EXPECT_EQ(Unqualified("a.b.c"), "c");
  EXPECT_EQ(Unqualified("c"), "c");
}

}  // namespace

}  // namespace vexo::base
