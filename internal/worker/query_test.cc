#include "internal/worker/query.h"

#include <gtest/gtest.h>

#include "internal/worker/testkit.h"

namespace vexo::worker {
namespace {

using base::json::Value;
using namespace std::chrono_literals;

// Customer has a unique primary index on CustNum, which gives the main query an index to report.
// Order carries CustNum, so a companion check can look up a customer's orders.
constexpr const char* kQuerySchema =
    "ADD TABLE \"Customer\"\n\n"
    "ADD FIELD \"CustNum\" OF \"Customer\" AS integer\n  ORDER 10\n\n"
    "ADD FIELD \"Name\" OF \"Customer\" AS character\n  ORDER 20\n\n"
    "ADD INDEX \"CustNum\" ON \"Customer\"\n  UNIQUE\n  PRIMARY\n  INDEX-FIELD \"CustNum\" "
    "ASCENDING\n\n"
    "ADD TABLE \"Order\"\n\n"
    "ADD FIELD \"OrderNum\" OF \"Order\" AS integer\n  ORDER 10\n\n"
    "ADD FIELD \"CustNum\" OF \"Order\" AS integer\n  ORDER 20\n\n";

// Three customers and one order, for customer 1. These counts drive the expected rows, HasMore and
// Capped below.
struct QueryFixture {
  testkit::SessionFixture F;
  explicit QueryFixture(const Value& faults = Value::object())
      : F("    databases:\n      - name: sports\n        connect: -db db/sports -1\n", faults) {
    F.Project.File("db/sports/schema.df", kQuerySchema);
    F.Project.File("db/sports/Customer.jsonl",
                   "{\"CustNum\": 1, \"Name\": \"Lift Tours\"}\n"
                   "{\"CustNum\": 2, \"Name\": \"Hoops\"}\n"
                   "{\"CustNum\": 3, \"Name\": \"Urpon\"}\n");
    F.Project.File("db/sports/Order.jsonl", "{\"OrderNum\": 10, \"CustNum\": 1}\n");
  }
};

QueryRequest Customers() {
  QueryRequest r;
  r.Database = "sports";
  r.Tables = {"Customer"};
  r.Prepare = "FOR EACH Customer NO-LOCK";
  r.Fields = {"Customer.CustNum", "Customer.Name"};
  return r;
}

// The frame is compared as dumped text, so member order and null refs are pinned. The 1500ms
// timeout truncates to 1.
TEST(QueryTest, FrameCarriesEveryMemberWithNullRefsForChecksWithoutReferences) {
  QueryRequest r = Customers();
  r.Masked = {"Customer.Name", "Customer.CustNum"};
  r.Checks = {
      QueryCheck{"Order", "FOR EACH Order NO-LOCK WHERE Order.CustNum = &1", {"Customer.CustNum"}},
      QueryCheck{"Order", "FOR EACH Order NO-LOCK", {}}};
  r.Timeout = 1500ms;
  EXPECT_EQ(
      QueryFrame(r).dump(),
      R"({"op":"query","database":"sports","tables":["Customer"],)"
      R"("prepare":"FOR EACH Customer NO-LOCK","fields":["Customer.CustNum","Customer.Name"],)"
      R"("checks":[{"table":"Order","prepare":"FOR EACH Order NO-LOCK WHERE Order.CustNum = &1",)"
      R"("refs":["Customer.CustNum"]},{"table":"Order","prepare":"FOR EACH Order NO-LOCK",)"
      R"("refs":null}],"masked":"Customer.Name,Customer.CustNum","offset":0,"limit":20,)"
      R"("count":false,"maxCount":1000000,"maxChars":2000,"timeout":1})");
  // A default request sends empty arrays rather than null, and its 10s timeout as 10.
  QueryRequest empty;
  Value frame = QueryFrame(empty);
  EXPECT_EQ(frame["tables"], Value::array());
  EXPECT_EQ(frame["fields"], Value::array());
  EXPECT_EQ(frame["checks"], Value::array());
  EXPECT_EQ(frame["timeout"], 10);
}

TEST(QueryTest, ReadsRowsMasksAndCompanionChecks) {
  QueryFixture q;
  QueryRequest r = Customers();
  r.Masked = {"Customer.Name"};
  r.Checks = {
      QueryCheck{"Order", "FOR EACH Order NO-LOCK WHERE Order.CustNum = &1", {"Customer.CustNum"}}};
  // Customer 1 is dropped by the check, since a matching order exists. Customer 2 is the first
  // kept row, so one row comes back and customer 3 still remains, giving HasMore.
  r.Limit = 1;
  auto got = Query(base::Context::Background(), *q.F.Session, r);
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got->Rows.size(), 1u);
  EXPECT_EQ(got->Rows[0], Value::parse(R"([2,"***"])"));  // customer 1 has an order
  EXPECT_TRUE(got->HasMore);
  ASSERT_EQ(got->Indexes.size(), 1u);
  EXPECT_EQ(got->CheckIndexes.size(), 1u);

  // Three customers exceed MaxCount 2, so Count stops at 2 and Capped is set.
  QueryRequest count = Customers();
  count.Count = true;
  count.MaxCount = 2;
  auto counted = Query(base::Context::Background(), *q.F.Session, count);
  ASSERT_TRUE(counted.ok());
  EXPECT_EQ(counted->Count, 2);
  EXPECT_TRUE(counted->Capped);
}

TEST(QueryTest, WorkerErrorsAndDatabasesThatAreNotConnected) {
  QueryFixture q;
  QueryRequest bad = Customers();
  // An unknown field makes the worker answer with an error whose text names the field.
  bad.Prepare = "FOR EACH Customer NO-LOCK WHERE Customer.Nope = 1";
  auto failed = Query(base::Context::Background(), *q.F.Session, bad);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message().find("Nope"), std::string::npos) << failed.error().message();

  // The connect path points at a folder with no database, so the status names sports as not
  // connected.
  testkit::SessionFixture gone(
      "    databases:\n      - name: sports\n        connect: -db db/gone -1\n");
  auto missing = Query(base::Context::Background(), *gone.Session, Customers());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("database sports isn't connected: ", 0), 0u)
      << missing.error().message();
  EXPECT_NE(missing.error().message().find("the next request starts a new OpenEdge session"),
            std::string::npos)
      << missing.error().message();
}

TEST(QueryTest, AQueryPastItsTimeoutEndsItsSession) {
  QueryFixture q(Value{{"hangOn", "query"}});
  QueryRequest r = Customers();
  r.Timeout = 1s;
  // The session starts first: the query's limit, which would also cover a start, is about the
  // query, and a loaded machine can take most of it starting the session.
  auto started = q.F.Session->Workers->Start(base::Context::Background(), q.F.Session->Target(),
                                             std::chrono::minutes(2));
  ASSERT_TRUE(started.ok()) << started.error().message();
  auto began = std::chrono::steady_clock::now();
  auto got = Query(base::Context::Background(), *q.F.Session, r);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(base::ErrTimeLimit()));
  EXPECT_EQ(got.error().message(),
            "the query ran past its timeout and its OpenEdge session was ended: narrow the WHERE, "
            "preferably on an index's leading fields");
  // A 1s timeout gives the pool 6s, so the failure can't come sooner.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 6s);  // one second plus five
}

}  // namespace
}  // namespace vexo::worker
