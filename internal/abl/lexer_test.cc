#include "internal/abl/lexer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "internal/abl/token_test_util.h"

namespace vexo::abl {
namespace {

using testing::Describe;

struct LexCase {
  const char* Name;
  bool Raw;       // LexRaw instead of Lex
  bool Comments;  // ask for comments
  std::string Text;
  std::string Want;
};

TEST(LexTest, Table) {
  const LexCase cases[] = {
      // White space, comments and the "//" rule.
      {"empty", false, false, "", ""},
      {"blanks and comments only", false, false, " \t/* a */ // b\n\f\r", ""},
      {"blanks and comments kept", false, true, " \t/* a */ // b\n",
       R"~(C"/* a */"1:3s C"// b"1:11s)~"},
      {"line comment after blank", false, true, "x = a //c",
       R"~(W"x"1:1s P"="1:3s W"a"1:5s C"//c"1:7s)~"},
      {"line comment left out", false, false, "x = a //c", R"~(W"x"1:1s P"="1:3s W"a"1:5s)~"},
      {"slashes inside a word", false, true, "a//b", R"~(W"a//b"1:1s)~"},
      {"slashes after punctuation", false, true, "x;//c", R"~(W"x"1:1s P";"1:2 W"//c"1:3)~"},
      {"slashes after carriage return", false, true, "a\r//b", R"~(W"a"1:1s W"//b"1:3s)~"},
      {"line comment before CRLF", false, true, "// c\r\nx", R"~(C"// c"1:1s W"x"2:1s)~"},
      {"nested block comment", false, false, "/* a /* b */ c */ d", R"~(W"d"1:19s)~"},
      // "/*" opens a comment wherever it stands outside a string: right after a word, a number,
      // a name or a string's attribute too; a "/" not before "*" stays in the word.
      {"comment right after a word", false, true, "y/*c*/", R"~(W"y"1:1s C"/*c*/"1:2)~"},
      {"comment right after a number's period", false, false, "x = 1./* it's */ y",
       R"~(W"x"1:1s P"="1:3s W"1"1:5s P"."1:6 W"y"1:18s)~"},
      {"comment after a name, nested", false, false, "a.b/* 1 /* 2 */ 3 */c",
       R"~(W"a.b"1:1s W"c"1:21s)~"},
      {"comment after slashes in a word", false, true, "a//*c*/ d/e/*f*/",
       R"~(W"a/"1:1s C"/*c*/"1:3 W"d/e"1:9s C"/*f*/"1:12)~"},
      {"comment after a string's attribute", false, false, R"~("a":U/**/ x)~",
       R"~(S"a"1:1s W"x"1:11s)~"},
      {"comment opener is not a closer", false, false, "/*/ x */y", R"~(W"y"1:9s)~"},
      {"comment across lines", false, true, "a /*\n*/ b", R"~(W"a"1:1s C"/*\n*/"1:3s W"b"2:4s)~"},
      {"unterminated comment", false, true, "x /* never", R"~(W"x"1:1s C"/* never"1:3s)~"},
      {"CRLF line ends", false, false, "a\r\nb\r\n", R"~(W"a"1:1s W"b"2:1s)~"},
      {"vertical tab is punctuation", false, false, "a\vb", "W\"a\"1:1s P\"\v\"1:2 W\"b\"1:3"},

      // Strings, tilde escapes and attribute suffixes.
      {"tilde before a quote", false, false, R"~("it~"s")~", R"~(S"it"s"1:1s)~"},
      {"tilde before n", false, false, "'a~nb' ~", R"~(S"anb"1:1s P"~"1:8s)~"},
      {"tilde as last byte", false, false, "\"ab~", R"~(S"ab~"1:1s)~"},
      {"tilde before line feed", false, false, "\"~\n\" x", R"~(S"\n"1:1s W"x"2:3s)~"},
      {"suffix belongs to string", false, false, R"~("a":U x)~", R"~(S"a"1:1s W"x"1:7s)~"},
      {"suffix with digits before dot", false, false, R"~("a":U2.)~", R"~(S"a"1:1s P"."1:7)~"},
      {"suffix followed by letters", false, false, R"~("a":Upper)~",
       R"~(S"a"1:1s P":"1:4 W"Upper"1:5)~"},
      {"suffix at end of text", false, false, "'a':t", R"~(S"a"1:1s)~"},
      {"colon without suffix letter", false, false, R"~("a":x)~", R"~(S"a"1:1s P":"1:4 W"x"1:5)~"},
      {"doubled quote opens a second string", false, false, R"~("a""b")~", R"~(S"a"1:1s S"b"1:4)~"},
      {"string across lines", false, false, "'a\nb' c", R"~(S"a\nb"1:1s W"c"2:4s)~"},
      {"unterminated string", false, false, "x 'abc", R"~(W"x"1:1s S"abc"1:3s)~"},

      // Words and punctuation.
      {"trailing dot", false, false, "END.", R"~(W"END"1:1s P"."1:4)~"},
      {"member call", false, false, "obj:Run()",
       R"~(W"obj"1:1s P":"1:4 W"Run"1:5 P"("1:8 P")"1:9)~"},
      {"names with separators", false, false, "cust.name 1.5 x-y a/b 5-3 - &IF",
       R"~(W"cust.name"1:1s W"1.5"1:11s W"x-y"1:15s W"a/b"1:19s W"5-3"1:23s W"-"1:27s )~"
       R"~(W"&IF"1:29s)~"},
      {"several trailing dots and leading dot", false, false, "a... .5",
       R"~(W"a"1:1s P"."1:2 P"."1:3 P"."1:4 P"."1:6s W"5"1:7)~"},
      {"tilde outside a string", false, false, "a~", R"~(W"a"1:1s P"~"1:2)~"},
      {"two-byte character before a token", false, false, "\xC3\xA9 x",
       "W\"\xC3\xA9\"1:1s W\"x\"1:4s"},
      {"three-byte character before a token", false, false, "\xE2\x82\xAC=1",
       "W\"\xE2\x82\xAC\"1:1s P\"=\"1:4 W\"1\"1:5"},
      {"byte-order mark is a word character", false, false,
       "\xEF\xBB\xBF"
       "CLASS x:",
       "W\"\xEF\xBB\xBF"
       "CLASS\"1:1s W\"x\"1:10s P\":\"1:11"},
      {"invalid UTF-8 bytes are word bytes", false, false, "\xFF\xFEz y",
       "W\"\xFF\xFEz\"1:1s W\"y\"1:5s"},
      {"directive is a plain word", false, false, "&GLOBAL-DEFINE X 1",
       R"~(W"&GLOBAL-DEFINE"1:1s W"X"1:16s W"1"1:18s)~"},

      // Brace constructs in ordinary mode.
      {"dropped reference inside a call", false, false, "f({&name}x)",
       R"~(W"f"1:1s P"("1:2 W"x"1:10d P")"1:11)~"},
      {"blank braces set no flag", false, false, "a{ }b", R"~(W"a"1:1s W"b"1:5)~"},
      {"dropped reference keeps space", false, false, "a {&x} b", R"~(W"a"1:1s W"b"1:8sd)~"},
      {"include without args", false, false, "{inc.i a b} x", R"~(I"inc.i"1:1s W"x"1:13s)~"},
      {"quoted include name", false, false, R"~({"my file.i" &p=1})~", R"~(I"my file.i"1:1s)~"},
      {"nested braces in include name", false, false, "{{&a}.i}", R"~(I"{&a}.i"1:1s)~"},
      {"include across lines", false, false, "{a\nb}\nc", R"~(I"a"1:1s W"c"3:1s)~"},
      {"unterminated brace", false, false, "x {&a", R"~(W"x"1:1s)~"},

      // Preprocessor mode.
      {"include with args", true, false, R"~({"my file.i" &p=1 2})~",
       R"~(I"my file.i"1:1s[&p=1 2])~"},
      {"unquoted include with args", true, false, "{ inc.i  a  b }", R"~(I"inc.i"1:1s[a  b])~"},
      {"include without args", true, false, "{inc.i}", R"~(I"inc.i"1:1s)~"},
      {"references", true, false, "{&name} {*} {1} { &x }",
       R"~(R"&name"1:1s R"*"1:9s R"1"1:13s R"&x"1:17s)~"},
      {"blank braces", true, false, "{ }", ""},
      {"directive continued", true, false, "&GLOBAL-DEFINE X 1 ~\n+ 2\ny",
       R"~(D"&GLOBAL-DEFINE X 1 ~\n+ 2"1:1s W"y"3:1s)~"},
      {"continuation with blanks and CR", true, false, "&GLOB X ~  \r\n 2\nq",
       R"~(D"&GLOB X ~  \r\n 2"1:1s W"q"3:1s)~"},
      {"continuation at end of text", true, false, "&GLOB X ~", R"~(D"&GLOB X ~"1:1s)~"},
      {"directive mid-line, CR removed", true, false, "x &SCOP y 2\r\nz",
       R"~(W"x"1:1s D"&SCOP y 2"1:3s W"z"2:1s)~"},
      {"directive keeps its comment", true, true, "&GLOB X 1 /* c */\ny",
       R"~(D"&GLOB X 1 /* c */"1:1s W"y"2:1s)~"},
      {"directive with a comment over two lines", true, false, "&GLOB X 2 /* a:\n  don't */\ny",
       R"~(D"&GLOB X 2 /* a:\n  don't */"1:1s W"y"3:1s)~"},
      {"directive with a nested comment ending mid-line, then continued", true, false,
       "&GLOB X 1 /* a\n/* b */ c */ + ~\n 2\nz",
       R"~(D"&GLOB X 1 /* a\n/* b */ c */ + ~\n 2"1:1s W"z"4:1s)~"},
      {"no comment inside quotes or after a tilde", true, false,
       "&GLOB X \"a /* b\" 'c /* d' ~/* e\nf",
       R"~(D"&GLOB X "a /* b" 'c /* d' ~/* e"1:1s W"f"2:1s)~"},
      {"unterminated comment runs to the end", true, false, "&GLOB X 1 /* a\nb",
       R"~(D"&GLOB X 1 /* a\nb"1:1s)~"},
      {"conditional words stay words", true, false, "&IF a &THEN b &ENDIF",
       R"~(W"&IF"1:1s W"a"1:5s W"&THEN"1:7s W"b"1:13s W"&ENDIF"1:15s)~"},
      {"what starts a directive", true, false, "&ELSE. & &1 &elseif",
       R"~(W"&ELSE"1:1s P"."1:6 W"&"1:8s D"&1 &elseif"1:10s)~"},
      {"ampersand inside a word", true, false, "a&GLOB", R"~(W"a&GLOB"1:1s)~"},
      {"comment right after a conditional word", true, false, "&IF/* c */ a &THEN/**/",
       R"~(W"&IF"1:1s W"a"1:12s W"&THEN"1:14s)~"},
  };
  for (const LexCase& c : cases) {
    TokenList got = c.Raw ? LexRaw(c.Text, c.Comments) : Lex(c.Text, c.Comments);
    EXPECT_EQ(Describe(got), c.Want) << c.Name;
  }
}

// Comments are blanked as the lexer reads them: the text keeps its length and its line breaks.
TEST(BlankCommentsTest, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"a /* x /* y */ z\n w */ b */ c", "a               \n      b */ c"},
      {"x /* a\r\nb */ y", "x     \r\n     y"},
      {"/* open to the end\nCLASS a.B:", "                  \n          "},
      // Strings, of either quote and with tilde escapes, hold no comment.
      {"s = \"/*\". /* c */", "s = \"/*\".        "},
      {"s = '/*~'*/'. /* c */", "s = '/*~'*/'.        "},
      {"s = \"a~\"/*b\". /**/", "s = \"a~\"/*b\".     "},
      {"&GLOBAL-DEFINE OPEN \"/*\"\nCLASS a.B:", "&GLOBAL-DEFINE OPEN \"/*\"\nCLASS a.B:"},
      // "//" opens a comment only at the start of the text or after a blank or a line break.
      {"// a\nx = 1. // b\r\nu//v", "    \nx = 1.     \r\nu//v"},
      // A directive line: its comment is blanked to the comment's end, and a quote in it is closed
      // at the line's end.
      {"&SCOPED-DEFINE N 1 /* a\nb */ x\n/* c */", "&SCOPED-DEFINE N 1     \n     x\n       "},
      {"&SCOPED-DEFINE N it's\n/* c */", "&SCOPED-DEFINE N it's\n       "},
      // A brace construct's content is the include's arguments, whatever it holds.
      {"{inc.i 'x /* a */}\n/* b */", "{inc.i 'x /* a */}\n       "},
      // Right after a word or a number's period, "/*" opens a comment all the same.
      {"x = 1./* it's\n@Test. */ y/**/", "x = 1.       \n          y    "},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(BlankComments(text), want) << text;
}

TEST(IncludeNameTest, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"inc.i", "inc.i"},
      {"  inc.i a b ", "inc.i"},
      {"\"my file.i\" x", "my file.i"},
      {"'a b.i'", "a b.i"},
      {"\"open", ""},
      {"&name", ""},
      {"*", ""},
      {"1", ""},
      {" \t\n", ""},
      {"", ""},
      {"dir/x.i\ty", "dir/x.i"},
      {"{&x}.i", "{&x}.i"},
  };
  for (const auto& [content, want] : cases) {
    EXPECT_EQ(IncludeName(content), want) << content;
  }
}

TEST(IsWordTest, CharactersAndBytes) {
  for (char c : std::string("azAZ09_-/\\.#$%&")) EXPECT_TRUE(IsWord(c)) << c;
  for (char c : std::string(" \t\r\n\v\f\"'{}()[]:;,=<>+*?!^|~@`")) EXPECT_FALSE(IsWord(c)) << c;
  EXPECT_TRUE(IsWord('\xC3'));
  EXPECT_TRUE(IsWord(static_cast<unsigned char>(0x80)));
  EXPECT_TRUE(IsWord(U'\u00E9'));
  EXPECT_TRUE(IsWord(U'\uFEFF'));
  EXPECT_FALSE(IsWord(U'('));
}

// Encrypted and binary files are no source text; text in any code page is.
TEST(IsSourceTextTest, TextAndBinaryBytes) {
  std::string encrypted;  // what an encrypted file looks like: any byte but NUL
  std::mt19937 rng(5);
  for (int i = 0; i < 4096; ++i) encrypted.push_back(static_cast<char>(1 + rng() % 255));
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"DEFINE VARIABLE x AS INTEGER NO-UNDO.\r\n", true},
      {"\xEF\xBB\xBFMESSAGE \"caf\xC3\xA9\".\n", true},  // UTF-8 with a byte-order mark
      {"MESSAGE \"caf\xE9 \x80 \xFF\".\n", true},        // 1252
      {"x = 1.\f\n\ty = 2.\v\n\x1A", true},              // form feed, vertical tab, DOS end of file
      {"PUT CONTROL \"\x1B(s3B\" \"\x1B(s0B\" \"\x1B&l1O\".", true},  // raw printer escapes
      {"x = 1.\x01\x02" + std::string(30, ' '), true},
      {"x = 1.\x01\x02\x03" + std::string(30, ' '), false},
      {std::string("x = 1.\0y = 2.", 13), false},
      {std::string("\xFF\xFEx\0=\0", 6), false},  // UTF-16
      {"\x8F\x13\x02\xD1 \x7F\x05q\x1E\x88 \x03\x91", false},
      {encrypted, false},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(IsSourceText(bytes), text) << ::testing::PrintToString(bytes.substr(0, 40));
  }
}

// Line starts of a text, to map a token's line and column back to its byte offset.
std::vector<size_t> LineStarts(const std::string& text) {
  std::vector<size_t> starts = {0};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  return starts;
}

std::string RandomText(std::mt19937& rng, const std::vector<std::string>& pieces, size_t count) {
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::string text;
  for (size_t i = 0; i < count; ++i) text += pieces[pick(rng)];
  return text;
}

// Random texts of ABL-like pieces and stray bytes: the lexer never fails, every token starts
// where its line and column say, at the byte its kind begins with, after the previous token.
TEST(LexTest, RandomTextsKeepPositionsExact) {
  const std::vector<std::string> pieces = {
      "a",    "Z9", "-",  ".", "/",    "//",  "/*",    "*/",        "*",        "\"",
      "'",    "~",  "{",  "}", "{&x}", "{1}", "&",     "&GLOB X 1", "&IF",      ":",
      ":U",   "(",  ")",  " ", "\t",   "\r",  "\n",    "\r\n",      "\xC3\xA9", "\xEF\xBB\xBF",
      "\xFF", "\v", "\f", "=", "0",    ";",   "&THEN", "~\n"};
  std::mt19937 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = RandomText(rng, pieces, 1 + round % 60);
    const std::vector<size_t> starts = LineStarts(text);
    for (bool raw : {false, true}) {
      TokenList toks = raw ? LexRaw(text, true) : Lex(text, true);
      size_t previous_end = 0;
      for (const Token& t : toks) {
        ASSERT_GE(t.Line, 1) << text;
        ASSERT_LE(static_cast<size_t>(t.Line), starts.size()) << text;
        ASSERT_GE(t.Col, 1) << text;
        const size_t at = starts[t.Line - 1] + t.Col - 1;
        ASSERT_LT(at, text.size()) << text;
        ASSERT_GE(at, previous_end) << "tokens went backwards in " << testing::Describe(toks);
        const char first = text[at];
        switch (t.Kind) {
          case Kind::kWord:
          case Kind::kComment:
          case Kind::kDirective:
          case Kind::kPunct:
            // These texts are the source bytes themselves.
            ASSERT_EQ(text.compare(at, t.Text.size(), t.Text), 0) << Describe(t) << " in " << text;
            previous_end = at + t.Text.size();
            break;
          case Kind::kString:
            ASSERT_TRUE(first == '"' || first == '\'') << text;
            previous_end = at + 1;
            break;
          case Kind::kInclude:
          case Kind::kReference:
            ASSERT_EQ(first, '{') << text;
            previous_end = at + 1;
            break;
        }
        ASSERT_FALSE(t.Kind == Kind::kWord && t.Text.back() == '.') << text;
        ASSERT_FALSE(!raw && (t.Kind == Kind::kReference || t.Kind == Kind::kDirective)) << text;
        ASSERT_EQ(t.File, 0);
      }
    }
  }
}

// Without quotes, braces, slashes and tildes nothing is dropped or rewritten: the token texts
// are exactly the text's bytes other than white space, in order.
TEST(LexTest, RandomPlainTextsCoverEveryByte) {
  const std::vector<std::string> pieces = {"a",    "B7", "-",        ".", "..", "#",
                                           "&",    ":",  "(",        ")", " ",  "\t",
                                           "\r\n", "\n", "\xC3\xA9", "=", ";",  "*"};
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    const std::string text = RandomText(rng, pieces, 1 + round % 40);
    std::string expected;
    for (char c : text) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') expected += c;
    }
    std::string joined;
    for (const Token& t : Lex(text, false)) joined += t.Text;
    ASSERT_EQ(joined, expected) << text;
  }
}

}  // namespace
}  // namespace vexo::abl
