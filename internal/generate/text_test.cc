/*
 * Checks the text helpers against exact outputs: which names and extensions pass, how string
 * literals escape tildes, quotes, line ends, backslashes and braces, and how comment markers
 * inside comment text are broken up.
 */
#include "internal/generate/text.h"

#include <gtest/gtest.h>

namespace vexo::generate {
namespace {

TEST(TextTest, NamesAndExtensions) {
  for (const char* ok : {"a", "_x", "ttCustomer", "a-b#c$d%e&f_9"}) {
    EXPECT_FALSE(CheckName(ok, "parameter")) << ok;
  }
  // "é" fails because the pattern allows only ASCII letters.
  for (const char* bad : {"", "9a", "-a", "a b", "a.b", "a\"", "é"}) {
    EXPECT_TRUE(CheckName(bad, "parameter")) << bad;
  }
  EXPECT_EQ(CheckName("1x", "temp-table").message(), "temp-table \"1x\" is not a valid ABL name");

  // An upper-case .W is accepted against .w.
  EXPECT_FALSE(CheckExt("x/Main.W", {".p", ".w"}));
  EXPECT_EQ(CheckExt("x/defs.i", {".p", ".w"}).message(), "x/defs.i: expected a .p or .w file");
}

TEST(TextTest, StringLiteralsCannotBeBrokenOutOf) {
  struct Case {
    const char* In;
    const char* Want;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a~b \"q\"\nc", "\"a~~b ~\"q~\"~nc\""},
      {"x\r\ny\rz", "\"x~ny~rz\""},
      // A trailing backslash would escape the closing quote on UNIX; a brace would start an
      // include or preprocessor reference.
      {"C:\\dir\\", "\"C:~\\dir~\\\""},
      {"{&x} {inc.i}", "\"~{&x} ~{inc.i}\""},
  };
  for (const auto& c : cases) EXPECT_EQ(AblString(c.In), c.Want) << c.In;
}

TEST(TextTest, CommentsCannotEndOrOpenEarly) {
  EXPECT_EQ(SafeComment("a */ b /* c"), "a * / b / * c");
  EXPECT_EQ(SafeComment("/*/"), "/ * /");

  EXPECT_EQ(Comment("", ""), "");
  EXPECT_EQ(Comment("  \n ", "  "), "");
  EXPECT_EQ(Comment(" Adds two numbers. ", ""), "/** Adds two numbers. */\n");
  EXPECT_EQ(Comment("ends */ here", "    "), "    /** ends * / here */\n");
  EXPECT_EQ(Comment("opens /* a nested one", ""), "/** opens / * a nested one */\n");
  // "\r\n" followed by "\n" gives an empty middle line, written " *" with no trailing blank.
  EXPECT_EQ(Comment("First line.\r\n\n   Second line.  ", "    "),
            "    /**\n"
            "     * First line.\n"
            "     *\n"
            "     * Second line.\n"
            "     */\n");
}

}  // namespace
}  // namespace vexo::generate
