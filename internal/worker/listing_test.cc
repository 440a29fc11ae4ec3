/*
 * Tests the listing reader against a listing built by hand in the compiler's page layout, against
 * a recorded real listing when one is available, and runs the full Listing operation on projects
 * made by the session fixture. The hand-built listing has page and column headers, form feeds,
 * CRLF line ends, a line cut by the page width, two includes on one line, nested includes, and
 * buffer and frame lists. The parsing and file-mapping tests share it, so a change to it moves
 * expectations in several tests.
 */
#include "internal/worker/listing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "internal/worker/batch.h"
#include "internal/worker/testkit.h"

namespace vexo::worker {
namespace {

// Pads each field to the widths of the fixture's dash row (20, 4, 11, 4 and 32 characters, one
// space apart), so each cell starts where ParseListing's column starts.
std::string Row(const std::string& file, int line, const std::string& type, const std::string& tran,
                const std::string& label) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%-20s %4d %-11s %-4s %-32s ", file.c_str(), line, type.c_str(),
                tran.c_str(), label.c_str());
  return buf;
}

// A listing in the compiler's layout, with two pages of source: a line the page width wrapped,
// two includes on one line, an include inside an include; then the block table.
std::string ListingFixture() {
  std::string wrapped(243, 'w');
  std::vector<std::string> lines = {
      "src/main.p                            01/02/2024 10:00:00   PROGRESS(R) Page 1   ",
      "",
      "{} Line Blk",
      "-- ---- ---",
      "      1     DEFINE VARIABLE x AS INTEGER NO-UNDO.",
      "      2     {inc/a.i} {./INC/b.i &x=1}",
      " 1    1     {{&x}} { inc\\c.i }",
      " 2    1   1 DO TRANSACTION: END.",
      " 1    1     ",
      " 1    2     MESSAGE \"a\".",
      "      2      {./INC/b.i &x=1}",
      " 1    1     MESSAGE \"b\".",
      "      2      ",
      "      3     /* " + wrapped.substr(3),
      "      3     tail */",
      "\f...src/main.p                         01/02/2024 10:00:00   PROGRESS(R) Page 2   ",
      "",
      "{} Line Blk",
      "-- ---- ---",
      "      4     MESSAGE \"page two\".",
      "",
      "",
      "\f...src/main.p                         01/02/2024 10:00:00   PROGRESS(R) Page 3   ",
      "",
      "     File Name       Line Blk. Type   Tran            Blk. Label            ",
      "-------------------- ---- ----------- ---- --------------------------------",
      Row("src/main.p", 0, "Procedure", "No", ""),
      "    Buffers: sports.Customer",
      "             sports.Order",
      "    Frames:  Unnamed",
      "",
      "             not a buffer: the blank line closed the list",
      Row("...proj\\src\\INC\\c.i", 1, "Do", "yes", "Blk1"),
      Row("...nowhere/z.i", 7, "For", "No", "Method propGet_Name"),
      "",
  };
  std::string out;
  // Every line ends in CRLF, so the parse goes through CrlfToLf before splitting.
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

TEST(ListingTest, ParsesSourceLinesAndTheBlockTable) {
  ParsedListing p = ParseListing(ListingFixture());
  // Page 1 lists 11 lines and page 2 three, 14 in all; the two blank lines ending page 2 are
  // trailing and dropped, leaving 12.
  ASSERT_EQ(p.Lines.size(), 12u);  // headers and the trailing blank lines dropped
  EXPECT_EQ(p.Lines[0], "      1     DEFINE VARIABLE x AS INTEGER NO-UNDO.");
  EXPECT_EQ(p.Lines[11], "      4     MESSAGE \"page two\".");
  // The indented buffer and frame lines and the "not a buffer" line attach to the first row or are
  // dropped; none of them makes a row.
  ASSERT_EQ(p.Rows.size(), 3u);
  EXPECT_EQ(p.Rows[0].File, "src/main.p");
  EXPECT_EQ(p.Rows[0].Line, 0);
  EXPECT_EQ(p.Rows[0].Type, "Procedure");
  EXPECT_FALSE(p.Rows[0].Transaction);
  // "sports.Order", on its own indented line, continues the Buffers list opened on the line above.
  EXPECT_EQ(p.Rows[0].Buffers, (std::vector<std::string>{"sports.Customer", "sports.Order"}));
  EXPECT_EQ(p.Rows[0].Frames, (std::vector<std::string>{"Unnamed"}));
  // Rows keep the file column as listed; mapping it is left to ListingBlocks.
  EXPECT_EQ(p.Rows[1].File, "...proj\\src\\INC\\c.i");
  EXPECT_TRUE(p.Rows[1].Transaction);  // "yes" in any case
  EXPECT_EQ(p.Rows[1].Label, "Blk1");
  EXPECT_EQ(p.Rows[2].Label, "Method propGet_Name");
}

TEST(ListingTest, ReadsTheColumnsOfAListedLine) {
  // The cases cover a blank level, a two-byte character in the text, a two-byte character in the
  // level column, a line too short to reach the text column, a number column that isn't digits,
  // and an empty string.
  struct Case {
    std::string Raw;
    bool Listed;
    int64_t Level, Line;
    std::string Text;
  } cases[] = {
      {"     12   1  FOR EACH x:", true, 0, 12, " FOR EACH x:"},
      {" 2    7     é", true, 2, 7, "é"},
      {"é2    7     x", false, 0, 0, ""},  // characters, not bytes: "é2" is no level
      {"    123", true, 0, 123, ""},
      {"      x     text", false, 0, 0, ""},
      {"", false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    auto p = ListingLine(c.Raw);
    ASSERT_EQ(p.has_value(), c.Listed) << c.Raw;
    if (!p) continue;
    EXPECT_EQ(p->Level, c.Level) << c.Raw;
    EXPECT_EQ(p->Line, c.Line) << c.Raw;
    EXPECT_EQ(p->Text, c.Text) << c.Raw;
  }
}

TEST(ListingTest, ListedLinesFollowIncludesAndJoinWrappedLines) {
  testkit::SessionFixture f;
  std::string root = f.Project.Root;
  // The include files are created, empty, in the project; only their paths matter here.
  f.Project.File("src/inc/a.i", "");
  f.Project.File("src/inc/b.i", "");
  f.Project.File("src/inc/c.i", "");
  // The sources of the cross-reference; b.i is matched by its name's end, without case.
  std::vector<std::string> sources = {root + "/src/main.p", root + "/src/inc/a.i",
                                      root + "/src/inc/c.i", root + "/src/inc/b.i"};
  ParsedListing p = ParseListing(ListingFixture());
  auto lines = ListedLines(*f.Session, root + "/src/main.p", p.Lines, sources);
  struct Want {
    std::string File;
    int64_t Line;
  } want[] = {
      {"src/main.p", 1},  {"src/main.p", 2},  {"src/inc/a.i", 1}, {"src/inc/c.i", 1},
      {"src/inc/a.i", 1}, {"src/inc/a.i", 2}, {"src/main.p", 2},  {"src/inc/b.i", 1},
      {"src/main.p", 2},  {"src/main.p", 3},  {"src/main.p", 4},
  };
  ASSERT_EQ(lines.size(), std::size(want));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].File, want[i].File) << i;
    EXPECT_EQ(lines[i].Line, want[i].Line) << i;
  }
  // Entry 3 is c.i's line; its text starts at character 12, after the block depth column.
  EXPECT_EQ(lines[3].Text, "DO TRANSACTION: END.");
  EXPECT_EQ(lines[9].Text, "/* " + std::string(240, 'w') + "tail */");

  auto blocks = ListingBlocks(*f.Session, p.Rows, sources);
  EXPECT_EQ(blocks[0].File, "src/main.p");
  // The shortened name with backslashes and upper case matches the source ending in src/inc/c.i.
  EXPECT_EQ(blocks[1].File, "src/inc/c.i");
  EXPECT_EQ(blocks[2].File, "...nowhere/z.i");  // no source ends so: kept as listed
}

// Renders a row on one line for comparison; Frames are left out and checked on their own where
// needed.
std::string Block(const ListingBlock& b) {
  std::string out =
      b.File + " " + std::to_string(b.Line) + " " + b.Type + (b.Transaction ? " Yes" : " No");
  if (!b.Label.empty()) out += " " + b.Label;
  for (const auto& buffer : b.Buffers) out += " [" + buffer + "]";
  return out;
}

TEST(ListingTest, ReadsARealOpenEdgeListing) {
  std::string text = testkit::OpenEdgeReferenceFile("listing1.txt");
  // The reference listing comes back empty when it isn't available, and the test is skipped rather
  // than failed.
  if (text.empty())
    GTEST_SKIP() << "the real OpenEdge output is not beside the project (VEXO_REFERENCE_DIR)";
  ParsedListing p = ParseListing(text);
  ASSERT_FALSE(p.Lines.empty());
  EXPECT_EQ(p.Lines[0], "      1     def var zz as int no-undo.");
  std::vector<std::string> rows;
  for (const auto& b : p.Rows) rows.push_back(Block(b));
  // The rows keep the shortened file names as listed, since ParseListing maps no files.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "...es\\sample\\test3.p 8 Procedure No Procedure foo",
                      "...es\\sample\\test3.p 13 For No",
                      "...es\\sample\\test3.p 0 Procedure No [abc.bb] [abc.Item] [abc.Customer]",
                      "...es\\sample\\test3.p 22 Do Yes",
                      "...es\\sample\\test3.p 30 Do Yes",
                      "...ample\\inc\\test3.i 2 Do Yes",
                      "...es\\sample\\test3.p 42 Do Yes",
                  }));
  EXPECT_EQ(p.Rows[2].Frames, (std::vector<std::string>{"Unnamed"}));
}

// The stand-in's block table by OpenEdge's rules: DO TRANSACTION and a block holding an update are
// transactions, a plain DO is not; DO FOR scopes its buffer strongly; free references in the main
// procedure raise the FOR EACH of an internal procedure to the main procedure.
TEST(ListingTest, ReadsTheStandinBlockTable) {
  // The session configures one database, sports, and the project gets a schema file for it with
  // Customer and Order tables used by the source below.
  testkit::SessionFixture f(
      "    databases:\n      - name: sports\n        connect: -db db/sports -1\n");
  f.Project.File("db/sports/schema.df",
                 "ADD TABLE \"Customer\"\n\nADD FIELD \"CustNum\" OF \"Customer\" AS integer\n\n"
                 "ADD TABLE \"Order\"\n\nADD FIELD \"OrderNum\" OF \"Order\" AS integer\n\n");
  f.Project.File("src/blocks.p",
                 "PROCEDURE p:\n"
                 "  FOR EACH Customer:\n"
                 "  END.\n"
                 "END PROCEDURE.\n"
                 "DO TRANSACTION:\n"
                 "  FIND FIRST Customer EXCLUSIVE-LOCK.\n"
                 "END.\n"
                 "DO FOR Order:\n"
                 "  FIND FIRST Order.\n"
                 "END.\n"
                 "REPEAT:\n"
                 "  Customer.CustNum = 1.\n"
                 "  LEAVE.\n"
                 "END.\n"
                 "DO:\n"
                 "END.\n");
  // max_lines 0: only the block table is wanted.
  auto r = Listing(base::Context::Background(), *f.Session, "src/blocks.p", 1, 0);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(r->Success);
  std::vector<std::string> rows;
  for (const auto& b : r->Blocks) rows.push_back(Block(b));
  // The expected rows in listing order; the bracketed names are each row's Buffers.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "src/blocks.p 1 Procedure No Procedure p",
                      "src/blocks.p 2 For No",
                      "src/blocks.p 0 Procedure No [sports.Customer]",
                      "src/blocks.p 5 Do Yes",
                      "src/blocks.p 8 Do No [sports.Order]",
                      "src/blocks.p 11 Repeat Yes",
                      "src/blocks.p 15 Do No",
                  }));
}

TEST(ListingTest, PagesOfListedLines) {
  testkit::SessionFixture f;
  // Two lines, 600 assignments and "END." make the 603 listed lines that TotalLines is checked
  // against.
  std::string source = "DEFINE VARIABLE n AS INTEGER NO-UNDO.\nDO TRANSACTION:\n";
  for (int i = 0; i < 600; ++i) source += "  n = " + std::to_string(i) + ".\n";
  f.Project.File("src/long.p", source + "END.\n");
  // Max 0 gives no page and StartLine 0; starts of 0 and -4 become 1; max 2000 is capped at 500;
  // start 600 leaves 4 lines (600 to 603); start 9999 is past the end, so no page and StartLine 0.
  struct Case {
    int64_t Start, Max;
    int64_t WantStart;
    size_t WantLines;
  } cases[] = {
      {1, 0, 0, 0},  // the block table alone
      {0, 3, 1, 3}, {-4, 2000, 1, 500}, {600, 10, 600, 4}, {9999, 10, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = Listing(base::Context::Background(), *f.Session, "src/long.p", c.Start, c.Max);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->Success);
    EXPECT_EQ(r->TotalLines, 603);
    EXPECT_FALSE(r->Blocks.empty());
    EXPECT_EQ(r->StartLine, c.WantStart) << c.Start << " " << c.Max;
    EXPECT_EQ(static_cast<size_t>(std::count(r->Lines.begin(), r->Lines.end(), '\n')), c.WantLines)
        << c.Start << " " << c.Max;
    if (c.WantStart == 1) {
      // rfind with position 0 checks that the page begins with the raw first listed line.
      EXPECT_EQ(r->Lines.rfind("      1     DEFINE VARIABLE n", 0), 0u);
    }
  }
  auto r = Listing(base::Context::Background(), *f.Session, "src/long.p", 1, 0);
  bool transaction = false;
  for (const auto& b : r->Blocks) transaction = transaction || (b.Type == "Do" && b.Transaction);
  EXPECT_TRUE(transaction);
  // With no lines and StartLine 0, both OmitEmpty fields vanish from the JSON; "totalLines" has a
  // capital L, so contains("lines") looks only for the "lines" key.
  EXPECT_FALSE(base::json::Encode(*r).contains("lines"));
}

}  // namespace
}  // namespace vexo::worker
