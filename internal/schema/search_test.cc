/*
 * Tests for Catalog::Search: each test writes schema files into a CatalogProject with testkit
 * helpers, builds a Catalog over them and checks the matches, scores, ordering, limits, kind
 * filters, miss explanations, text folding, concurrent use and handling of unreadable schemas.
 * Fixture holds the shared "sports" schema, and its Search wrapper turns a failed search into a
 * test failure. FindMatch picks one match out of a result by kind, table and name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "internal/schema/catalog.h"
#include "internal/schema/testkit.h"

namespace vexo::schema {
namespace {

using testkit::CatalogProject;
using testkit::Db;
using testkit::MakeIndex;
using testkit::MakeTable;
using testkit::RenderDf;

// Customer(CustNum, CreditLimit, Comments labelled "Remarque générale"), Order(OrderNum,
// CustNum), and the sequence NextCustNum.
std::string Sports() {
  // The index named CustNum gives "custnum" queries an index hit next to the field hits in
  // Customer and Order.
  Table customer = MakeTable("Customer", {"CustNum:integer", "CreditLimit:decimal", "Comments"},
                             {MakeIndex("CustNum", {"CustNum"}, true)});
  // The table label gives "client" a label match, and the accented field label checks that queries
  // match with accents removed and in any case.
  customer.Label = "Client";
  customer.Fields[2].Label = "Remarque générale";
  Table order = MakeTable("Order", {"OrderNum:integer", "CustNum:integer"});
  // This help text holds both "customer" and "credit", so "customer credit" has one place holding
  // every word, unlike CreditLimit, where the words are spread over name and table.
  order.Fields[0].Help = "the customer credit note";
  return RenderDf({customer, order}, {testkit::MakeSequence("NextCustNum")});
}

// Each test builds its own Fixture, so every test starts from a fresh catalog with one database,
// "sports".
struct Fixture {
  CatalogProject P;
  Catalog C;
  Fixture() {
    P.Write("sports.df", Sports());
    C = P.Make({Db("sports", "sports.df")});
  }
  // Passes "" as the database so every database is searched; empty kinds and a limit of 0 take the
  // Catalog defaults. On error it records a failure and returns an empty SearchResult, so later
  // checks fail instead of dereferencing a bad result.
  SearchResult Search(const std::string& q, std::vector<std::string> kinds = {},
                      int64_t limit = 0) {
    auto r = C.Search(q, "", kinds, limit);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : SearchResult{};
  }
};

// The pointer refers into r.Matches and is valid only while r lives; nullptr means no such match.
const SearchMatch* FindMatch(const SearchResult& r, const std::string& kind,
                             const std::string& table, const std::string& name) {
  for (const auto& m : r.Matches) {
    if (m.Kind == kind && m.Table == table && m.Name == name) return &m;
  }
  return nullptr;
}

TEST(SearchTest, ScoresWholeMatchesByPlaceAndNameForm) {
  Fixture f;
  struct Case {
    std::string Query, Kind, Table, Name, Matched, Text;
    int64_t Score;
  } cases[] = {
      {"custnum", "field", "Customer", "CustNum", "name", "", 95},
      {"cust", "field", "Customer", "CustNum", "name", "", 75},
      {"num", "field", "Customer", "CustNum", "name", "", 55},
      {"customer", "table", "", "Customer", "name", "", 100},
      {"CLIENT", "table", "", "Customer", "label", "Client", 40},
      {"remarque generale", "field", "Customer", "Comments", "label", "Remarque générale", 35},
      {"GÉNÉRALE", "field", "Customer", "Comments", "label", "Remarque générale", 35},
      {"nextcust", "sequence", "", "NextCustNum", "name", "", 30},
      {"customer credit", "field", "Customer", "CreditLimit", "name+table", "", 3},
  };
  // Each case runs its own search, and the query is added to every failure message to show which
  // case broke.
  for (const auto& k : cases) {
    SearchResult r = f.Search(k.Query);
    const SearchMatch* m = FindMatch(r, k.Kind, k.Table, k.Name);
    ASSERT_NE(m, nullptr) << k.Query;
    EXPECT_EQ(m->Matched, k.Matched) << k.Query;
    EXPECT_EQ(m->Text, k.Text) << k.Query;
    EXPECT_EQ(m->Score, k.Score) << k.Query;
  }
  // The help text holds both words: a whole match, ranked far above the spread one.
  SearchResult both = f.Search("customer credit");
  ASSERT_FALSE(both.Matches.empty());
  EXPECT_EQ(both.Matches[0].Name, "OrderNum");
  EXPECT_EQ(both.Matches[0].Matched, "help");
  EXPECT_EQ(both.Matches[0].Score, 15);
}

// "sales" is found only in the table name and "quarter" only in the table label, so the table
// matches. Field Amount has only its table name and never holds both words, so exactly one match
// comes back.
TEST(SearchTest, ContextPlacesAloneNeverMatchAField) {
  CatalogProject p;
  Table t = MakeTable("Sales", {"Amount:decimal"});
  t.Label = "Quarter figures";
  p.Write("s.df", RenderDf({t}, {}));
  Catalog c = p.Make({Db("s", "s.df")});
  auto r = c.Search("sales quarter", "", {}, 0);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->Matches.size(), 1u);
  EXPECT_EQ(r->Matches[0].Kind, "table");
  EXPECT_EQ(r->Matches[0].Matched, "name+label");
  EXPECT_EQ(r->Matches[0].Text, "Quarter figures");
  EXPECT_EQ(r->Matches[0].Score, 4);
}

// Databases are listed b before a, yet the expected order puts a first among equal scores. Ties
// are therefore sorted by database name, then table, then name, while Searched keeps the order the
// databases were given.
TEST(SearchTest, OrdersEqualScoresByDatabaseTableAndNameAndCutsAtTheLimit) {
  CatalogProject p;
  std::vector<Table> tables;
  for (const char* name : {"Zeta", "Alpha"}) {
    tables.push_back(MakeTable(name, {"code", "codex", "acode"}));
  }
  p.Write("b.df", RenderDf(tables, {}));
  p.Write("a.df", RenderDf({MakeTable("Code", {"code"})}, {}));
  Catalog c = p.Make({Db("b", "b.df"), Db("a", "a.df")});
  auto r = c.Search("code", "", {}, 0);
  ASSERT_TRUE(r.ok());
  std::vector<std::string> order;
  for (const auto& m : r->Matches) {
    order.push_back(m.Database + "." + m.Table + "." + m.Name + "=" + std::to_string(m.Score));
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"a..Code=100", "a.Code.code=95", "b.Alpha.code=95",
                                      "b.Zeta.code=95", "b.Alpha.codex=75", "b.Zeta.codex=75",
                                      "b.Alpha.acode=55", "b.Zeta.acode=55"}));
  EXPECT_EQ(r->Searched, (std::vector<std::string>{"b", "a"}));

  // A limit of 1 cuts Matches to one entry, but Total still counts all 8 hits.
  auto one = c.Search("code", "", {}, 1);
  EXPECT_EQ(one->Matches.size(), 1u);
  EXPECT_EQ(one->Total, 8);
}

// 120 tables with 5 "item" fields each make 600 field hits, and no table name contains "item". A
// limit of 0 returns 50, a limit of 1000 is cut to 500, and Total stays 600.
TEST(SearchTest, LimitsDefaultToFiftyAndStopAtFiveHundred) {
  CatalogProject p;
  std::vector<Table> tables;
  for (int i = 0; i < 120; ++i) {
    std::vector<std::string> fields;
    for (int j = 0; j < 5; ++j) fields.push_back("item" + std::to_string(j));
    tables.push_back(MakeTable("T" + std::to_string(i), fields));
  }
  p.Write("s.df", RenderDf(tables, {}));
  Catalog c = p.Make({Db("s", "s.df")});
  EXPECT_EQ(c.Search("item", "", {}, 0)->Matches.size(), 50u);
  auto most = c.Search("item", "", {}, 1000);
  EXPECT_EQ(most->Matches.size(), 500u);
  EXPECT_EQ(most->Total, 600);
}

TEST(SearchTest, KindsSelectWhatIsSearched) {
  Fixture f;
  // Kinds are compared without regard to case. "custnum" names a field in both Customer and Order,
  // so there are two field hits.
  SearchResult fields = f.Search("custnum", {"Field"});
  ASSERT_EQ(fields.Matches.size(), 2u);
  for (const auto& m : fields.Matches) EXPECT_EQ(m.Kind, "field");
  SearchResult indexes = f.Search("custnum", {"INDEX", "sequence"});
  ASSERT_EQ(indexes.Matches.size(), 2u);
  EXPECT_EQ(indexes.Matches[0].Kind, "index");  // 50 beats the sequence's 10

  // A kind that names nothing searches nothing, but the word is still reported, with 0 matches.
  SearchResult column = f.Search("custnum", {"column"});
  EXPECT_TRUE(column.Matches.empty());
  ASSERT_EQ(column.Words.size(), 1u);
  EXPECT_EQ(column.Words[0].Matches, 0);
}

TEST(SearchTest, ExplainsAMissWordByWord) {
  Fixture f;
  // One letter too many matches nothing, and the word's first suggestion is the real field name.
  SearchResult r = f.Search("custnumm");
  EXPECT_EQ(r.Total, 0);
  // An empty result still encodes "matches" as an empty JSON array.
  EXPECT_EQ(base::json::Encode(r)["matches"], base::json::Value::array());
  ASSERT_EQ(r.Words.size(), 1u);
  EXPECT_EQ(r.Words[0].Word, "custnumm");
  EXPECT_EQ(r.Words[0].DidYouMean[0], "custnum");
  EXPECT_EQ(r.Note,
            "Nothing in sports contains every word of the query. \"custnumm\" matches nothing, not "
            "even alone: see 'didYouMean' in 'words'.");

  // Words with no close names aren't sent to look for them.
  SearchResult two = f.Search("zzyzx qqwert");
  EXPECT_TRUE(two.Words[0].DidYouMean.empty() && two.Words[1].DidYouMean.empty());
  EXPECT_EQ(two.Note,
            "Nothing in sports contains every word of the query. \"zzyzx\", \"qqwert\" match "
            "nothing, not even alone.");

  // Each word matches one item on its own but no item holds both, so the note gives a count per
  // word and advises fewer words.
  SearchResult alone = f.Search("ordernum client");
  EXPECT_EQ(alone.Note,
            "Nothing in sports contains every word of the query. Alone: \"ordernum\" (1 alone), "
            "\"client\" (1 alone); search with fewer words.");
  SearchResult single = f.Search("zzyzx");
  // A single-word query never gets the "Alone:" part of the note.
  EXPECT_EQ(single.Note.find("Alone:"), std::string::npos);
}

// Texts in mixed case, with accents or punctuation, and repeated over tables match and suggest
// as their folded forms do; a match spread over two places of one weight names them in the order
// the words chose them.
TEST(SearchTest, MixedTextsMatchAndSuggestAsFolded) {
  CatalogProject p;
  std::vector<Table> tables;
  for (const char* name : {"Order-Line", "Invoice-Line"}) {
    Table t = MakeTable(name, {"Cust-Num:integer", "Notes"});
    t.Fields[1].Label = "Écrit À la MAIN";
    t.Fields[1].Help = "Alpha NOTES";
    t.Fields[1].Description = "Beta notes";
    tables.push_back(t);
  }
  p.Write("s.df", RenderDf(tables, {}));
  Catalog c = p.Make({Db("s", "s.df")});

  // "beta" is found only in the description and "alpha" only in the help. Matched and Text list
  // the places in the order of the query's words, with texts joined by " | ". Invoice-Line comes
  // first because equal scores are sorted by table name.
  auto spread = c.Search("beta alpha", "", {}, 0);
  ASSERT_TRUE(spread.ok());
  ASSERT_EQ(spread->Matches.size(), 2u);
  EXPECT_EQ(spread->Matches[0].Table, "Invoice-Line");
  EXPECT_EQ(spread->Matches[0].Matched, "description+help");
  EXPECT_EQ(spread->Matches[0].Text, "Beta notes | Alpha NOTES");
  EXPECT_EQ(spread->Matches[0].Score, 1);

  // Query case and accents are folded away, so all four words match the label "Écrit À la MAIN".
  // Order-Line is second by table name.
  auto accents = c.Search("ECRIT a la main", "", {"field"}, 0);
  ASSERT_TRUE(accents.ok());
  ASSERT_EQ(accents->Matches.size(), 2u);
  EXPECT_EQ(accents->Matches[1].Table, "Order-Line");
  EXPECT_EQ(accents->Matches[1].Matched, "label");
  EXPECT_EQ(accents->Matches[1].Text, "Écrit À la MAIN");
  EXPECT_EQ(accents->Matches[1].Score, 35);

  // A hyphenated query matches the whole hyphenated field name and gets the full-name score.
  auto names = c.Search("CUST-NUM", "", {}, 0);
  ASSERT_TRUE(names.ok());
  ASSERT_EQ(names->Matches.size(), 2u);
  EXPECT_EQ(names->Matches[0].Score, 95);

  struct Miss {
    std::string Word;
    std::vector<std::string> Close;
  } misses[] = {{"cust-nim", {"cust-num", "cust"}},
                {"ordr", {"order"}},
                {"ecrti", {"écrit"}},
                {"invoice-lines", {"invoice-line", "invoice"}}};
  // Suggestions are returned in folded lower case, and hyphenated names also offer their parts, as
  // "cust" does from "cust-num".
  for (const Miss& m : misses) {
    auto r = c.Search(m.Word, "", {}, 0);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->Words.size(), 1u);
    EXPECT_EQ(r->Words[0].DidYouMean, m.Close) << m.Word;
  }
}

// The vocabulary holds the words of the items searched, whatever other kinds hold the same
// text first: a table label that is also an earlier table's field label is proposed when only
// tables are searched.
TEST(SearchTest, VocabularyFollowsTheKindsSearched) {
  CatalogProject p;
  Table first = MakeTable("Alpha", {"Code"});
  first.Fields[0].Label = "Warehouse stock";
  Table second = MakeTable("Beta", {"Qty"});
  second.Label = "Warehouse stock";
  p.Write("s.df", RenderDf({first, second}, {}));
  Catalog c = p.Make({Db("s", "s.df")});
  // Run once with tables only and once with every kind; both must suggest "warehouse" from Beta's
  // table label.
  for (const std::vector<std::string>& kinds :
       {std::vector<std::string>{"table"}, std::vector<std::string>{}}) {
    auto r = c.Search("wharehouse", "", kinds, 0);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->Words.size(), 1u);
    const auto& close = r->Words[0].DidYouMean;
    EXPECT_NE(std::find(close.begin(), close.end(), "warehouse"), close.end()) << kinds.size();
  }
}

// A schema's first searches, run at once from several threads, share its parse and the layout of
// its texts and answer alike.
TEST(SearchTest, ConcurrentFirstSearchesAgree) {
  CatalogProject p;
  p.Write("sports.df", Sports());
  Catalog c = p.Make({Db("sports", "sports.df")});
  // Eight threads alternate a matching query and a misspelled one, so the match path and the
  // suggestion path both run during the first, concurrent searches.
  std::vector<std::string> answers(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < answers.size(); ++i) {
    // Each thread writes only its own slot i, and every thread is joined before the answers are
    // read.
    threads.emplace_back([&c, &answers, i] {
      auto r = c.Search(i % 2 == 0 ? "cust" : "custnumm", "", {}, 0);
      answers[i] = r.ok() ? testkit::Json(*r) : r.error().message();
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < answers.size(); ++i) {
    // The same query repeated on one thread must give the same JSON as the concurrent answer.
    auto again = c.Search(i % 2 == 0 ? "cust" : "custnumm", "", {}, 0);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(answers[i], testkit::Json(*again)) << i;
  }
}

TEST(SearchTest, UnreadableSchemasAreProblemsUnlessNamed) {
  CatalogProject p;
  p.Write("good.df", Sports());
  p.Write("bad.df", "ADD FIELD \"x\" TO \"T\" AS character\n");
  Catalog c = p.Make({Db("good", "good.df"), Db("bad", "bad.df")});
  // Searching every database skips the unreadable one: it is left out of Searched, reported in
  // Problems with its file and line, and the search still succeeds.
  auto r = c.Search("customer", "", {}, 0);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Searched, std::vector<std::string>{"good"});
  ASSERT_EQ(r->Problems.size(), 1u);
  EXPECT_NE(r->Problems[0].find("bad.df: line 1"), std::string::npos);
  // Naming the bad database, in any case, turns its parse failure into an error for the whole
  // search.
  auto named = c.Search("customer", "BAD", {}, 0);
  ASSERT_FALSE(named.ok());
  EXPECT_NE(named.error().message().find("unexpected ADD FIELD"), std::string::npos);

  // A blank query with a database name that matches nothing still succeeds and encodes to an empty
  // result.
  auto blanks = c.Search("   ", "no-such-db", {}, 0);
  ASSERT_TRUE(blanks.ok());
  EXPECT_EQ(base::json::Encode(*blanks).dump(), R"({"total":0,"matches":[],"searched":[]})");
  // A catalog with no databases searches without error.
  EXPECT_TRUE(p.Make({}).Search("x", "", {}, 0).ok());
}

}  // namespace
}  // namespace vexo::schema
