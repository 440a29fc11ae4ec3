/*
 * Tests Split on lexed text and on a hand-built token list, and tests the Cursor readers on single
 * lexed fragments. Split cases compare each statement's token texts and Block flag, so dropped
 * labels, kept dots and removed preprocessor words all show up. The Cursor tests check both the
 * value returned and, where it matters, which token is left unread. Parameters are compared
 * through their JSON encoding, so every field counts.
 */
#include "internal/classes/statement.h"

#include <gtest/gtest.h>

#include "internal/abl/lexer.h"

namespace vexo::classes {
namespace {

std::vector<Statement> SplitText(std::string_view text) {
  // Statements point into their token list: keep every list for the test's run.
  static auto* kept = new std::vector<abl::TokenList>();
  kept->push_back(abl::Lex(text, true));
  return Split(kept->back());
}

std::vector<std::string> Texts(const std::vector<abl::Token>& toks) {
  std::vector<std::string> out;
  for (const auto& t : toks) out.push_back(t.Text);
  return out;
}

TEST(SplitTest, StatementsBlocksAndLabels) {
  struct Case {
    std::string Text;
    std::vector<std::vector<std::string>> Toks;
    std::vector<bool> Blocks;
  } cases[] = {
      {"USING acme.util.*.", {{"USING", "acme.util", ".", "*"}}, {false}},
      {"x = 1.5.", {{"x", "=", "1.5"}}, {false}},
      {"IF a THEN DO.", {{"IF", "a", "THEN", "DO"}}, {true}},
      {"IF a THEN x = 1.", {{"IF", "a", "THEN", "x", "=", "1"}}, {false}},
      {"FOR EACH Customer:", {{"FOR", "EACH", "Customer"}}, {true}},
      {"blk: REPEAT:", {{"REPEAT"}}, {true}},
      {"MESSAGE obj:Name.", {{"MESSAGE", "obj", ":", "Name"}}, {false}},
      {"f(a:b).", {{"f", "(", "a", ":", "b", ")"}}, {false}},
      {"&IF DEFINED(x) &THEN\nDEF VAR a AS INT.\n&ENDIF",
       {{"DEF", "VAR", "a", "AS", "INT"}},
       {false}},
  };
  for (const auto& c : cases) {
    auto stmts = SplitText(c.Text);
    ASSERT_EQ(stmts.size(), c.Toks.size()) << c.Text;
    for (size_t i = 0; i < stmts.size(); ++i) {
      EXPECT_EQ(Texts(stmts[i].Toks), c.Toks[i]) << c.Text;
      EXPECT_EQ(stmts[i].Block, c.Blocks[i]) << c.Text;
    }
  }
}

TEST(SplitTest, CommentsBecomeDocTrailingOrInside) {
  auto stmts = SplitText(
      "/* before */ blk: REPEAT:\n"
      "x = 1. /* t1 */ /* t2 */\n"
      "/* next */\n"
      "DEFINE VARIABLE x /* note */ AS INTEGER.\n");
  ASSERT_EQ(stmts.size(), 3u);
  EXPECT_EQ(Texts(stmts[0].Doc), std::vector<std::string>{"/* before */"});
  EXPECT_EQ(Texts(stmts[1].Trailing), (std::vector<std::string>{"/* t1 */", "/* t2 */"}));
  EXPECT_EQ(Texts(stmts[2].Doc), std::vector<std::string>{"/* next */"});
  EXPECT_EQ(stmts[2].All.size(), stmts[2].Toks.size() + 1);
  EXPECT_TRUE(stmts[1].Doc.empty());
}

TEST(SplitTest, UnresolvedIncludeStandsAloneAndDropsPendingComments) {
  abl::TokenList list;
  // Token text is stored in the list itself so the tokens' views stay valid.
  auto tok = [&](abl::Kind kind, std::string_view text, int line) {
    abl::Token t;
    t.Kind = kind;
    t.Text = list.Store(text);
    t.Line = line;
    t.Col = 1;
    t.Space = true;
    list.tokens().push_back(t);
  };
  tok(abl::Kind::kComment, "/* c */", 1);
  tok(abl::Kind::kInclude, "defs.i", 2);
  tok(abl::Kind::kWord, "x", 3);
  auto stmts = Split(list);
  ASSERT_EQ(stmts.size(), 2u);
  EXPECT_EQ(stmts[0].Include, "defs.i");
  // The comment before the include is dropped rather than documenting "x".
  EXPECT_TRUE(stmts[1].Doc.empty());
}

std::string ReadType(std::string_view text) {
  auto toks = abl::Lex(text, false);
  Cursor c(toks);
  return c.TypeName();
}

TEST(CursorTest, TypeNames) {
  std::pair<const char*, const char*> cases[] = {
      {"CLASS Progress.Lang.Object", "Progress.Lang.Object"},
      {"char", "CHARACTER"},
      {"CLASS integer", "CLASS integer"},
      {"CLASS INTEGER", "INTEGER"},
      {"\"System.Object\"", "\"System.Object\""},
      {"List<Customer>", "List<Customer>"},
      {"Map<Key, Value>", "Map<Key,Value>"},
      {"List <Customer>", "List"},
      {"chara", "chara"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(ReadType(in), want) << in;
}

TEST(CursorTest, Extents) {
  std::pair<const char*, const char*> cases[] = {{"EXTENT 3", "3"},
                                                 {"EXTENT NO-UNDO", "indeterminate"},
                                                 {"EXTENT x", "indeterminate"},
                                                 {"NO-UNDO", ""}};
  for (auto [in, want] : cases) {
    auto toks = abl::Lex(in, false);
    Cursor c(toks);
    EXPECT_EQ(c.Extent(), want) << in;
  }
  // After "EXTENT x" the cursor still stands on x.
  auto toks = abl::Lex("EXTENT x", false);
  Cursor c(toks);
  c.Extent();
  EXPECT_EQ(c.Name(), "x");
}

TEST(CursorTest, ParameterLists) {
  auto params = [](std::string_view text) {
    auto toks = abl::Lex(text, false);
    Cursor c(toks);
    return c.Params();
  };
  auto two = params("(INPUT a AS CHARACTER, OUTPUT b AS INTEGER)");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].Text(), "OUTPUT b AS INTEGER");
  auto generic = params("(INPUT f AS Func<INTEGER, CHARACTER>)");
  ASSERT_EQ(generic.size(), 1u);
  EXPECT_EQ(generic[0].Type, "Func<INTEGER,CHARACTER>");
  EXPECT_TRUE(params("()").empty());
  // Without a leading "(" no parameters are read.
  EXPECT_TRUE(params("x").empty());

  auto param = [](std::string mode, std::string name, std::string type, std::string extent = "",
                  std::string like = "", std::string table = "") {
    Parameter p;
    p.Mode = std::move(mode);
    p.Name = std::move(name);
    p.Type = std::move(type);
    p.Extent = std::move(extent);
    p.Like = std::move(like);
    p.Table = std::move(table);
    return p;
  };
  struct Case {
    const char* Text;
    Parameter Want;
  } cases[] = {
      {"INPUT pcName AS CHARACTER", param("INPUT", "pcName", "CHARACTER")},
      {"OUTPUT TABLE FOR ttOrder APPEND", param("OUTPUT", "ttOrder", "TABLE")},
      {"BUFFER bCust FOR Customer", param("", "bCust", "BUFFER", "", "", "Customer")},
      {"INPUT BUFFER b FOR x", param("", "b", "BUFFER", "", "", "x")},
      {"paIds AS int EXTENT 5", param("INPUT", "paIds", "INTEGER", "5")},
      {"poList AS CLASS List<Customer>", param("INPUT", "poList", "List<Customer>")},
      {"pc LIKE Customer.Name", param("INPUT", "pc", "", "", "Customer.Name")},
  };
  for (const auto& c : cases) {
    auto toks = abl::Lex(c.Text, false);
    Parameter p = ParseParam(toks);
    // Encoded JSON is compared so that empty fields must match too.
    EXPECT_EQ(base::json::Encode(p), base::json::Encode(c.Want)) << c.Text;
  }
}

TEST(StatementTest, DefineAbbreviations) {
  for (const char* w : {"DEF", "defi", "DEFINE"}) EXPECT_TRUE(IsDefine(w)) << w;
  // "DEFX" fails because it is not a prefix of "DEFINE".
  for (const char* w : {"DE", "DEFINES", "DEFX"}) EXPECT_FALSE(IsDefine(w)) << w;
}

}  // namespace
}  // namespace vexo::classes
