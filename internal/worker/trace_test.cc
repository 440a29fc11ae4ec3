/*
 * Tests ParseTrace, QueryWarnings and ReadTrace on client logs built in memory from the line
 * helpers below. The query tests check how plans and statistics of one statement merge and which
 * warnings follow. The call tests check how call and return lines build the depth-first tree and
 * where its depth and size caps cut it. The error tests check the cap on error lines, and the last
 * test checks the notes ReadTrace gives for logs it can't use.
 */
#include "internal/worker/trace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "internal/worker/testkit.h"

namespace vexo::worker {
namespace {

// A client log line of the given entry type.
std::string L(const std::string& type, const std::string& message) {
  // Every line gets the same time stamp, process, thread, level 3 and component 4GL, then the type
  // padded with blanks. Each line ends in a blank and a CRLF, so the exact messages expected below
  // hold only if the reader trims both.
  return "[24/01/02@10:00:00.000+0000] P-000042 T-000042 3 4GL " + type + "        " + message +
         " \r\n";
}

// Names resolve to themselves; only src/q.p and src/a.p exist.
std::pair<std::string, bool> Source(const std::string& name) {
  // Every name resolves to itself; only these two count as found.
  return {name, name == "src/q.p" || name == "src/a.p"};
}

// A failed parse is reported here and yields an empty trace, so the caller's checks fail instead
// of dereferencing an error.
RunTrace Parse(const std::string& log) {
  std::istringstream in(log);
  auto t = ParseTrace(in, Source, "vexo_run");
  EXPECT_TRUE(t.ok()) << t.error().message();
  return t.ok() ? *t : RunTrace{};
}

TEST(TraceTest, QueriesMergeTheirExecutionsAndCountReads) {
  std::string log =
      L("QRYINFO", "Query Plan: src/q.p line 3") + L("QRYINFO", "QueryId: 0x1") +
      L("QRYINFO", "Type: FOR Statement") + L("QRYINFO", "Client Sort: N") +
      L("QRYINFO", "Table: sports.Customer") + L("QRYINFO", "Indexes: WHOLE-INDEX,CustNum") +
      L("QRYINFO", "Table: sports.Order") + L("QRYINFO", "Indexes: OrderNum") +
      L("QRYINFO", "Query Plan: proc1 src/q.p line 9") + L("QRYINFO", "QueryId: 0x3") +
      L("QRYINFO", "Type: Dynamic Query") + L("QRYINFO", "Query Name: qCust") +
      L("QRYINFO", "PREPARE-STRING:   FOR EACH Customer BY Name  ") +
      L("QRYINFO", "Client Sort: Y") + L("QRYINFO", "Table: sports.Customer") +
      L("QRYINFO", "Indexes: CustNum") + L("QRYINFO", "Query Statistics: src/q.p line 3") +
      L("QRYINFO", "QueryId: 0x1") + L("QRYINFO", "DB Blocks accessed:") +
      L("QRYINFO", "  Table: sports.Customer : 77") + L("QRYINFO", "DB Reads:") +
      L("QRYINFO", "  Table: sports.Customer : 1001") +
      L("QRYINFO", "  Index: Customer.CustNum : 900") + L("QRYINFO", "  Table: sports.Order : 5") +
      L("QRYINFO", "sports.Customer Table:") + L("QRYINFO", "  4GL Records: 100") +
      L("QRYINFO", "  Records from server: 100") + L("QRYINFO", "  Failed: 0") +
      L("QRYINFO", "sports.Order Table:") + L("QRYINFO", "  4GL Records: 5") +
      // The statement runs twice more; the second plan lists its tables again, and
      // Customer's new index goes to Customer.
      L("QRYINFO", "Query Plan: src/q.p line 3") + L("QRYINFO", "QueryId: 0x2") +
      L("QRYINFO", "Table: sports.Customer") + L("QRYINFO", "Indexes: Name") +
      L("QRYINFO", "Table: sports.Order") + L("QRYINFO", "Indexes: OrderNum") +
      L("QRYINFO", "Query Plan: src/q.p line 3") + L("QRYINFO", "Query Plan: somewhere odd") +
      L("QRYINFO", "Type: FOR Statement") + L("4GLTRACE", "not a call") + "garbage line\n";
  RunTrace t = Parse(log);
  ASSERT_EQ(t.Queries.size(), 3u);
  const TracedQuery& q = t.Queries[0];
  EXPECT_EQ(q.File, "src/q.p");
  EXPECT_EQ(q.Line, 3);
  EXPECT_EQ(q.Block, "");
  EXPECT_EQ(q.Executions, 3);
  ASSERT_EQ(q.Tables.size(), 2u);
  EXPECT_EQ(q.Tables[0].Table, "sports.Customer");
  // WHOLE-INDEX sets WholeIndex rather than joining the list, and Name from the second plan is
  // appended after CustNum.
  EXPECT_EQ(q.Tables[0].Indexes, (std::vector<std::string>{"CustNum", "Name"}));
  EXPECT_TRUE(q.Tables[0].WholeIndex);
  EXPECT_EQ(q.Tables[0].RecordsRead, 1001);  // the blocks section is not reads
  EXPECT_EQ(q.Tables[0].IndexReads, 900);
  EXPECT_EQ(q.Tables[0].RecordsGot, 100);
  EXPECT_EQ(q.Tables[0].FromServer, 100);
  EXPECT_EQ(q.Tables[1].Indexes, (std::vector<std::string>{"OrderNum"}));
  EXPECT_EQ(q.Tables[1].RecordsRead, 5);
  EXPECT_EQ(q.Tables[1].RecordsGot, 5);
  // 1001 reads against 100 got is more than ten times, so the read warning follows the WHOLE-INDEX
  // one.
  EXPECT_EQ(q.Warnings,
            (std::vector<std::string>{
                "sports.Customer: WHOLE-INDEX, no part of the WHERE brackets an index: all of "
                "CustNum, Name is read",
                "sports.Customer: 1001 records read for 100 got: index CustNum, Name doesn't "
                "select on the WHERE (or the OF) of this table"}));

  const TracedQuery& dynamic = t.Queries[1];
  // The word before the file in the plan header becomes the block.
  EXPECT_EQ(dynamic.Block, "proc1");
  EXPECT_EQ(dynamic.File, "src/q.p");
  EXPECT_EQ(dynamic.Line, 9);
  EXPECT_EQ(dynamic.Name, "qCust");
  EXPECT_EQ(dynamic.PrepareString, "FOR EACH Customer BY Name");
  EXPECT_TRUE(dynamic.ClientSort);
  EXPECT_EQ(dynamic.Warnings.back(),
            "sorted by the client: no index gives the BY order, every record is fetched before "
            "the first is returned");
  EXPECT_EQ(t.Queries[2].File, "somewhere odd");
  EXPECT_EQ(t.Queries[2].Line, 0);
  EXPECT_EQ(t.Note, "");
}

// Both plans log UNAVAILABLE reads, so both count 0 reads and the queries stay in the order they
// ran.
TEST(TraceTest, UnavailableReadsKeepTheOrderTheQueriesRanIn) {
  std::string log;
  for (const char* line : {"3", "4"}) {
    log += L("QRYINFO", std::string("Query Plan: src/q.p line ") + line) +
           L("QRYINFO", std::string("QueryId: ") + line) + L("QRYINFO", "Table: sports.Item") +
           L("QRYINFO", "Query Statistics: x") + L("QRYINFO", std::string("QueryId: ") + line) +
           L("QRYINFO", "DB Reads:") + L("QRYINFO", "  Table: sports.Item : UNAVAILABLE") +
           L("QRYINFO", "  Index: Item.ItemNum : UNAVAILABLE");
  }
  RunTrace t = Parse(log);
  ASSERT_EQ(t.Queries.size(), 2u);
  EXPECT_EQ(t.Queries[0].Line, 3);
  EXPECT_EQ(t.Queries[0].Tables[0].RecordsRead, 0);
  // rfind with position 0 checks that the note starts with this text.
  EXPECT_EQ(t.Note.rfind("this OpenEdge release doesn't log the records each query reads", 0), 0u);
}

// The cases show that a warning needs more than ten times the got count and at least 1000 reads:
// 1000 for 100 and 999 for 0 stay quiet. With Got at 0, got is FromServer minus Failed: 300 - 250
// = 50, and 1000 exceeds 500.
TEST(TraceTest, ReadWarningsCompareReadsWithTenTimesWhatWasGot) {
  struct Case {
    int64_t Read, Got, FromServer, Failed;
    std::string Want;  // empty: no warning
  } cases[] = {
      {1000, 100, 0, 0, ""},
      {1001, 100, 0, 0, "t: 1001 records read for 100 got"},
      {999, 0, 0, 0, ""},
      {1000, 0, 0, 0, "t: 1000 records read for 0 got"},
      {1000, 0, 300, 250, "t: 1000 records read for 50 got"},
  };
  for (const auto& c : cases) {
    TracedQuery q;
    // The fields in declaration order: table, indexes, whole index, read, index reads, got, from
    // server, failed.
    q.Tables.push_back({"t", {"ix"}, false, c.Read, 0, c.Got, c.FromServer, c.Failed});
    auto w = QueryWarnings(q);
    if (c.Want.empty()) {
      EXPECT_TRUE(w.empty()) << c.Read << " " << c.Got;
    } else {
      ASSERT_EQ(w.size(), 1u) << c.Read;
      EXPECT_EQ(w[0].rfind(c.Want + ": index ix doesn't select", 0), 0u) << w[0];
    }
  }
}

std::string CallLine(const std::string& call, const std::string& routine, const std::string& file,
                     int line) {
  return L("4GLTRACE", call + " [" + routine + " - " + file + " @ " + std::to_string(line) + "]");
}
std::string ReturnLine(const std::string& routine, const std::string& file) {
  return L("4GLTRACE", "Return from " + routine + " [" + file + "]");
}

// The first call comes from the run program's file, so it becomes the root with no From. The
// quoted argument is dropped, so both runs of sub merge into one node with count 2. The
// constructor's return names the Main Block of app/Thing.cls, which closes New app.Thing, so
// Invoke Go is back at depth 1.
TEST(TraceTest, CallsFormATreeWithCountsAndConstructorReturns) {
  std::string log =
      CallLine("Run src/a.p", "Main Block", "/cache/vexo-oe12.8.pl<<vexo_run.r>>", 57) +
      CallLine("Run sub \"it's \"\"quoted\"\"\"", "Main Block", "src/a.p", 3) +
      ReturnLine("sub", "src/a.p") + CallLine("Run sub", "Main Block", "src/a.p", 3) +
      ReturnLine("sub", "src/a.p") + CallLine("New app.Thing", "Main Block", "src/a.p", 4) +
      CallLine("Run helper.p", "Thing", "app/Thing.cls", 9) + ReturnLine("Main Block", "helper.p") +
      ReturnLine("Main Block", "app/Thing.cls") +
      CallLine("Invoke Go", "Main Block", "src/a.p", 5) + ReturnLine("Go", "app/Thing.cls") +
      ReturnLine("Main Block", "src/a.p") + L("--", "(Procedure: 'src/a.p' Line:7) ** Oops (123)");
  RunTrace t = Parse(log);
  struct Want {
    int64_t Depth;
    std::string Call, From;
    int64_t Count;
  } want[] = {
      {0, "Run src/a.p", "", 1},
      {1, "Run sub", "src/a.p:3", 2},
      {1, "New app.Thing", "src/a.p:4", 1},
      {2, "Run helper.p", "app/Thing.cls:9 (Thing)", 1},
      {1, "Invoke Go", "src/a.p:5", 1},
  };
  ASSERT_EQ(t.Calls.size(), std::size(want)) << base::json::Dump(base::json::Encode(t));
  for (size_t i = 0; i < t.Calls.size(); ++i) {
    EXPECT_EQ(t.Calls[i].Depth, want[i].Depth) << i;
    EXPECT_EQ(t.Calls[i].Call, want[i].Call) << i;
    EXPECT_EQ(t.Calls[i].From, want[i].From) << i;
    EXPECT_EQ(t.Calls[i].Count, want[i].Count) << i;
  }
  ASSERT_EQ(t.Errors.size(), 1u);
  EXPECT_EQ(t.Errors[0].File, "src/a.p");
  EXPECT_EQ(t.Errors[0].Line, 7);
  // The "** " before the message is stripped.
  EXPECT_EQ(t.Errors[0].Message, "Oops (123)");
  EXPECT_FALSE(t.Truncated);
}

// Twenty nested calls under the root pass the 15-level cap: depths 0 to 14 are kept, p15 to p20
// are dropped and Truncated is set. The returns still unwind, so the later call lands at depth 1.
TEST(TraceTest, DeepAndWideCallTreesAreCut) {
  std::string deep = CallLine("Run src/a.p", "Main Block", "vexo_run.r", 1);
  for (int k = 1; k <= 20; ++k) {
    std::string caller = k == 1 ? "Main Block" : "p" + std::to_string(k - 1);
    deep += CallLine("Run p" + std::to_string(k), caller, "src/a.p", k);
  }
  for (int k = 20; k >= 1; --k) deep += ReturnLine("p" + std::to_string(k), "src/a.p");
  deep += CallLine("Run after", "Main Block", "src/a.p", 30);
  RunTrace t = Parse(deep);
  EXPECT_TRUE(t.Truncated);
  ASSERT_EQ(t.Calls.size(), 16u);  // a.p, p1 to p14, and the call after the returns
  EXPECT_EQ(t.Calls[14].Call, "Run p14");
  EXPECT_EQ(t.Calls[14].Depth, 14);
  EXPECT_EQ(t.Calls[15].Call, "Run after");
  EXPECT_EQ(t.Calls[15].Depth, 1);

  // The root plus 300 calls make 301 nodes, so the 300-node cap keeps the root and p1 to p299. The
  // final Run p1 merges into its node rather than adding one.
  std::string wide = CallLine("Run src/a.p", "Main Block", "vexo_run.r", 1);
  for (int k = 1; k <= 300; ++k) {
    wide += CallLine("Run p" + std::to_string(k), "Main Block", "src/a.p", k) +
            ReturnLine("p" + std::to_string(k), "src/a.p");
  }
  wide += CallLine("Run p1", "Main Block", "src/a.p", 1);
  t = Parse(wide);
  EXPECT_TRUE(t.Truncated);
  ASSERT_EQ(t.Calls.size(), 300u);
  EXPECT_EQ(t.Calls[1].Count, 2);  // a recorded call still counts
  EXPECT_EQ(t.Calls.back().Call, "Run p299");
}

// Of 25 error lines only 20 are kept, and the cap on errors leaves Truncated false.
TEST(TraceTest, ErrorsStopAtTwentyWithoutMarkingTheTrace) {
  std::string log;
  for (int i = 0; i < 25; ++i) log += L("--", "(Procedure: 'x.p' Line:1) ** E (1)");
  RunTrace t = Parse(log);
  EXPECT_EQ(t.Errors.size(), 20u);
  EXPECT_FALSE(t.Truncated);
}

// A missing file, a line over the 4 MiB limit and a log whose only line is no error each yield
// their own note.
TEST(TraceTest, TheNotesOfALogThatCantBeRead) {
  testkit::TempDir dir;
  // 5 << 20 is 5 MiB of message, one line over the limit.
  std::ofstream(dir / "long.log") << L("--", std::string(5 << 20, 'x'));
  std::ofstream(dir / "empty.log") << L("--", "Logging level set to = 3");
  struct Case {
    std::string File, Note;
  } cases[] = {
      {"missing.log",
       "no trace: the session didn't write its log (it may have died before the run)"},
      {"long.log", "the trace couldn't be read: a line of the log is longer than 4 MiB"},
      {"empty.log",
       "nothing traced: FIND statements and CAN-FIND aren't logged as queries, only FOR EACH and "
       "QUERY"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadTrace(dir / c.File, Source).Note, c.Note) << c.File;
}

}  // namespace
}  // namespace vexo::worker
