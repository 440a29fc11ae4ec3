/*
 * Checks the Markdown converter end to end. Each test parses an HTML snippet with ParseHTML,
 * renders its body (or the whole tree when there is no body) with a fresh Converter, and compares
 * the exact Markdown text. Table cases cover block layout, inline styles, tables, links seen
 * through a recording resolver, and pages whose tags never close. The expected strings pin the
 * output's shape: blocks are joined by one blank line, the output ends in a single line end, and
 * an empty page gives a lone line end.
 */
#include "internal/ref/markdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/ref/html.h"

namespace vexo::ref {
namespace {

// Renders the body of a page (or the whole page when it has none).
std::string Render(std::string_view page, LinkResolver resolve = nullptr) {
  // `doc` owns the tree and lives until the return statement, so the node that Find yields is
  // still valid while the converter walks it.
  const Document doc = ParseHTML(page);
  const Node* body = Find(doc.Root(), "body");
  // A null result means the page has no body element, and the root is rendered instead. A new
  // Converter is made per call, so no table depth is carried between renders.
  return Converter(std::move(resolve)).Render(body ? *body : doc.Root());
}

// The head and its title contribute nothing. A first row made of th cells becomes the header row,
// followed by its --- separator.
TEST(ConverterTest, RendersAStatementPage) {
  EXPECT_EQ(Render("<html><head><title>T</title></head><body>\n"
                   "<h1>DEFINE BUFFER statement</h1>\n"
                   "<p>Defines a <b>buffer</b>.</p>\n"
                   "<pre>DEFINE BUFFER b FOR Customer.</pre>\n"
                   "<table><tr><th>Option</th><th>Meaning</th></tr>"
                   "<tr><td>FOR</td><td>The table</td></tr></table>\n"
                   "</body></html>"),
            "# DEFINE BUFFER statement\n"
            "\n"
            "Defines a **buffer**.\n"
            "\n"
            "```\n"
            "DEFINE BUFFER b FOR Customer.\n"
            "```\n"
            "\n"
            "| Option | Meaning |\n"
            "| --- | --- |\n"
            "| FOR | The table |\n");
}

TEST(ConverterTest, RendersBlocksAndRunningText) {
  struct Case {
    const char* Label;
    const char* Body;
    const char* Want;
  };
  // Some expectations need tracing. In "empty list adds a blank line" the empty ul still yields an
  // empty block, so joining a, the empty block and b with blank lines gives four line ends. An li
  // left open takes the next li as a paragraph indented to its marker: two spaces under "- " and
  // three under "1. ". Empty dl, notes and headings yield no block at all.
  const std::vector<Case> cases = {
      {"empty body", "", "\n"},
      {"line break in a paragraph", "<p>one<br>two\nthree</p>", "one two three\n"},
      {"two paragraphs", "<p>a</p><p>b</p>", "a\n\nb\n"},
      {"text around blocks", "lead <p>mid</p> tail", "lead\n\nmid\n\ntail\n"},
      {"unclosed items nest", "<ul><li>first<li>second</ul>", "- first\n\n  second\n"},
      {"ordered list", "<ol><li>a<li>b</li></li><li>c<p>more</p></li><li>d</li></ol>",
       "1. a\n\n   b\n2. c\n\n   more\n3. d\n"},
      {"list items only", "<ul>x<li>a</li><ul><li>inner</li></ul><li></li></ul>", "- a\n- \n"},
      {"empty list adds a blank line", "<p>a</p><ul></ul><p>b</p>", "a\n\n\n\nb\n"},
      {"definition list", "<dl><dd>orphan</dd><dt>T<b>er</b>m</dt><dd><p>x</p><p>y</p></dd></dl>",
       "  orphan\n\n- **Term**\n\n  x\n\n  y\n"},
      {"empty definition list", "<dl></dl>", "\n"},
      {"note", "<div class='note'><p>Careful</p><p>Twice</p></div>", "> Careful\n> \n> Twice\n"},
      {"empty note", "<div class=caution></div>x", "x\n"},
      {"heading levels", "<h3> A  <i>b</i> </h3><h2></h2>", "### A *b*\n"},
      {"hidden divs",
       "<div class='familylinks'>x</div><div class=related-links>y</div>"
       "<div style='font-size:8pt'>z</div><div>kept</div><hr>",
       "kept\n"},
      {"code block trims and keeps inner lines", "<pre>\r\n  a\u00a0b  \r\n  c \n\n</pre>",
       "```\n  a b  \n  c\n```\n"},
      {"empty code block", "<pre></pre>", "```\n\n```\n"},
      {"inline styles",
       "<p><b>b</b> <strong> s </strong> <span class='b'>c</span> "
       "<span class='b synmeta'>m</span> <em>e</em> <var>v</var> "
       "<span class=varname>n</span> <code>x</code> <tt>a`b</tt> "
       "<span class=filepath>f</span> <u>u</u></p>",
       "**b** **s** **c** m *e* *v* *n* `x` a`b `f` u\n"},
      {"images", "<p>a<img alt='check mark'>b<img alt='pic'>c</p>", "a\u2713bc\n"},
      {"a block inside running text", "<p><span>x<div>y</div>z</span></p>", "x y z\n"},
      {"script and style leave nothing", "a<script>var x;</script><style>p{}</style>b", "ab\n"},
      {"never-closed comment drops the rest", "<p>kept</p><!-- <p>lost</p>", "kept\n"},
      {"a td whose attributes follow a line end is no cell",
       "<table><tr><td\nclass=x>a</td><td>b</td></tr></table>", "\n"},
  };
  for (const Case& c : cases) {
    // Each case body is wrapped in <body>, so the helper renders just that element. The label
    // names the case that failed.
    EXPECT_EQ(Render(std::string("<body>") + c.Body + "</body>"), c.Want) << c.Label;
  }
}

// Inside a cell a heading is written as bold, code is squeezed onto one line and a nested table is
// flattened with its pipes escaped. The case with a heading after the table checks that # headings
// come back once the table closes.
TEST(ConverterTest, RendersTables) {
  struct Case {
    const char* Label;
    const char* Table;
    const char* Want;
  };
  // A one-column table is unwrapped into its cells' blocks. A caption becomes an italic block
  // above the table. Rows shorter than the header are padded with empty cells, so row "1" under A,
  // B and C renders as "| 1 |  |  |". A literal pipe in a cell is escaped as \|.
  const std::vector<Case> cases = {
      {"one column is unwrapped",
       "<table><tr><td><p>a</p><p>b</p></td></tr><tr><td>c</td></tr></table>", "a\n\nb\n\nc\n"},
      {"caption, groups and short rows",
       "<table><caption> The  caption </caption><thead><tr><th>A</th><th>B</th><th>C</th></tr>"
       "</thead><tbody><tr><td>1</td></tr></tbody><tfoot><tr><td>f</td><td>g</td></tr></tfoot>"
       "<tr><td>x</td><td>y</td></tr></table>",
       "*The caption*\n\n| A | B | C |\n| --- | --- | --- |\n| 1 |  |  |\n| f | g |  |\n| x | y |  "
       "|\n"},
      {"pipes, code, headings and images in cells",
       "<table><tr><td>a|b</td><td><pre>one\ntwo</pre></td></tr>"
       "<tr><td><h2>Head</h2></td><td><pre>x</pre><img alt='pic'></td></tr></table>",
       "| a\\|b | ``` one two ``` |\n| --- | --- |\n| **Head** | `x` pic |\n"},
      {"headings after a table are headings again",
       "<table><tr><td>a</td><td>b</td></tr></table><h2>After</h2>",
       "| a | b |\n| --- | --- |\n\n## After\n"},
      {"nested table inside a cell",
       "<table><tr><td><table><tr><td>p</td><td>q</td></tr></table></td><td>r</td></tr></table>",
       "| \\| p \\| q \\| \\| --- \\| --- \\| | r |\n| --- | --- |\n"},
      {"table without rows", "<table></table>x", "x\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Render(std::string("<body>") + c.Table + "</body>"), c.Want) << c.Label;
  }
}

TEST(ConverterTest, WritesLinksToEntriesUnlessTheyRepeatTheTitle) {
  // Records every target handed to the resolver, so the test can check which links reach it and in
  // what form.
  std::vector<std::string> asked;
  LinkResolver resolve = [&](std::string_view target) -> std::optional<LinkTarget> {
    asked.emplace_back(target);
    if (target == "define-buffer.htm")
      return LinkTarget{"define-buffer-statement", "DEFINE BUFFER statement"};
    return std::nullopt;
  };
  // A resolved link whose text differs from the entry title becomes [text](entry ID), with the
  // fragment dropped. One whose text equals the title apart from case and blanks stays as its raw
  // text. Unknown pages and fragment-only hrefs stay plain text. An http(s) link keeps its address
  // with trimmed text. The image-only link leaves nothing, and the trailing blank of the paragraph
  // is dropped.
  EXPECT_EQ(Render("<body><p>"
                   "<a href='define-buffer.htm#opts'>the statement</a>, "
                   "<a href='define-buffer.htm'> define  buffer STATEMENT </a>, "
                   "<a href='other.htm'>other</a>, "
                   "<a href='#local'>local</a>, "
                   "<a href='https://example.com/x'> site </a>, "
                   "<a href='http://example.com/y'><img alt=x></a>"
                   "</p></body>",
                   resolve),
            // A link that repeats its target's title keeps its text as it stands.
            "[the statement](define-buffer-statement), define buffer STATEMENT , other, local, "
            "[site](https://example.com/x),\n");
  // The resolver sees only page targets, with the fragment already cut off. "#local" and the
  // absolute addresses never reach it.
  EXPECT_THAT(asked, ::testing::ElementsAre("define-buffer.htm", "define-buffer.htm", "other.htm"));
  // Without a resolver, links to pages stay text.
  EXPECT_EQ(Render("<body><a href='define-buffer.htm'>x</a></body>"), "x\n");
}

TEST(ConverterTest, RendersPagesThatNeverCloseTheirTags) {
  struct Case {
    const char* Label;
    std::string Open;
  };
  for (const Case& c : {Case{"lists", "<ul><li>"}, Case{"tables", "<table><tr><td>x</td><td>"},
                        Case{"inline", "<b><span>"}, Case{"notes", "<div class=note><p>"},
                        Case{"definitions", "<dl><dd>"}}) {
    std::string page = "<body>";
    // Each pass appends the open tags again plus "w ", so the text ends up nested a thousand
    // levels deep. HasSubstr only requires that rendering finishes and some text survives.
    for (int i = 0; i < 1000; ++i) page += c.Open + "w ";
    EXPECT_THAT(Render(page), ::testing::HasSubstr("w")) << c.Label;
  }
}

TEST(ConverterTest, UnclosedParagraphsPastTheDepthLimitStayParagraphs) {
  std::string page = "<body>";
  std::string want;
  // Three times kMaxHTMLDepth unclosed paragraphs. Each must still come out as its own paragraph,
  // separated by a blank line, rather than being folded into the one before.
  for (int i = 0; i < 3 * kMaxHTMLDepth; ++i) {
    page += "<p>p" + std::to_string(i);
    // For i = 0 this gives "p0" with no blank line in front, then "\n\np1", "\n\np2" and so on,
    // matching the joining rule.
    want += (i ? "\n\np" : "p") + std::to_string(i);
  }
  EXPECT_EQ(Render(page), want + "\n");
}

}  // namespace
}  // namespace vexo::ref
