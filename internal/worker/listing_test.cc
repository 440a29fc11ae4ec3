#include "internal/worker/listing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "internal/worker/batch.h"
#include "internal/worker/testkit.h"

namespace vexo::worker {
namespace {

std::string Row(const std::string& file, int line, const std::string& type, const std::string& tran,
                const std::string& label) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%-20s %4d %-11s %-4s %-32s ", file.c_str(), line, type.c_str(),
                tran.c_str(), label.c_str());
  return buf;
}

// A listing in the compiler's layout, with two pages of source: a line the page width wrapped,
// two includes on one line, an include inside an include; then the block table.
std::string Fixture() {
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
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

TEST(ListingTest, ParsesSourceLinesAndTheBlockTable) {
  ParsedListing p = ParseListing(Fixture());
  ASSERT_EQ(p.lines.size(), 12u);  // headers and the trailing blank lines dropped
  EXPECT_EQ(p.lines[0], "      1     DEFINE VARIABLE x AS INTEGER NO-UNDO.");
  EXPECT_EQ(p.lines[11], "      4     MESSAGE \"page two\".");
  ASSERT_EQ(p.rows.size(), 3u);
  EXPECT_EQ(p.rows[0].file, "src/main.p");
  EXPECT_EQ(p.rows[0].line, 0);
  EXPECT_EQ(p.rows[0].type, "Procedure");
  EXPECT_FALSE(p.rows[0].transaction);
  EXPECT_EQ(p.rows[0].buffers, (std::vector<std::string>{"sports.Customer", "sports.Order"}));
  EXPECT_EQ(p.rows[0].frames, (std::vector<std::string>{"Unnamed"}));
  EXPECT_EQ(p.rows[1].file, "...proj\\src\\INC\\c.i");
  EXPECT_TRUE(p.rows[1].transaction);  // "yes" in any case
  EXPECT_EQ(p.rows[1].label, "Blk1");
  EXPECT_EQ(p.rows[2].label, "Method propGet_Name");
}

TEST(ListingTest, ReadsTheColumnsOfAListedLine) {
  struct Case {
    std::string raw;
    bool listed;
    int64_t level, line;
    std::string text;
  } cases[] = {
      {"     12   1  FOR EACH x:", true, 0, 12, " FOR EACH x:"},
      {" 2    7     é", true, 2, 7, "é"},
      {"é2    7     x", false, 0, 0, ""},  // characters, not bytes: "é2" is no level
      {"    123", true, 0, 123, ""},
      {"      x     text", false, 0, 0, ""},
      {"", false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    auto p = ListingLine(c.raw);
    ASSERT_EQ(p.has_value(), c.listed) << c.raw;
    if (!p) continue;
    EXPECT_EQ(p->level, c.level) << c.raw;
    EXPECT_EQ(p->line, c.line) << c.raw;
    EXPECT_EQ(p->text, c.text) << c.raw;
  }
}

TEST(ListingTest, ListedLinesFollowIncludesAndJoinWrappedLines) {
  testkit::SessionFixture f;
  std::string root = f.project.root;
  f.project.File("src/inc/a.i", "");
  f.project.File("src/inc/b.i", "");
  f.project.File("src/inc/c.i", "");
  // The sources of the cross-reference; b.i is matched by its name's end, without case.
  std::vector<std::string> sources = {root + "/src/main.p", root + "/src/inc/a.i",
                                      root + "/src/inc/c.i", root + "/src/inc/b.i"};
  ParsedListing p = ParseListing(Fixture());
  auto lines = ListedLines(*f.session, root + "/src/main.p", p.lines, sources);
  struct Want {
    std::string file;
    int64_t line;
  } want[] = {
      {"src/main.p", 1},  {"src/main.p", 2},  {"src/inc/a.i", 1}, {"src/inc/c.i", 1},
      {"src/inc/a.i", 1}, {"src/inc/a.i", 2}, {"src/main.p", 2},  {"src/inc/b.i", 1},
      {"src/main.p", 2},  {"src/main.p", 3},  {"src/main.p", 4},
  };
  ASSERT_EQ(lines.size(), std::size(want));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].File, want[i].file) << i;
    EXPECT_EQ(lines[i].Line, want[i].line) << i;
  }
  EXPECT_EQ(lines[3].Text, "DO TRANSACTION: END.");
  EXPECT_EQ(lines[9].Text, "/* " + std::string(240, 'w') + "tail */");

  auto blocks = ListingBlocks(*f.session, p.rows, sources);
  EXPECT_EQ(blocks[0].file, "src/main.p");
  EXPECT_EQ(blocks[1].file, "src/inc/c.i");
  EXPECT_EQ(blocks[2].file, "...nowhere/z.i");  // no source ends so: kept as listed
}

std::string ReferenceFile(const std::string& name) {
  for (const std::string& dir : {testkit::SourceDir() + "/../shared/reference/openedge",
                                 std::string("/work/shared/reference/openedge")}) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    if (in) return std::string(std::istreambuf_iterator<char>(in), {});
  }
  return "";
}

std::string Block(const ListingBlock& b) {
  std::string out = b.file + " " + std::to_string(b.line) + " " + b.type + (b.transaction ? " Yes" : " No");
  if (!b.label.empty()) out += " " + b.label;
  for (const auto& buffer : b.buffers) out += " [" + buffer + "]";
  return out;
}

TEST(ListingTest, ReadsARealOpenEdgeListing) {
  std::string text = ReferenceFile("listing1.txt");
  if (text.empty()) GTEST_SKIP() << "the real OpenEdge samples are not present";
  ParsedListing p = ParseListing(text);
  ASSERT_FALSE(p.lines.empty());
  EXPECT_EQ(p.lines[0], "      1     def var zz as int no-undo.");
  std::vector<std::string> rows;
  for (const auto& b : p.rows) rows.push_back(Block(b));
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "...es\\sample\\test3.p 8 Procedure No Procedure foo",
                      "...es\\sample\\test3.p 13 For No",
                      "...es\\sample\\test3.p 0 Procedure No [abc.bb] [abc.Item] [abc.Customer]",
                      "...es\\sample\\test3.p 22 Do Yes",
                      "...es\\sample\\test3.p 30 Do Yes",
                      "...ample\\inc\\test3.i 2 Do Yes",
                      "...es\\sample\\test3.p 42 Do Yes",
                  }));
  EXPECT_EQ(p.rows[2].frames, (std::vector<std::string>{"Unnamed"}));
}

// The stand-in's block table by OpenEdge's rules: DO TRANSACTION and a block holding an update are
// transactions, a plain DO is not; DO FOR scopes its buffer strongly; free references in the main
// procedure raise the FOR EACH of an internal procedure to the main procedure.
TEST(ListingTest, ReadsTheStandinBlockTable) {
  testkit::SessionFixture f("    databases:\n      - name: sports\n        connect: -db db/sports -1\n");
  f.project.File("db/sports/schema.df",
                 "ADD TABLE \"Customer\"\n\nADD FIELD \"CustNum\" OF \"Customer\" AS integer\n\n"
                 "ADD TABLE \"Order\"\n\nADD FIELD \"OrderNum\" OF \"Order\" AS integer\n\n");
  f.project.File("src/blocks.p",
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
  auto r = Listing(base::Context::Background(), *f.session, "src/blocks.p", 1, 0);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(r->success);
  std::vector<std::string> rows;
  for (const auto& b : r->blocks) rows.push_back(Block(b));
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
  std::string source = "DEFINE VARIABLE n AS INTEGER NO-UNDO.\nDO TRANSACTION:\n";
  for (int i = 0; i < 600; ++i) source += "  n = " + std::to_string(i) + ".\n";
  f.project.File("src/long.p", source + "END.\n");
  struct Case {
    int64_t start, max;
    int64_t want_start;
    size_t want_lines;
  } cases[] = {
      {1, 0, 0, 0},  // the block table alone
      {0, 3, 1, 3}, {-4, 2000, 1, 500}, {600, 10, 600, 4}, {9999, 10, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = Listing(base::Context::Background(), *f.session, "src/long.p", c.start, c.max);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->success);
    EXPECT_EQ(r->totalLines, 603);
    EXPECT_FALSE(r->blocks.empty());
    EXPECT_EQ(r->startLine, c.want_start) << c.start << " " << c.max;
    EXPECT_EQ(static_cast<size_t>(std::count(r->lines.begin(), r->lines.end(), '\n')), c.want_lines)
        << c.start << " " << c.max;
    if (c.want_start == 1) {
      EXPECT_EQ(r->lines.rfind("      1     DEFINE VARIABLE n", 0), 0u);
    }
  }
  auto r = Listing(base::Context::Background(), *f.session, "src/long.p", 1, 0);
  bool transaction = false;
  for (const auto& b : r->blocks) transaction = transaction || (b.type == "Do" && b.transaction);
  EXPECT_TRUE(transaction);
  EXPECT_FALSE(base::json::Encode(*r).contains("lines"));
}

}  // namespace
}  // namespace vexo::worker
