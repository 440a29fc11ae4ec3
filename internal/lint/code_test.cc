/*
 * Checks the code helpers against short samples in a listing named p.p. Of builds the Code, Text
 * flattens a statement into space-separated token texts, and PhrasesOf renders each phrase as its
 * What, buffer, set flags and start token, so a case compares as plain strings. The tests cover
 * phrase flags, statement cutting, dropped directives, and buffer and table-name parsing.
 */
#include "internal/lint/code.h"

#include <gtest/gtest.h>

namespace vexo::lint {
namespace {

Code Of(const std::vector<std::string>& lines) {
  std::vector<worker::ListedLine> listed;
  for (size_t i = 0; i < lines.size(); ++i)
    listed.push_back({"p.p", static_cast<int64_t>(i + 1), lines[i]});
  return NewCode(std::move(listed));
}

std::string Text(Toks t) {
  std::string out;
  for (const auto& tok : t) out += (out.empty() ? "" : " ") + tok.Text;
  return out;
}

// Phrases of the only statement of a one-line code, as "what buf flags".
std::vector<std::string> PhrasesOf(const std::string& line) {
  // Each call replaces the code, so the phrases of one call are all read before the next call.
  static Code code;  // the phrases point into it
  code = Of({line});
  Statements st = Cut(code);
  std::vector<std::string> out;
  for (Toks t : st.Toks) {
    for (const Phrase& p : Phrases(t)) {
      std::string s = p.What + " " + p.Buf->Text + " [";
      if (p.CanFind) s += " canFind";
      if (p.Unique) s += " unique";
      if (p.Where) s += " where";
      if (p.Lock) s += " lock";
      if (p.Exclusive) s += " exclusive";
      if (p.NoLock) s += " noLock";
      if (p.NoError) s += " noError";
      if (p.TableScan) s += " tableScan";
      if (p.Rowid) s += " rowid";
      out.push_back(s + " ] start " + p.Start->Text);
    }
  }
  return out;
}

TEST(CodeTest, FindsRecordPhrasesWithTheirOptions) {
  using V = std::vector<std::string>;
  struct Case {
    std::string Line;
    V Want;
  };
  // Cases with an empty Want check that no phrase is found: a REPEAT without PRESELECT, and a FOR
  // inside parentheses, which is neither at depth 0 nor at a statement start.
  const Case cases[] = {
      {"FIND customer WHERE customer.CustNum = 1 NO-ERROR.",
       {"FIND customer [ unique where noError ] start FIND"}},
      {"FIND FIRST customer NO-LOCK.", {"FIND FIRST customer [ lock noLock ] start FIND"}},
      {"IF x THEN FIND customer WHERE a = 1 ELSE FIND order WHERE b = 2 NO-LOCK.",
       {"FIND customer [ unique where ] start FIND",
        "FIND order [ unique where lock noLock ] start FIND"}},
      {"FOR EACH order NO-LOCK, EACH orderline OF order EXCLUSIVE-LOCK:",
       {"FOR EACH order [ lock noLock ] start FOR",
        "EACH orderline [ where lock exclusive ] start FOR"}},
      {"DO PRESELECT EACH customer:", {"PRESELECT EACH customer [ ] start DO"}},
      {"REPEAT WHILE x:", {}},
      {"OPEN QUERY q FOR EACH customer, FIRST salesrep OF customer.",
       {"OPEN QUERY q FOR EACH customer [ ] start OPEN", "FIRST salesrep [ where ] start OPEN"}},
      {"IF CAN-FIND(FIRST customer WHERE customer.Name BEGINS 'A') THEN x = 1.",
       {"CAN-FIND customer [ canFind where ] start IF"}},
      {"IF CAN-FIND(customer WHERE customer.Name = 'A' NO-LOCK) THEN x = 1.",
       {"CAN-FIND customer [ canFind unique where lock noLock ] start IF"}},
      {"x = (FOR EACH customer).", {}},
      {"FIND customer WHERE ROWID(customer) = r.",
       {"FIND customer [ unique where rowid ] start FIND"}},
      {"FIND customer WHERE f(NO-LOCK) = 'EXCLUSIVE-LOCK'.",
       {"FIND customer [ unique where ] start FIND"}},
      {"FOR EACH customer WHERE x = 1 TABLE-SCAN:",
       {"FOR EACH customer [ where tableScan ] start FOR"}},
  };
  for (const Case& c : cases) EXPECT_EQ(PhrasesOf(c.Line), c.Want) << c.Line;
}

TEST(CodeTest, CutsStatementsAtTerminatorsFollowedBySpace) {
  // The colons after blk and c are followed by spaced tokens and the ones in obj:Method():Chain()
  // are not, so there are four statements with Colon true, true, false, false.
  Code code = Of({"blk: FOR EACH c:", "  DISPLAY cust.name obj:Method():Chain().", "END."});
  Statements st = Cut(code);
  ASSERT_EQ(st.Toks.size(), 4u);
  EXPECT_EQ(Text(st.Toks[0]), "blk");
  EXPECT_EQ(Text(st.Toks[1]), "FOR EACH c");
  EXPECT_EQ(Text(st.Toks[2]), "DISPLAY cust.name obj : Method ( ) : Chain ( )");
  EXPECT_EQ(Text(st.Toks[3]), "END");
  EXPECT_EQ(st.Colon, (std::vector<bool>{true, true, false, false}));
  // Comment tokens never reach Toks, so a comment-only code has no statements.
  EXPECT_TRUE(Cut(Of({"/* only a comment */", ""})).Toks.empty());
}

TEST(CodeTest, DropsDirectivesButKeepsBranches) {
  // The &IF condition, &ELSE, &ENDIF, both continued &SCOPED-DEFINE lines and the {inc.i} include
  // are all dropped, leaving three MESSAGE statements.
  Code code = Of({"&IF DEFINED(x) &THEN", "MESSAGE 1.", "&ELSE", "MESSAGE 2.", "&ENDIF",
                  "&SCOPED-DEFINE a b ~", "c d", "{inc.i} MESSAGE 3. /* note */"});
  Statements st = Cut(code);
  ASSERT_EQ(st.Toks.size(), 3u);
  EXPECT_EQ(Text(st.Toks[0]), "MESSAGE 1");
  EXPECT_EQ(Text(st.Toks[1]), "MESSAGE 2");
  EXPECT_EQ(Text(st.Toks[2]), "MESSAGE 3");
  ASSERT_EQ(code.Comments.size(), 1u);
  EXPECT_EQ(code.Listed(code.Comments[0]).Line, 8);
  EXPECT_EQ(code.Listed(Token{}).Line, 0);
}

TEST(CodeTest, BuffersAndTableParts) {
  Code code = Of({"DEFINE BUFFER bc FOR customer. DEFINE BUFFER bt FOR TEMP-TABLE ttOrder.",
                  "DEFINE PARAMETER BUFFER bp FOR sports.Order."});
  std::map<std::string, std::string> map;
  for (Toks t : Cut(code).Toks) Buffers(t, map);
  // Names are keyed lower-case and tables kept as written; TEMP-TABLE is skipped and the database
  // prefix is kept.
  EXPECT_EQ(map, (std::map<std::string, std::string>{
                     {"bc", "customer"}, {"bt", "ttOrder"}, {"bp", "sports.Order"}}));
  EXPECT_EQ(TablePart("sports.customer"), "customer");
  EXPECT_EQ(TablePart("customer"), "customer");
  // The scan runs from the right and a ":" wins over any ".", so "a:b.c" gives "b.c".
  EXPECT_EQ(TablePart("a:b.c"), "b.c");
}

}  // namespace
}  // namespace vexo::lint
