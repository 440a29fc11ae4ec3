/*
 * Tests normalization, ranked search, snippets, keyword look-up, Find's errors, paging and the
 * summary against small references. Each reference calls Index after its entries are set, as
 * Search and Find need.
 */
#include "internal/ref/reference.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "internal/base/format.h"

namespace vexo::ref {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Fills only the fields these tests read; Qualifier and Section stay empty.
Entry MakeEntry(std::string id, std::string title, std::string kind, std::string name,
                std::string text, std::vector<std::string> aliases = {}) {
  Entry e;
  e.ID = std::move(id);
  e.Title = std::move(title);
  e.Kind = std::move(kind);
  e.Name = std::move(name);
  e.Text = std::move(text);
  e.Aliases = std::move(aliases);
  return e;
}

// Ten entries chosen so that each match rank turns up, including two classes with the same short
// title and alias-only and text-only hits.
Reference Sample() {
  Reference r;
  r.From = "/dlc/prohelp/lgrfeng.chm";
  r.Built = "2025-01-01T00:00:00Z";
  r.Entries = {
      MakeEntry("define-buffer-statement", "DEFINE BUFFER statement", "statement", "DEFINE BUFFER",
                "# DEFINE BUFFER statement\n\nDefines a buffer for a table.\n"),
      MakeEntry("add-first-method", "ADD-FIRST( ) method", "method", "ADD-FIRST( )",
                "# ADD-FIRST( ) method\n\nUse ADD-FIRST( ) to add an item first.\n"),
      MakeEntry("progress-lang-object-class", "Progress.Lang.Object class", "class",
                "Progress.Lang.Object", "The root class.\n"),
      MakeEntry("find-statement", "FIND statement", "statement", "FIND",
                "Finds one record in a buffer.\n", {"FIND FIRST"}),
      MakeEntry("find-first-method", "FIND-FIRST( ) method", "method", "FIND-FIRST( )",
                "Finds the first record.\n"),
      MakeEntry("buffer-field-find", "Buffer fields find stuff", "other", "",
                "find buffer buffer buffer\n"),
      MakeEntry("long-title-with-buffer", "A much longer title mentioning nothing", "other", "",
                "find buffer\n"),
      MakeEntry("short-text", "Short", "other", "", "find buffer\n"),
      MakeEntry("json-object-class", "Progress.Json.ObjectModel.JsonObject class", "class",
                "Progress.Json.ObjectModel.JsonObject", "A JSON object.\n"),
      MakeEntry("other-jsonobject-class", "OpenEdge.Foo.JsonObject class", "class",
                "OpenEdge.Foo.JsonObject", "Another.\n"),
  };
  r.Keywords = {{"DEFINE", true, "DEF"}, {"DISPLAY", true, "DISP"}, {"ACCUM", true, ""}};
  // Without this call every search and look-up on the sample finds nothing.
  r.Index();
  return r;
}

// Joins each hit's id and match kind, so one assertion checks order and ranking at once.
std::vector<std::string> Ids(const SearchResult& r) {
  std::vector<std::string> ids;
  for (const Hit& h : r.Hits) ids.push_back(h.ID + ":" + h.Match);
  return ids;
}

// The query and title forms must agree; ".NET" keeps its leading dot and "x." its trailing dot,
// since only dots inside the first word count.
TEST(NormalizeTest, WritesTitlesAndQueriesAlike) {
  EXPECT_EQ(Normalize("ADD-FIRST ( )  Method"), "add-first() method");
  EXPECT_EQ(Normalize(" add-first() method "), "add-first() method");
  EXPECT_EQ(ShortTitle("Progress.Lang.Object class"), "Object class");
  EXPECT_EQ(ShortTitle(".NET class"), ".NET class");
  EXPECT_EQ(ShortTitle("A.B"), "B");
  EXPECT_EQ(ShortTitle("x. y"), "x. y");
}

// In "object class" the two JsonObject classes both rank as title-words and tie, so the shorter
// title, OpenEdge.Foo, comes first.
TEST(SearchTest, RanksByHowEntriesMatch) {
  const Reference r = Sample();
  struct Case {
    std::string Query;
    std::vector<std::string> Kinds;
    std::vector<std::string> Want;
  } cases[] = {
      {"DEFINE BUFFER statement", {}, {"define-buffer-statement:title"}},
      {"define buffer", {}, {"define-buffer-statement:name"}},
      // "()" matches the help's "( )"; the query's words are "add-first(" and ")".
      {"ADD-FIRST()", {}, {"add-first-method:name"}},
      {"object class",
       {},
       {"progress-lang-object-class:title", "other-jsonobject-class:title-words",
        "json-object-class:title-words"}},
      {"find first", {}, {"find-statement:alias", "find-first-method:title-words"}},
      {"find", {"method"}, {"find-first-method:title-prefix"}},
      {"find", {"widget"}, {}},
      // Text matches: more occurrences first, then the shorter title, then entry order.
      {"buffer find",
       {"other"},
       {"buffer-field-find:title-words", "short-text:text", "long-title-with-buffer:text"}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Ids(r.Search(c.Query, c.Kinds, 50)), ::testing::ElementsAreArray(c.Want))
        << c.Query;
  }
}

// Forty entries share one text, so each query matches all of them.
TEST(SearchTest, CountsAllMatchesBeyondTheLimit) {
  Reference r;
  for (int i = 0; i < 40; ++i) {
    r.Entries.push_back(MakeEntry(base::Format("e%d", i), base::Format("Entry %d", i), "other", "",
                                  "common words\n"));
  }
  r.Index();
  SearchResult three = r.Search("COMMON", {}, 3);
  EXPECT_EQ(three.Hits.size(), 3u);
  EXPECT_EQ(three.Total, 40);
  // A zero limit still reports the total.
  SearchResult none = r.Search("common", {}, 0);
  EXPECT_TRUE(none.Hits.empty());
  EXPECT_EQ(none.Total, 40);
  // Blank space leaves no query words, so nothing matches and Total stays 0.
  SearchResult blank = r.Search("   ", {}, 10);
  EXPECT_TRUE(blank.Hits.empty());
  EXPECT_EQ(blank.Total, 0);
}

// Each entry shows one snippet rule: a heading to skip, a cut on both sides, an alias-only match
// and an anchor the title already holds.
TEST(SearchTest, CutsSnippetsAroundTheFirstWordTheTitleLacks) {
  Reference r;
  std::string pad;
  for (int i = 0; i < 60; ++i) pad += "ab ";
  r.Entries = {
      MakeEntry("near", "Near start", "other", "", "# Near start\n\nthe needle is close\n"),
      MakeEntry("far", "Far", "other", "",
                "# Far\n\n" + pad + "lead words the needle sits here " + pad),
      MakeEntry("alias", "Alias page", "other", "", "nothing\n", {"needle"}),
      MakeEntry("head", "Other name", "other", "", "# Heading needle\n\nbody needle here\n"),
      MakeEntry("both", "Needle title", "other", "", "the title's needle and a thread\n"),
  };
  r.Index();
  // alias ranks 2 and both ranks 3 by title prefix; near, far and head match only in text, with
  // head first, because its text holds "needle" twice.
  SearchResult res = r.Search("needle", {}, 10);
  std::map<std::string, Hit> hits;
  for (const Hit& h : res.Hits) hits[h.ID] = h;
  ASSERT_EQ(res.Hits.size(), 5u);
  // The alias hit ranks first, but its text lacks "needle", so its snippet stays empty.
  EXPECT_EQ(res.Hits[0].ID, "alias");
  EXPECT_EQ(res.Hits[1].ID, "both");
  EXPECT_EQ(res.Hits[1].Match, "title-prefix");
  EXPECT_EQ(hits["alias"].Snippet, "");  // the alias word is not in the text
  EXPECT_EQ(hits["near"].Snippet, "the needle is close");
  const std::string& far = hits["far"].Snippet;
  // Each pad holds 180 bytes, which is more than the 80 taken on each side, so both ends are cut
  // at a space and get an ellipsis.
  EXPECT_TRUE(far.starts_with("\u2026ab ab ")) << far;
  EXPECT_TRUE(far.ends_with(" ab ab\u2026")) << far;
  EXPECT_THAT(far, HasSubstr("lead words the needle sits here"));
  EXPECT_LT(far.size(), 200u);
  // The heading line is left out of the text the snippet is cut from.
  EXPECT_EQ(hits["head"].Snippet, "body needle here");

  // The anchor is the first word that the title lacks.
  res = r.Search("needle thread", {}, 10);
  ASSERT_EQ(res.Hits.size(), 1u);
  EXPECT_EQ(res.Hits[0].Match, "text");
  EXPECT_EQ(res.Hits[0].Snippet, "the title's needle and a thread");
}

// Lower-case, padded, exact and abbreviated forms must all lead to DEFINE.
TEST(KeywordTest, FindsKeywordsAndTheirAbbreviations) {
  const Reference r = Sample();
  for (const char* word : {"def", "DEFI", " define ", "DEF"}) {
    auto k = r.Keyword(word);
    ASSERT_TRUE(k.has_value()) << word;
    EXPECT_EQ(k->Keyword, "DEFINE");
  }
  // "DE" is shorter than the abbreviation "DEF", and "DEFINES" is no prefix of DEFINE.
  EXPECT_FALSE(r.Keyword("de").has_value());
  EXPECT_FALSE(r.Keyword("DEFINES").has_value());
  EXPECT_FALSE(r.Keyword("ACC").has_value());  // ACCUM cannot be abbreviated
  EXPECT_TRUE(r.Keyword("accum").has_value());
}

// The cases cover an upper-case id, padded title, spaced "( )", plain name and a short title that
// only one entry has.
TEST(FindTest, FindsByIdTitleOrName) {
  const Reference r = Sample();
  struct Case {
    std::string Query, ID;
  } cases[] = {
      {"DEFINE-BUFFER-STATEMENT", "define-buffer-statement"},
      {" define buffer statement ", "define-buffer-statement"},
      {"Add-First ( ) Method", "add-first-method"},
      {"FIND", "find-statement"},
      {"Object class", "progress-lang-object-class"},
  };
  for (const Case& c : cases) {
    auto e = r.Find(c.Query);
    ASSERT_TRUE(e.ok()) << c.Query << ": " << e.error().message();
    EXPECT_EQ((*e)->ID, c.ID) << c.Query;
  }
}

// Both classes share the short title "JsonObject class". "record" occurs only in the texts of the
// two FIND entries, and the shorter title comes first.
TEST(FindTest, ListsSuggestionsOrCandidates) {
  const Reference r = Sample();
  auto ambiguous = r.Find("JsonObject class");
  ASSERT_FALSE(ambiguous.ok());
  EXPECT_EQ(ambiguous.error().message(),
            "\"JsonObject class\" names 2 entries: json-object-class "
            "(Progress.Json.ObjectModel.JsonObject class), other-jsonobject-class "
            "(OpenEdge.Foo.JsonObject class)");

  auto unknown = r.Find("record");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(),
            "no reference entry \"record\"; did you mean: find-statement (FIND statement), "
            "find-first-method (FIND-FIRST( ) method)");
  // No entry holds "zebra", so no suggestion list is appended; the message quotes the query
  // untrimmed, tab included.
  auto nothing = r.Find("zebra\t");
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error().message(), "no reference entry \"zebra\\t\"");
}

// Each case traces the line-end rule, the character rule and offset clamping through Show.
TEST(ShowTest, PagesEndAtLineEndsInTheSecondHalfOrCharacterStarts) {
  Entry e;
  e.ID = "x";
  // A line end at index 12 of a window of 20 (past its half): the window ends after it.
  e.Text = "0123456789ab\ncdefghijklmnopqrstuvwxyz";
  Page p = e.Show(0, 20);
  EXPECT_EQ(p.Text, "0123456789ab\n");
  EXPECT_EQ(p.NextOffset, 13);
  EXPECT_EQ(p.TotalChars, static_cast<int64_t>(e.Text.size()));
  // A line end at index 10 is not past the half: the window takes all 20 bytes.
  e.Text = "0123456789\nabcdefghijklmnopqrstuvwxyz";
  p = e.Show(0, 20);
  EXPECT_EQ(p.Text.size(), 20u);
  EXPECT_EQ(p.NextOffset, 20);
  // A window never ends inside a character.
  e.Text = "abcd\u00e9\u00e9\u00e9\u00e9";  // é is two bytes, the first at index 4
  // Byte 5 is the second byte of the first é, so the window grows to 6.
  p = e.Show(0, 5);
  EXPECT_EQ(p.Text, "abcd\u00e9");
  EXPECT_EQ(p.NextOffset, 6);
  p = e.Show(p.NextOffset, 100);
  EXPECT_EQ(p.Text, "\u00e9\u00e9\u00e9");
  EXPECT_EQ(p.Offset, 6);
  EXPECT_EQ(p.NextOffset, 0);
  // Beyond the end: no text, the offset as asked; below 0 counts from 0.
  p = e.Show(1000, 10);
  EXPECT_EQ(p.Text, "");
  EXPECT_EQ(p.Offset, 1000);
  EXPECT_EQ(p.NextOffset, 0);
  EXPECT_EQ(p.TotalChars, 12);
  // The offset is clamped to 0 for reading, but the page still reports -5.
  p = e.Show(-5, 4);
  EXPECT_EQ(p.Text, "abcd");
  EXPECT_EQ(p.Offset, -5);
}

// Every line ends in two-byte characters, so this checks that the pages, followed by NextOffset,
// join to the exact text with no gap or overlap.
TEST(ShowTest, SplitsLongEntriesIntoPagesThatJoinUp) {
  Entry e;
  for (int i = 0; i < 3000; ++i) e.Text += base::Format("line %d with text \u00e9\u00e8\n", i);
  std::string joined;
  int64_t offset = 0;
  int pages = 0;
  // The page count cap stops the loop if NextOffset never returns to 0.
  do {
    Page p = e.Show(offset, 20000);
    EXPECT_LE(p.Text.size(), 20000u);
    joined += p.Text;
    offset = p.NextOffset;
    ++pages;
  } while (offset != 0 && pages < 100);
  EXPECT_EQ(joined, e.Text);
  EXPECT_GT(pages, 1);
}

TEST(InfoTest, SummarisesTheReference) {
  const Reference r = Sample();
  // Version is empty and omitted, and "entries" is the count of ten entries.
  EXPECT_EQ(
      base::json::Dump(base::json::Encode(r.Info())),
      R"({"source":"chm","from":"/dlc/prohelp/lgrfeng.chm","built":"2025-01-01T00:00:00Z","entries":10})");
  // A whole second gets no fraction; the next two cases show trailing zeros dropped and all nine
  // digits kept.
  EXPECT_EQ(FormatBuilt(1'700'000'000'000'000'000), "2023-11-14T22:13:20Z");
  EXPECT_EQ(FormatBuilt(1'700'000'000'120'000'000), "2023-11-14T22:13:20.12Z");
  EXPECT_EQ(FormatBuilt(1'700'000'000'000'000'001), "2023-11-14T22:13:20.000000001Z");
}

}  // namespace
}  // namespace vexo::ref
