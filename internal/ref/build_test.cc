/*
 * Tests for the builder's helpers and for BuildFromCHM as a whole. Classify, Slug, ParseSitemap,
 * KeywordTable and PageKey are each checked on hand-written inputs. BuildFromCHM runs end to end
 * on a small container that testkit::WriteChm writes into a temporary folder. HtmlPage and Object
 * produce the page and sitemap markup that HelpItems puts together into that container.
 */
#include "internal/ref/build.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/ref/testkit.h"

namespace vexo::ref {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ClassifyTest, TakesKindNameAndQualifierFromTheTitle) {
  // The qualifier is kept as written even when the kind is "other": "Foo bar ( )" gives " ". A
  // title whose last parentheses hold another parenthesis, or that is nothing but parentheses,
  // gives no qualifier at all.
  struct Case {
    std::string Title, Kind, Name, Qualifier;
  } cases[] = {
      {"DEFINE BUFFER statement", "statement", "DEFINE BUFFER", ""},
      {"  SESSION system handle ", "handle", "SESSION", ""},
      {"&GLOBAL-DEFINE preprocessor directive", "preprocessor", "&GLOBAL-DEFINE", ""},
      {"Progress.Lang.Object class", "class", "Progress.Lang.Object", ""},
      {"ADD-FIRST( ) method", "method", "ADD-FIRST( )", ""},
      {"Handle attributes", "attribute", "Handle", ""},
      {"System handle", "handle", "System", ""},
      {"System handles", "other", "", ""},  // no plural of "handle"
      {"Statement", "other", "", ""},       // one word
      {"COM-SELF system handle (Windows only)", "handle", "COM-SELF", "Windows only"},
      {"LOAD-PICTURE( ) method(Windows only)", "method", "LOAD-PICTURE( )", "Windows only"},
      {"Foo bar ( )", "other", "", " "},
      {"Nested (a (b) c)", "other", "", ""},  // the last parentheses hold a parenthesis
      {"(only parentheses)", "other", "", ""},
  };
  // Each expectation streams the title, so a failing row names its own case.
  for (const Case& c : cases) {
    Classified got = Classify(c.Title);
    EXPECT_EQ(got.Kind, c.Kind) << c.Title;
    EXPECT_EQ(got.Name, c.Name) << c.Title;
    EXPECT_EQ(got.Qualifier, c.Qualifier) << c.Title;
  }
}

// Leading punctuation is written as a word ("+" is "plus", "{" is "brace", "(" is "paren"), but
// later punctuation is dropped. "}} !!" leaves nothing and so falls back to "entry". Non-ASCII
// letters are lower-cased and kept.
TEST(SlugTest, MakesIdStemsFromTitles) {
  struct Case {
    std::string Title, Stem;
  } cases[] = {
      {"DEFINE BUFFER statement", "define-buffer-statement"},
      {"ADD-FIRST( ) method", "add-first-method"},
      {"+ operator", "plus-operator"},
      {"{ } Argument reference", "brace-argument-reference"},
      {"( )", "paren"},
      {"}} !!", "entry"},
      {"_SERIAL-NUM statement", "serial-num-statement"},  // "_" before the first letter ends a word
      {"BUFFER_VALUE attribute", "buffer_value-attribute"},
      {"Ärger über Öl", "ärger-über-öl"},
      {"\"str\" x + y", "quote-str-x-y"},  // punctuation after the start adds nothing
  };
  for (const Case& c : cases) EXPECT_EQ(Slug(c.Title), c.Stem) << c.Title;
}

// Tag and attribute names match in any case, and "&amp;" is decoded. The name "  BUFFER  " is
// trimmed. Both the "Local" and the "local" parameters are kept, each passed through PageKey. Each
// item's Path is the names of the <ul> levels it sits in.
TEST(ParseSitemapTest, NestsItemsAndReadsTheirParameters) {
  const std::string text = R"(<HTML><BODY>
<UL>
  <LI><OBJECT type="text/sitemap">
      <param name="Name" value="ABL Reference">
      </OBJECT>
  <ul>
    <li><object type="text/sitemap"><PARAM NAME="Name"
        VALUE="DEFINE &amp; co"><param name="Local" value="Pages\Define.htm#top"><param name="local" value="/other.htm"></object>
    <ul><li><object type="text/sitemap"><param name="Name" value="  BUFFER  "><param name="Local" value="buf.htm"></object></ul>
    <li><object type="text/sitemap"><param name="Local" value="noname.htm"></object>
    <li><object><param value="x" name="Name"></object>
  </ul>
</UL></BODY></HTML>)";
  std::vector<TocNode> items = ParseSitemap(text);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Name, "ABL Reference");
  EXPECT_TRUE(items[0].Path.empty());
  EXPECT_EQ(items[1].Name, "DEFINE & co");
  // "Pages\Define.htm#top" loses its fragment, turns its backslash into a slash and is
  // lower-cased. "/other.htm" loses its leading slash.
  EXPECT_THAT(items[1].Locals, ElementsAre("pages/define.htm", "other.htm"));
  EXPECT_THAT(items[1].Path, ElementsAre("ABL Reference"));
  EXPECT_EQ(items[2].Name, "BUFFER");
  EXPECT_THAT(items[2].Path, ElementsAre("ABL Reference", "DEFINE & co"));
  // The unnamed item and the one whose attributes come in the other order are not kept.
}

// Only tables whose first row reads Keyword, Rsrv and an abbreviation header count, so the "Other"
// table is skipped. That header may sit in <thead> or in a plain first row. A check image or "✓"
// marks a keyword reserved, while an empty or blank cell does not. A dash ("-", "–", "—") means no
// abbreviation. A row with fewer than three cells and the <tfoot> row give nothing, and cells past
// the third are ignored. That leaves six rows.
TEST(KeywordTableTest, ReadsTheRowsOfKeywordTables) {
  Document page = ParseHTML(
      "<body><table><tr><td>Other</td><td>Rsrv</td><td>x</td></tr><tr><td>A</td><td></td>"
      "<td>B</td></tr></table>"
      "<div><table><thead><tr><th>Keyword</th><th>Rsrv</th><th>Abbreviation</th></tr></thead>"
      "<tbody><tr><td>DEFINE</td><td><img src=\"check.gif\"></td><td>DEF</td></tr>"
      "<tr><td>ACCUM</td><td>\u2713</td><td>\u2013</td></tr>"
      "<tr><td>BUFFER</td><td></td><td>-</td></tr>"
      "<tr><td>short row</td></tr>"
      "<tr><td>DISPLAY</td><td> </td><td>DISP</td><td>extra</td></tr></tbody>"
      "<tfoot><tr><td>FOOT</td><td></td><td></td></tr></tfoot></table></div>"
      "<table><tr><td>Keyword</td><td>Rsrv</td><td>Abbr</td></tr>"
      "<tr><td>END</td><td>\u2713</td><td>\u2014</td></tr>"
      "<tr><td><table><tr><td>Keyword</td><td>Rsrv</td><td>x</td></tr>"
      "<tr><td>NESTED</td><td></td><td></td></tr></table></td><td></td><td></td></tr>"
      "</table></body>");
  std::vector<Keyword> rows = KeywordTable(*Find(page.Root(), "body"));
  ASSERT_EQ(rows.size(), 6u);
  // Flattens a row into "keyword|R-or-dash|abbreviation" so each row is checked with one string.
  auto row = [&](size_t i) {
    return rows[i].Keyword + "|" + (rows[i].Reserved ? "R" : "-") + "|" + rows[i].Abbreviation;
  };
  EXPECT_EQ(row(0), "DEFINE|R|DEF");
  EXPECT_EQ(row(1), "ACCUM|R|");
  EXPECT_EQ(row(2), "BUFFER|-|");
  EXPECT_EQ(row(3), "DISPLAY|-|DISP");
  EXPECT_EQ(row(4), "END|R|");
  // A table inside a cell is part of that cell's text, not a table of its own.
  EXPECT_EQ(row(5), "KeywordRsrvxNESTED|-|");
}

TEST(PageKeyTest, CutsFragmentsAndLowerCases) {
  EXPECT_EQ(PageKey("/Pages\\Define.HTM#Syntax"), "pages/define.htm");
  // Only one leading "/" is removed. A name that is only a fragment becomes empty.
  EXPECT_EQ(PageKey("//x.htm"), "/x.htm");
  EXPECT_EQ(PageKey("#top"), "");
}

std::string HtmlPage(const std::string& title, const std::string& body) {
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// The Local parameter is written only when given, so heading items such as "Statements" point at
// no page.
std::string Object(const std::string& name, const std::string& local = "") {
  std::string out =
      "<li><object type=\"text/sitemap\"><param name=\"Name\" value=\"" + name + "\">";
  if (!local.empty()) out += "<param name=\"Local\" value=\"" + local + "\">";
  return out + "</object>\n";
}

// A small help file: a table of contents under one top item, an index, pages with duplicate
// titles, links, a keyword table, a page outside the contents and pages that give no entry.
std::vector<testkit::ChmItem> HelpItems() {
  // "Again" points a second time at define-buffer.htm, and "CV2.htm#x" must reach the member
  // "/CV2.htm" through its page key. In the index, "BUFFER" is nested under "DEFINE". "define
  // buffer statement" matches the page title, "Buffers" repeats "buffers", and "gone" points at a
  // page that is not there.
  return {
      {"/toc.hhc", "<ul>" + Object("ABL Reference", "intro.htm") + "<ul>" + Object("Statements") +
                       "<ul>" + Object("DEFINE BUFFER statement", "define-buffer.htm") +
                       Object("CURRENT-VALUE function", "cv1.htm") + "</ul>" + Object("Functions") +
                       "<ul>" + Object("CURRENT-VALUE function", "CV2.htm#x") +
                       Object("Again", "define-buffer.htm") + Object("Keywords", "keywords.htm") +
                       "</ul></ul></ul>"},
      {"/index.hhk", "<ul>" + Object("DEFINE") + "<ul>" + Object("BUFFER", "define-buffer.htm") +
                         "</ul>" + Object("define buffer statement", "define-buffer.htm") +
                         Object("buffers", "define-buffer.htm") +
                         Object("Buffers", "define-buffer.htm") + Object("gone", "missing.htm") +
                         "</ul>"},
      {"/define-buffer.htm",
       HtmlPage("DEFINE BUFFER statement",
                "<h1>DEFINE BUFFER statement</h1><p>Defines a <b>buffer</b>. See "
                "<a href=\"cv1.htm#syntax\">the sequence value</a> and "
                "<a href=\"./sub/../CV2.htm\">CURRENT-VALUE function</a> and "
                "<a href=\"nowhere.htm\">nowhere</a>.</p>")},
      {"/cv1.htm", HtmlPage("CURRENT-VALUE function", "<p>first</p>")},
      {"/intro.htm", HtmlPage("Introduction", "<p>intro</p>")},
      {"/CV2.htm", HtmlPage("CURRENT-VALUE function", "<p>second</p>")},
      {"/keywords.htm", HtmlPage("Keyword Index",
                                 "<table><tr><td>Keyword</td><td>Rsrv</td><td>Abbr</td></tr>"
                                 "<tr><td>DEFINE</td><td>\u2713</td><td>DEF</td></tr></table>")},
      {"/zz-loose.html", "<html><body><h1>CURRENT-VALUE function 2</h1><p>loose</p></body></html>"},
      {"/aa-notitle.htm", "<html><body><p>no title</p></body></html>"},
      {"/ab-nobody.htm", "<html><head><title>No body</title></head></html>"},
      {"/sub/deep.htm", HtmlPage("Deep page", "<p>not at the root</p>")},
      {"/style.css", "body {}"},
  };
}

// Traced ids: cv1.htm and CV2.htm share the title "CURRENT-VALUE function", so the second becomes
// "current-value-function-2". The loose page has no <title>, and its heading "CURRENT-VALUE
// function 2" slugs to "current-value-function-2", which is already taken, so it gets a further
// "-2". The second contents item for define-buffer.htm adds no entry.
TEST(BuildFromCHMTest, BuildsEntriesInContentsOrder) {
  testkit::TempDir dir;
  const std::string path = dir.Write("help.chm", testkit::WriteChm(HelpItems()).Bytes);
  base::Result<Reference> ref = BuildFromCHM(path, "12.8");
  ASSERT_TRUE(ref.ok()) << ref.error().message();
  EXPECT_EQ(ref->Format, 1);
  EXPECT_EQ(ref->Source, "chm");
  EXPECT_EQ(ref->From, path);
  EXPECT_EQ(ref->Version, "12.8");
  // Built is a UTC time, with fractional seconds only when they are not zero, and then without
  // trailing zeros.
  EXPECT_THAT(ref->Built,
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}(\\.[0-9]*[1-9])?Z"));

  std::vector<std::string> ids;
  for (const Entry& e : ref->Entries) ids.push_back(e.ID);
  // Contents order, then the pages outside the contents by name; untitled and bodiless pages
  // and pages in folders give no entry.
  EXPECT_THAT(
      ids, ElementsAre("introduction", "define-buffer-statement", "current-value-function",
                       "current-value-function-2", "keyword-index", "current-value-function-2-2"));

  const Entry& define = ref->Entries[1];
  EXPECT_EQ(define.Kind, "statement");
  EXPECT_EQ(define.Name, "DEFINE BUFFER");
  // The lead that all contents paths share ("ABL Reference") is left out; the top page's
  // empty path does not shorten it.
  EXPECT_EQ(ref->Entries[0].Section, "");
  EXPECT_EQ(define.Section, "Statements");
  EXPECT_EQ(ref->Entries[3].Section, "Functions");
  EXPECT_EQ(ref->Entries[5].Section, "");
  // Nested index items are prefixed with their parent; the title and repeats are skipped.
  EXPECT_THAT(define.Aliases, ElementsAre("DEFINE BUFFER", "buffers"));
  // Only the link to cv1.htm becomes a Markdown link, with the fragment dropped and the target
  // written as that page's id. The "./sub/../CV2.htm" link and the link to a missing page keep
  // just their text.
  EXPECT_EQ(define.Text,
            "# DEFINE BUFFER statement\n\nDefines a **buffer**. See "
            "[the sequence value](current-value-function) and CURRENT-VALUE function and "
            "nowhere.\n");
  EXPECT_EQ(ref->Entries[5].Text, "# CURRENT-VALUE function 2\n\nloose\n");
  ASSERT_EQ(ref->Keywords.size(), 1u);
  EXPECT_EQ(ref->Keywords[0].Abbreviation, "DEF");
  // The build indexes what it built.
  EXPECT_EQ(ref->ByID("keyword-index"), &ref->Entries[4]);
}

// A contents file with no items, plus a page only inside a folder, leaves no root pages and gives
// the "no pages" error. Bytes that are no container at all fail earlier, with ErrNotCHM and the
// path in the message.
TEST(BuildFromCHMTest, RefusesFilesWithoutPages) {
  testkit::TempDir dir;
  const std::string empty = dir.Write(
      "empty.chm", testkit::WriteChm({{"/toc.hhc", "<ul></ul>"}, {"/sub/a.htm", "x"}}).Bytes);
  base::Result<Reference> ref = BuildFromCHM(empty, "");
  ASSERT_FALSE(ref.ok());
  EXPECT_EQ(ref.error().message(), empty + ": no pages: not an ABL reference CHM");

  const std::string junk = dir.Write("junk.chm", "not a help file at all");
  ref = BuildFromCHM(junk, "");
  ASSERT_FALSE(ref.ok());
  EXPECT_TRUE(ref.error().Is(base::ErrNotCHM()));
  EXPECT_THAT(ref.error().message(), HasSubstr(junk));
}

}  // namespace
}  // namespace vexo::ref
