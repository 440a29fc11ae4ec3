#include "internal/lint/code.h"

#include <gtest/gtest.h>

namespace vexo::lint {
namespace {

Code Of(const std::vector<std::string>& lines) {
  std::vector<worker::ListedLine> listed;
  for (size_t i = 0; i < lines.size(); ++i) listed.push_back({"p.p", static_cast<int64_t>(i + 1), lines[i]});
  return NewCode(std::move(listed));
}

std::string Text(Toks t) {
  std::string out;
  for (const auto& tok : t) out += (out.empty() ? "" : " ") + tok.text;
  return out;
}

// Phrases of the only statement of a one-line code, as "what buf flags".
std::vector<std::string> PhrasesOf(const std::string& line) {
  static Code code;  // the phrases point into it
  code = Of({line});
  Statements st = Cut(code);
  std::vector<std::string> out;
  for (Toks t : st.toks) {
    for (const Phrase& p : Phrases(t)) {
      std::string s = p.what + " " + p.buf->text + " [";
      if (p.canFind) s += " canFind";
      if (p.unique) s += " unique";
      if (p.where) s += " where";
      if (p.lock) s += " lock";
      if (p.exclusive) s += " exclusive";
      if (p.noLock) s += " noLock";
      if (p.noError) s += " noError";
      if (p.tableScan) s += " tableScan";
      if (p.rowid) s += " rowid";
      out.push_back(s + " ] start " + p.start->text);
    }
  }
  return out;
}

TEST(CodeTest, FindsRecordPhrasesWithTheirOptions) {
  using V = std::vector<std::string>;
  struct Case {
    std::string line;
    V want;
  };
  const Case cases[] = {
      {"FIND customer WHERE customer.CustNum = 1 NO-ERROR.",
       {"FIND customer [ unique where noError ] start FIND"}},
      {"FIND FIRST customer NO-LOCK.", {"FIND FIRST customer [ lock noLock ] start FIND"}},
      {"IF x THEN FIND customer WHERE a = 1 ELSE FIND order WHERE b = 2 NO-LOCK.",
       {"FIND customer [ unique where ] start FIND", "FIND order [ unique where lock noLock ] start FIND"}},
      {"FOR EACH order NO-LOCK, EACH orderline OF order EXCLUSIVE-LOCK:",
       {"FOR EACH order [ lock noLock ] start FOR", "EACH orderline [ where lock exclusive ] start FOR"}},
      {"DO PRESELECT EACH customer:", {"PRESELECT EACH customer [ ] start DO"}},
      {"REPEAT WHILE x:", {}},
      {"OPEN QUERY q FOR EACH customer, FIRST salesrep OF customer.",
       {"OPEN QUERY q FOR EACH customer [ ] start OPEN", "FIRST salesrep [ where ] start OPEN"}},
      {"IF CAN-FIND(FIRST customer WHERE customer.Name BEGINS 'A') THEN x = 1.",
       {"CAN-FIND customer [ canFind where ] start IF"}},
      {"IF CAN-FIND(customer WHERE customer.Name = 'A' NO-LOCK) THEN x = 1.",
       {"CAN-FIND customer [ canFind unique where lock noLock ] start IF"}},
      {"x = (FOR EACH customer).", {}},
      {"FIND customer WHERE ROWID(customer) = r.", {"FIND customer [ unique where rowid ] start FIND"}},
      {"FIND customer WHERE f(NO-LOCK) = 'EXCLUSIVE-LOCK'.", {"FIND customer [ unique where ] start FIND"}},
      {"FOR EACH customer WHERE x = 1 TABLE-SCAN:", {"FOR EACH customer [ where tableScan ] start FOR"}},
  };
  for (const Case& c : cases) EXPECT_EQ(PhrasesOf(c.line), c.want) << c.line;
}

TEST(CodeTest, CutsStatementsAtTerminatorsFollowedBySpace) {
  Code code = Of({"blk: FOR EACH c:", "  DISPLAY cust.name obj:Method():Chain().", "END."});
  Statements st = Cut(code);
  ASSERT_EQ(st.toks.size(), 4u);
  EXPECT_EQ(Text(st.toks[0]), "blk");
  EXPECT_EQ(Text(st.toks[1]), "FOR EACH c");
  EXPECT_EQ(Text(st.toks[2]), "DISPLAY cust.name obj : Method ( ) : Chain ( )");
  EXPECT_EQ(Text(st.toks[3]), "END");
  EXPECT_EQ(st.colon, (std::vector<bool>{true, true, false, false}));
  EXPECT_TRUE(Cut(Of({"/* only a comment */", ""})).toks.empty());
}

TEST(CodeTest, DropsDirectivesButKeepsBranches) {
  Code code = Of({"&IF DEFINED(x) &THEN", "MESSAGE 1.", "&ELSE", "MESSAGE 2.", "&ENDIF",
                  "&SCOPED-DEFINE a b ~", "c d", "{inc.i} MESSAGE 3. /* note */"});
  Statements st = Cut(code);
  ASSERT_EQ(st.toks.size(), 3u);
  EXPECT_EQ(Text(st.toks[0]), "MESSAGE 1");
  EXPECT_EQ(Text(st.toks[1]), "MESSAGE 2");
  EXPECT_EQ(Text(st.toks[2]), "MESSAGE 3");
  ASSERT_EQ(code.comments.size(), 1u);
  EXPECT_EQ(code.Listed(code.comments[0]).Line, 8);
  EXPECT_EQ(code.Listed(Token{}).Line, 0);
}

TEST(CodeTest, BuffersAndTableParts) {
  Code code = Of({"DEFINE BUFFER bc FOR customer. DEFINE BUFFER bt FOR TEMP-TABLE ttOrder.",
                  "DEFINE PARAMETER BUFFER bp FOR sports.Order."});
  std::map<std::string, std::string> map;
  for (Toks t : Cut(code).toks) Buffers(t, map);
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"bc", "customer"}, {"bt", "ttOrder"}, {"bp", "sports.Order"}}));
  EXPECT_EQ(TablePart("sports.customer"), "customer");
  EXPECT_EQ(TablePart("customer"), "customer");
  EXPECT_EQ(TablePart("a:b.c"), "b.c");
  EXPECT_EQ(Key("Src\\A.P"), "src/a.p");
}

}  // namespace
}  // namespace vexo::lint
