/*
 * Tests MergeDumps, which puts the statements of a second .df dump before the first dump's
 * trailer. The merged text keeps the first dump's trailer and drops the second's. Each test checks
 * that the count after the trailer is rewritten to the byte offset of the PSC line.
 */
#include <gtest/gtest.h>

#include "internal/schema/parse.h"
#include "internal/schema/testkit.h"

namespace vexo::schema {
namespace {

// The byte offset of "PSC" in a text, as its trailer must state.
std::string PscOffset(const std::string& text) {
  char buf[16];
  // rfind finds the last line that starts with PSC; adding one skips its line feed. The offset is
  // zero-padded to ten digits.
  std::snprintf(buf, sizeof buf, "%010zu", text.rfind("\nPSC") + 1);
  return buf;
}

TEST(MergeDumpsTest, SecondDumpWithoutStatementsLeavesTheFirst) {
  const std::string dump = "ADD TABLE \"a\"\n\n.\nPSC\ncpstream=UTF-8\n.\n0000000016\n";
  // The four second dumps are: empty, a trailer only, a dot between blank lines, and blanks only.
  // None holds a statement, so the first dump comes back unchanged.
  for (const char* second : {"", ".\nPSC\ncpstream=UTF-8\n.\n0000000000\n", "\n.\n\r\n", "  \n"}) {
    EXPECT_EQ(MergeDumps(dump, second), dump) << second;
  }
}

TEST(MergeDumpsTest, StatementsGoBeforeTheTrailerWithANewCount) {
  const std::string dump = "ADD TABLE \"a\"\n\n.\nPSC\ncpstream=1252\n.\n0000000016\n";
  const std::string hidden = "ADD TABLE \"h\"\n  HIDDEN\n\n.\nPSC\ncpstream=UTF-8\n.\n0000000024\n";
  std::string merged = MergeDumps(dump, hidden);
  // The count 41 is 14 bytes of the first ADD TABLE line, a blank line, 14 for the second ADD
  // TABLE line, 9 for the HIDDEN line, a blank line and the dot line, giving 14+1+14+9+1+2.
  EXPECT_EQ(
      merged,
      "ADD TABLE \"a\"\n\nADD TABLE \"h\"\n  HIDDEN\n\n.\nPSC\ncpstream=1252\n.\n0000000041\n");
  // The ten characters before the final line feed are the count.
  EXPECT_EQ(merged.substr(merged.size() - 11, 10), PscOffset(merged));

  Database db = testkit::MustParse(merged);
  ASSERT_EQ(db.Tables.size(), 2u);
  EXPECT_TRUE(db.Tables[1].Hidden);
  EXPECT_EQ(db.CodePage, "1252");
}

// Statement lines come out with bare line feeds, while the kept trailer keeps its own line ends.
// When the first dump has no trailer, nothing is added after the statements. A trailer written
// inside quoted text is part of a statement.
TEST(MergeDumpsTest, CountIsRewrittenWhateverTheLineEnds) {
  struct Case {
    const char* Name;
    std::string Dump;
    std::string Second;
    std::string Merged;
  } cases[] = {
      {"CR LF line ends and blanks after the count",
       "ADD TABLE \"a\"\r\n\r\n.\r\nPSC\r\ncpstream=UTF-8\r\n.\r\n0000000018 \r\n",
       "ADD TABLE \"b\"\r\n.\r\nPSC\r\n.\r\n0000000015\r\n",
       "ADD TABLE \"a\"\n\nADD TABLE \"b\"\n\n.\r\nPSC\r\ncpstream=UTF-8\r\n.\r\n0000000033\n"},
      {"a second dump without trailer", "ADD TABLE \"a\"\n.\nPSC\n.\n0000000014\n",
       "ADD TABLE \"b\"\n  LABEL \"x\"\n",
       "ADD TABLE \"a\"\n\nADD TABLE \"b\"\n  LABEL \"x\"\n\n.\nPSC\n.\n0000000044\n"},
      {"a first dump without trailer", "ADD TABLE \"a\"\n", "ADD TABLE \"b\"\n.\nPSC\n.\n1\n",
       "ADD TABLE \"a\"\n\nADD TABLE \"b\"\n"},
      {"a trailer line inside quoted text of the second dump",
       "ADD TABLE \"a\"\n.\nPSC\n.\n0000000014\n",
       "ADD TABLE \"b\"\n  DESCRIPTION \"x\n.\nPSC\n.\n1\n\"\n.\nPSC\n.\n0000000042\n",
       "ADD TABLE \"a\"\n\nADD TABLE \"b\"\n  DESCRIPTION "
       "\"x\n.\nPSC\n.\n1\n\"\n\n.\nPSC\n.\n0000000061\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.Name);
    std::string merged = MergeDumps(tc.Dump, tc.Second);
    EXPECT_EQ(merged, tc.Merged);
    // Without a PSC line, as in the first dump without a trailer, there is no count to check.
    if (merged.find("\nPSC") != std::string::npos) {
      EXPECT_EQ(merged.substr(merged.size() - 11, 10), PscOffset(merged));
    }
  }
}

}  // namespace
}  // namespace vexo::schema
