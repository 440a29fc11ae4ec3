/*
 * Tests the message functions against fixture files in testdata/msgdata and against temporary
 * folders. The fixture folder is taken from VEXO_SOURCE_DIR when that is set, otherwise from the
 * location of this source file. The lookup tests ask for numbers on both sides of the msg1/msg2
 * boundary and in a file that does not exist. Parsing, number extraction, text decoding and word
 * matching are checked with table cases of literal input.
 */
#include "internal/ref/messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "internal/base/json.h"
#include "internal/ref/testkit.h"
#include "internal/ref/text.h"

namespace vexo::ref {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string Fixtures() {
  const char* root = std::getenv("VEXO_SOURCE_DIR");
  // A set, non-empty environment variable wins. Otherwise the folder is derived from the source
  // path recorded in __FILE__.
  if (root && *root) return std::string(root) + "/internal/ref/testdata/msgdata";
  return (std::filesystem::path(__FILE__).parent_path() / "testdata/msgdata").string();
}

// Compares all three fields at once, so ElementsAre points at the exact record that differs.
MATCHER_P3(IsMessage, number, text, description, "") {
  return arg.Number == number && arg.Text == text && arg.Description == description;
}

TEST(ReadMessagesTest, ReadsRecordsOfBothFiles) {
  // The numbers are out of order and cross from msg1 into msg2, showing that Found follows the
  // order asked rather than file order.
  base::Result<MessageLookup> r = ReadMessages(Fixtures(), {12, 14, 1, 15, 16, 17, 50, 51, 93});
  ASSERT_TRUE(r.ok()) << r.error().message();
  // 14 shows a quoted text spanning a line end. 15 has an empty text, which needs a quoted empty
  // field to count.
  EXPECT_THAT(
      r->Found,
      ElementsAre(IsMessage(12, "Say \"hello\" here", "Quoted description"),
                  IsMessage(14, "A text that\nspans two lines", ""),
                  IsMessage(1, "The first message.", "Its description."), IsMessage(15, "", ""),
                  IsMessage(16, "unquoted", "words"), IsMessage(17, "Signed number", ""),
                  IsMessage(50, "Fifty is in the first FILE", ""),
                  IsMessage(51, "Fifty-one, in the second file", ""),
                  // Windows-1252: 0x93 and 0x94 are curly quotes, 0xE9 is é.
                  IsMessage(93, "Curly \u201cquotes\u201d in a caf\u00e9", "M\u00fcller")));
  EXPECT_TRUE(r->NotFound.empty());
}

TEST(ReadMessagesTest, ReportsNumbersNotFoundInOrder) {
  // 13 has no text, 0 and −3 are never looked up, 120 lies in the missing msg3.
  base::Result<MessageLookup> r = ReadMessages(Fixtures(), {13, 0, 1, -3, 120, 1, 49});
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Different reasons land in one list, in the order asked: no record (13 and 49), not positive (0
  // and −3), and a missing file (120).
  EXPECT_THAT(r->NotFound, ElementsAre(13, 0, -3, 120, 49));
  ASSERT_EQ(r->Found.size(), 2u);  // asked twice, listed twice
  EXPECT_EQ(r->Found[1].Number, 1);
}

TEST(ReadMessagesTest, FailsWhenAMessageFileCannotBeRead) {
  testkit::TempDir dir;
  // ReadFile fails on a folder named msg1 without reporting it as missing, so the call fails. −1
  // is skipped without reading, so the error comes from looking up 5.
  std::filesystem::create_directory(dir.path() + "/msg1");  // a folder where a file should be
  base::Result<MessageLookup> r = ReadMessages(dir.path(), {-1, 5});
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message(), HasSubstr("/msg1\": Is a directory"));
}

TEST(ParseMessagesTest, SplitsFieldsAndRecords) {
  struct Case {
    const char* Text;
    std::vector<std::tuple<int64_t, std::string, std::string>> Want;
  };
  // A tab separates fields as a space does. Blanks inside quotes are trimmed from the text and
  // description. A lone number, a non-numeric first field and an overflowing number each give no
  // record. An unterminated quote still yields its record. A lone CR, a CRLF and blank lines all
  // end records.
  const std::vector<Case> cases = {
      {"7 \"a\"\"b\" \"d\"", {{7, "a\"b", "d"}}},
      {"7 x\"y z\"w more", {{7, "xy zw", "more"}}},  // a quoted part continues its field
      {"7\t\"t\"\t\"d\"\textra", {{7, "t", "d"}}},
      {"7 \"  padded  \" \"  d \"", {{7, "padded", "d"}}},
      {"7", {}},
      {"x7 \"t\"", {}},
      {"99999999999999999999 \"overflow\"", {}},
      {"-2 \"negative\"\n3 \"unterminated", {{-2, "negative", ""}, {3, "unterminated", ""}}},
      {"1 \"a\"\r2 \"b\"\r\n\r\n3 \"c\"", {{1, "a", ""}, {2, "b", ""}, {3, "c", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    std::vector<std::tuple<int64_t, std::string, std::string>> got;
    for (const Message& m : ParseMessages(c.Text))
      got.emplace_back(m.Number, m.Text, m.Description);
    EXPECT_EQ(got, c.Want);
  }
}

TEST(SearchMessagesTest, FindsMessagesHoldingEveryWordInNumberOrder) {
  // Upper case and extra blanks in the query do not matter. The three hits come from both files
  // and are returned in number order.
  base::Result<MessageSearch> r = SearchMessages(Fixtures(), "  FILE    the  ", 10);
  ASSERT_TRUE(r.ok()) << r.error().message();
  std::vector<int64_t> numbers;
  for (const Message& m : r->Messages) numbers.push_back(m.Number);
  EXPECT_THAT(numbers, ElementsAre(50, 51, 100));
  EXPECT_EQ(r->Total, 3);

  // A zero limit returns no messages but still reports the full Total.
  r = SearchMessages(Fixtures(), "file", 0);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->Messages.empty());
  EXPECT_EQ(r->Total, 3);
  // A negative limit is clamped to zero rather than treated as an error.
  r = SearchMessages(Fixtures(), "file", -5);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->Messages.empty());
  r = SearchMessages(Fixtures(), "description", 10);  // descriptions are not searched
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Total, 0);
}

TEST(SearchMessagesTest, RefusesEmptyQueriesAndFoldersWithoutMessages) {
  // Blanks and tabs alone give no words.
  EXPECT_EQ(SearchMessages(Fixtures(), " \t ", 10).error().message(), "the query is empty");
  testkit::TempDir dir;
  // A folder whose only file does not start with "msg" counts as having no message files.
  dir.Write("other.txt", "1 \"x\"");
  EXPECT_EQ(SearchMessages(dir.path(), "x", 10).error().message(),
            "no message files in " + dir.path());
  // A folder that does not exist gets the same error, because listing errors are swallowed and
  // leave the list empty.
  EXPECT_EQ(SearchMessages(dir.path() + "/none", "x", 10).error().message(),
            "no message files in " + dir.path() + "/none");
}

TEST(MessageNumbersTest, FindsNumbersInParentheses) {
  struct Case {
    const char* Text;
    std::vector<int64_t> Want;
  };
  // "(1234567)" has seven digits and is skipped whole. "(12a)" and "( 5)" do not fit the pattern.
  // Leading zeros drop away, and the adjacent "(7)(7)" gives two numbers.
  const std::vector<Case> cases = {
      {"** Unable to run x.p (293) and (1234567)", {293}},
      {"(0042) (7)(7) (12a) ( 5) (999999)", {42, 7, 7, 999999}},
      {"no numbers", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageNumbers(c.Text), c.Want) << c.Text;
}

TEST(ExplainMessagesTest, ListsRepeatedNumbersOnceOrAsGiven) {
  // A number given and also written in parentheses of the text is one number.
  struct Case {
    // Traces: {1} with "1 (1)" gives 1 once, because the written 1 uses up the given one. An empty
    // list with "(1) and (1)" keeps both. {13, 13} lists the missing number twice. Text without
    // parentheses, such as "16 16", adds no number.
    std::vector<int64_t> Numbers;
    const char* Text;
    Repeats Repeats;
    std::vector<int64_t> Found, Missing;
  } cases[] = {
      {{16, 16}, "16 16", Repeats::kAsGiven, {16, 16}, {}},
      {{1}, "1 (1)", Repeats::kAsGiven, {1}, {}},
      {{}, "(1) and (1)", Repeats::kAsGiven, {1, 1}, {}},
      {{12}, "** x (1) (12) (12)", Repeats::kAsGiven, {12, 1, 12}, {}},
      {{13, 13}, "13 13", Repeats::kAsGiven, {}, {13, 13}},
      {{1, 1, 12}, "(12) (16) (1)", Repeats::kOnce, {1, 12, 16}, {}},
  };
  for (const auto& c : cases) {
    auto got = ExplainMessages(Fixtures(), c.Numbers, c.Text, 10, c.Repeats);
    ASSERT_TRUE(got.ok()) << got.error().message();
    // Every case names at least one number, so each result must come from the lookup by number.
    EXPECT_TRUE(got->ByNumber) << c.Text;
    std::vector<int64_t> found;
    for (const Message& m : got->Messages) found.push_back(m.Number);
    EXPECT_EQ(found, c.Found) << c.Text;
    EXPECT_EQ(got->Missing, c.Missing) << c.Text;
  }
}

TEST(MessageTest, WritesDescriptionOnlyWhenPresent) {
  namespace json = base::json;
  // OmitEmpty leaves out an empty description. Number and text are always written.
  EXPECT_EQ(json::Dump(json::Encode(Message{5, "t", ""})), R"({"number":5,"text":"t"})");
  EXPECT_EQ(json::Dump(json::Encode(Message{5, "t", "d"})),
            R"({"number":5,"text":"t","description":"d"})");
}

TEST(DecodeTextTest, KeepsUtf8OnlyWhenDeclaredOrAscii) {
  struct Case {
    std::string Bytes;
    std::string Want;
  };
  // A UTF-8 charset declaration, in any case and with blanks around "=", keeps the bytes
  // unchanged. Without one, each byte maps on its own, so a multi-byte UTF-8 sequence turns into
  // several characters.
  const std::vector<Case> cases = {
      {"plain ascii", "plain ascii"},
      {"<meta charset=\"utf-8\">caf\xc3\xa9", "<meta charset=\"utf-8\">caf\xc3\xa9"},
      {"<META content=\"text/html; CHARSET = UTF-8\">\xc3\xa9",
       "<META content=\"text/html; CHARSET = UTF-8\">\xc3\xa9"},
      // Undeclared UTF-8 is read as Windows-1252.
      {"caf\xc3\xa9", "caf\xc3\x83\xc2\xa9"},
      {"\x93q\x94 \x80 \x81\x8d\x8f\x90\x9d \xa0\xff",
       "\u201cq\u201d \u20ac \u0081\u008d\u008f\u0090\u009d \u00a0\u00ff"},
      // A declaration after the first 1,024 bytes does not count.
      {std::string(1024, ' ') + "charset=utf-8 \xc3\xa9",
       std::string(1024, ' ') + "charset=utf-8 \xc3\x83\xc2\xa9"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeText(c.Bytes), c.Want) << c.Bytes;
}

TEST(DecodeTextTest, AgreesWithIconvOnEveryByte) {
  // Skipped when iconv is not installed. Otherwise every other byte value is converted in one
  // string and must match the system converter.
  if (!testkit::HaveProgram("iconv")) GTEST_SKIP() << "iconv is not installed";
  testkit::TempDir dir;
  std::string all;
  for (int b = 0; b < 256; ++b) {
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;  // undefined
    all.push_back(static_cast<char>(b));
  }
  const std::string in = dir.Write("in", all);
  // The shell redirect writes iconv's output to a file, which is read back for the comparison.
  ASSERT_EQ(testkit::Run("iconv -f WINDOWS-1252 -t UTF-8 " + in + " > " + dir.path() + "/out"), 0);
  EXPECT_EQ(DecodeText(all), testkit::ReadAll(dir.path() + "/out"));
}

TEST(AllWordsTest, NeedsEveryWordAsASubstring) {
  // An empty word list is satisfied by any text. Words match as substrings, in any order.
  EXPECT_TRUE(AllWords("define buffer statement", {}));
  EXPECT_TRUE(AllWords("define buffer statement", {"buf", "def"}));
  EXPECT_FALSE(AllWords("define buffer statement", {"buf", "temp"}));
}

}  // namespace
}  // namespace vexo::ref
