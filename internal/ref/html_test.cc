/*
 * Tests the forgiving HTML reader and its text helpers by comparing what they give with expected
 * strings. Reader cases go through Shape, a one-line picture of a tree, so each case pairs a page
 * with the picture its tree must give. Other tests cover the depth cap, the end of an unclosed
 * script that is remembered after one search, Find, TextOf, Class and Attr, Collapse, PreText and
 * UnescapeHTML. UnescapeHTML is also compared with Python's html.unescape when python3 is
 * installed.
 */
#include "internal/ref/html.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/ref/entities.h"
#include "internal/ref/testkit.h"

namespace vexo::ref {
namespace {

// A compact picture of a tree: elements as tag[attr=value](children), text nodes quoted.
std::string Shape(const Node& n) {
  // A text node has an empty tag. It is quoted so that blanks at its edges stay visible, as in 'a
  // ' beside '< b and c'.
  if (n.Tag.empty()) return "'" + std::string(n.Text) + "'";
  std::string out(n.Tag);
  // Attrs come already sorted by name, each name once, so the picture lists them in name order
  // whatever order the page gave them in.
  for (const auto& [k, v] : n.Attrs) out += "[" + std::string(k) + "=" + std::string(v) + "]";
  // An element with no children shows no parentheses, so "<p/>" and "<br>" both appear as a bare
  // tag.
  if (!n.Children.empty()) {
    out += "(";
    for (size_t i = 0; i < n.Children.size(); ++i) out += (i ? " " : "") + Shape(n.Children[i]);
    out += ")";
  }
  return out;
}

TEST(ParseHTMLTest, BuildsTheTreeByItsRules) {
  struct Case {
    const char* Page;
    const char* Want;
  };
  // Two of these cases show edge rules. A tag name ends only at a blank, so "<td\nclass=x>" keeps
  // the line feed in its name. In "<>" and "< c>" the name before the first blank is empty, so
  // both tags vanish and only the text around them stays.
  const std::vector<Case> cases = {
      {"", "#root"},
      {"plain &amp; text", "#root('plain & text')"},
      {"<P>a<B>b</b>c</p>d", "#root(p('a' b('b') 'c') 'd')"},
      // Nothing closes implicitly: the second item is a child of the first.
      {"<ul><li>one<li>two</ul>x", "#root(ul(li('one' li('two'))) 'x')"},
      // An end tag closes the nearest open element of its name and all above it.
      {"<div><p><b>x</div>y", "#root(div(p(b('x'))) 'y')"},
      {"<p>a</span>b</p>", "#root(p('a' 'b'))"},
      {"a<br>b<img src=x.png/>c<br/>d", "#root('a' br 'b' img[src=x.png] 'c' br 'd')"},
      {"<p/>x", "#root(p 'x')"},
      {"<a HREF='x.htm#f' Class=\"b  i\" title=\"&lt;t&gt;\" checked id=a1 id=a2>l</a>",
       "#root(a[checked=][class=b  i][href=x.htm#f][id=a2][title=<t>]('l'))"},
      {"a<!-- <p>hidden</p> -->b", "#root('a' 'b')"},
      {"a<!-- never closed <p>x", "#root('a')"},
      {"a<!DOCTYPE html>b<?xml x?>c", "#root('a' 'b' 'c')"},
      {"a<!DOCTYPE", "#root('a')"},
      {"a < b and c", "#root('a ' '< b and c')"},
      {"a <> b < c>d", "#root('a ' ' b ' 'd')"},
      {"<script>if (a < b) x();</SCRIPT >y<style>p{}</style>z", "#root('y' 'z')"},
      {"<script>no end tag<p>x</p>", "#root('no end tag' p('x'))"},
      {"<td\nclass=x>cell</td>", "#root(td\nclass=x('cell'))"},
      {"<p>unclosed<b>bold", "#root(p('unclosed' b('bold')))"},
  };
  // The page is printed with a failure, so that a broken case can be found in the table.
  for (const Case& c : cases) EXPECT_EQ(Shape(ParseHTML(c.Page).Root()), c.Want) << c.Page;
}

TEST(ParseHTMLTest, CapsTheDepthOfUnclosedTags) {
  std::string page;
  // Neither tag is ever closed. Once the root and 256 elements are open, each new element first
  // closes the innermost one, so the chain stops growing at kMaxHTMLDepth.
  for (int i = 0; i < 20000; ++i) page += "<div><b>";
  page += "deep text";
  Document doc = ParseHTML(page);
  const Node& root = doc.Root();
  int depth = 0;
  const Node* n = &root;
  // Walks down through last children while they are elements. It stops at the deepest element,
  // whose last child is the text.
  while (!n->Children.empty() && !n->Children.back().Tag.empty()) {
    n = &n->Children.back();
    ++depth;
  }
  EXPECT_EQ(depth, kMaxHTMLDepth);
  EXPECT_EQ(TextOf(root), "deep text");
  // The pattern ends with "<b>", so the element that took the last place is a b that holds the
  // text.
  EXPECT_EQ(Shape(*n), "b('deep text')");
  // Only the pointer to the storage moves, so the root keeps its address and the moved-from
  // document reads as an empty root.
  const Document moved = std::move(doc);  // the nodes stay where they are
  EXPECT_EQ(&moved.Root(), &root);
  EXPECT_EQ(TextOf(moved.Root()), "deep text");
  EXPECT_EQ(TextOf(doc.Root()), "");
}

TEST(ParseHTMLTest, FindsScriptEndsOnceForManyUnclosedScripts) {
  // Each unclosed "script" would scan to the end again; the page must still read quickly.
  std::string page;
  // No "</script>" follows, so each start tag is dropped alone. The failed search is remembered,
  // so the page is not scanned again at each later script.
  for (int i = 0; i < 50000; ++i) page += "<script>x ";
  // Each "x " stays as a text node directly under the root: 50000 of them.
  EXPECT_EQ(ParseHTML(page).Root().Children.size(), 50000u);
}

TEST(NodeTest, FindTextOfClassAndAttributes) {
  const Document doc = ParseHTML(
      "<body><p class=' note\tb '>x<span>y</span></p><table><caption>c</caption></table></body>");
  const Node& root = doc.Root();
  const Node* p = Find(root, "p");
  ASSERT_NE(p, nullptr);
  // The class value has blanks and a tab at its edges and between its words. Splitting at white
  // space still yields "note" and "b".
  EXPECT_TRUE(p->Class("note"));
  EXPECT_TRUE(p->Class("b"));
  EXPECT_FALSE(p->Class("Note"));
  EXPECT_FALSE(p->Class("not"));
  EXPECT_EQ(p->Attr("missing"), "");
  EXPECT_EQ(TextOf(*p), "xy");
  // Find tests the node itself before its children.
  EXPECT_EQ(Find(root, "#root"), &root);
  EXPECT_EQ(TextOf(*Find(root, "caption")), "c");
  // Tag names are stored lower case and Find compares them exactly, so an upper-case query finds
  // nothing.
  EXPECT_EQ(Find(root, "CAPTION"), nullptr);
}

TEST(CollapseTest, JoinsWhiteSpaceRunsAndTrims) {
  EXPECT_EQ(Collapse(" \t a \r\n\f b  "), "a b");
  // A non-breaking space is not one of the collapsed characters, so the one inside stays, but the
  // trim at the ends removes it.
  EXPECT_EQ(Collapse("\u00a0a\u00a0 b\u00a0"), "a\u00a0 b");  // non-breaking space kept inside
  // A vertical tab is not collapsed either; here only the trim removes it.
  EXPECT_EQ(Collapse("\v a \v"), "a");
  EXPECT_EQ(Collapse(""), "");
}

TEST(PreTextTest, KeepsTextAndSeparatesNeighbouringVarnames) {
  const Document doc = ParseHTML(
      "<pre>DEFINE <span class=varname>a</span><span class=varname>b</span><br>"
      "<i class=varname>c</i>\n  x</pre>");
  // "a" and "b" are neighbouring varnames and get a blank between them. The br between "b" and "c"
  // is the neighbour of "c", so no blank goes before "c".
  EXPECT_EQ(PreText(*Find(doc.Root(), "pre")), "DEFINE a bc\n  x");
}

TEST(UnescapeHTMLTest, DecodesReferences) {
  struct Case {
    const char* In;
    const char* Want;
  };
  const std::vector<Case> cases = {
      {"&lt;&gt;&amp;&quot;&apos;&nbsp;", "<>&\"'\u00a0"},
      {"&amp &ampx &notin; &notit; &not", "& &x \u2209 \u00acit; \u00ac"},
      {"&#65;&#x42;&#X43;&#0068 &#x", "ABCD &#x"},
      {"&#0; &#128; &#x9f; &#xD800; &#1114112; &#99999999999999999999;",
       "\ufffd \u20ac \u0178 \ufffd \ufffd \ufffd"},
      {"a&#1;b&#xFFFE;c&#13;", "abc\r"},
      {"&unknown; & &; &#; &x", "&unknown; & &; &#; &x"},
      {"&fjlig;&NotEqualTilde;", "fj\u2242\u0338"},
  };
  for (const Case& c : cases) EXPECT_EQ(UnescapeHTML(c.In), c.Want) << c.In;
}

// The same cases and more, compared with Python's html.unescape.
TEST(UnescapeHTMLTest, AgreesWithPython) {
  // Without python3 the comparison is skipped, not failed.
  if (!testkit::HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
  const std::vector<std::string> cases = {
      "&lt;&gt;&amp;&quot;&apos;&nbsp;",
      "&amp &ampx &notin; &notit; &not",
      "&#65;&#x42;&#X43;&#0068 &#x",
      "&#0; &#128; &#x9f; &#xD800; &#1114112; &#99999999999999999999;",
      "a&#1;b&#xFFFE;c&#13;",
      "&unknown; & &; &#; &x",
      "&fjlig;&NotEqualTilde;",
      "&copy2024 &COPY; &Copy &copy;",
      "&LT&GT;&lt",
      "&AElig&AMP",
      "&#x1F600;&#128512;",
      "&\u00e9t\u00e9; &a\u00e9",
      "&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaamp;",
      "&ampaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;",
      "&amp\u00e9;",
      "&\t&\n&<&#&;&",
      "&#x0;&#x80;&#x81;&#x8d;&#x8e;&#xd;&#x7f;&#xfdd0;&#x10ffff;&#x10fffe;",
      "&iexcl&sup2&frac12x",
  };
  testkit::TempDir dir;
  std::string joined;
  // The cases contain tabs and line feeds, so NUL is the separator. Python drops the empty piece
  // after the last NUL with [:-1].
  for (const std::string& c : cases) joined += c + '\0';
  const std::string in = dir.Write("in", joined);
  const std::string out = dir.path() + "/out";
  // newline='' stops Python from translating line ends on write, so a decoded carriage return
  // reaches the file as it is.
  ASSERT_EQ(testkit::Run("python3 -c \"import html,sys; d=open(sys.argv[1],encoding='utf-8').read()"
                         ".split('\\0')[:-1]; open(sys.argv[2],'w',encoding='utf-8',newline='')"
                         ".write(''.join(html.unescape(x)+'\\0' for x in d))\" " +
                         in + " " + out),
            0);
  const std::string expected = testkit::ReadAll(out);
  size_t start = 0;
  // The output holds one NUL-terminated piece per case, in order. start moves past each NUL to the
  // next piece.
  for (const std::string& c : cases) {
    const size_t end = expected.find('\0', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(UnescapeHTML(c), expected.substr(start, end - start)) << c;
    start = end + 1;
  }
}

}  // namespace
}  // namespace vexo::ref
