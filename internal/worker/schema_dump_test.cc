/*
 * Tests DumpSchemas against a test installation that logs every request it receives. DumpFixture
 * configures three databases and writes their schema files. Requests reads back the logged
 * requests of one op, so each test can check both the returned dumps and what was sent, including
 * that refusals send nothing.
 */
#include "internal/worker/schema_dump.h"

#include <gtest/gtest.h>

#include "internal/worker/testkit.h"

namespace vexo::worker {
namespace {

using base::json::Value;

// A main dump with one table, written for both sports and hr.
constexpr const char* kDumpSchema =
    "ADD TABLE \"Customer\"\n  AREA \"Data\"\n\nADD FIELD \"CustNum\" OF \"Customer\" AS integer\n"
    "  ORDER 10\n\n";
// A hidden table, written as sports' second dump so the merge can be seen.
constexpr const char* kHidden = "ADD TABLE \"Secret\"\n  HIDDEN\n\n";

// Databases: sports (with hidden tables), hr (whose dump fails), and docs (no connect setting).
struct DumpFixture {
  testkit::SessionFixture F;
  // Sports is capitalized so tests can ask for it in another case and see the configured spelling
  // sent. docs has only a schema file, so it is never connectable.
  DumpFixture()
      : F("    databases:\n"
          "      - name: Sports\n        connect: -db db/sports -1\n"
          "      - name: hr\n        connect: -db db/hr -1\n"
          "      - name: docs\n        schemaFile: docs.df\n") {
    F.Install.SetFaults(Value{{"requestLog", F.Install.log()}});
    F.Project.File("db/sports/schema.df", kDumpSchema);
    F.Project.File("db/sports/hidden.df", kHidden);
    F.Project.File("db/hr/schema.df", kDumpSchema);
    // A settings file in hr's folder that the test installation reads to fail hr's dump with this
    // error while hr still connects.
    F.Project.File("db/hr/standin.json", R"js({"dumpError": "** the dump broke (42)"})js");
  }
  // Each log line whose request has a matching op is kept in logged order, so back() is the latest
  // one.
  std::vector<Value> Requests(const std::string& op) {
    std::vector<Value> out;
    for (const Value& line : testkit::ReadLog(F.Install.log())) {
      if (line.contains("request") && line["request"].value("op", "") == op) {
        out.push_back(line["request"]);
      }
    }
    return out;
  }
};

TEST(DumpSchemasTest, DumpsEachConnectableDatabaseWithItsHiddenTables) {
  DumpFixture d;
  // Names in upper case still match, and the request carries Sports and hr as configured.
  auto got = DumpSchemas(base::Context::Background(), *d.F.Session, {"SPORTS", "HR"});
  ASSERT_TRUE(got.ok()) << got.error().message();
  auto sent = d.Requests("dump-schema");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["databases"], Value::parse(R"(["Sports","hr"])"));

  ASSERT_EQ(got->Dumps.size(), 2u);
  const SchemaDump& sports = got->Dumps[0];
  EXPECT_EQ(sports.Database, "Sports");
  EXPECT_TRUE(sports.Error.empty());
  // The hidden table must sit before the dump's closing "." and PSC trailer, which shows the merge
  // placed it among the table definitions.
  size_t hidden = sports.DF.find("ADD TABLE \"Secret\"");
  size_t trailer = sports.DF.find("\n.\nPSC\n");
  ASSERT_NE(hidden, std::string::npos) << sports.DF;
  EXPECT_LT(hidden, trailer);
  // hr connected, so its dump error is the worker's text unchanged.
  EXPECT_EQ(got->Dumps[1].Error, "** the dump broke (42)");
  EXPECT_TRUE(got->Dumps[1].DF.empty());
  // docs has no connect setting, so only two connection states come back.
  ASSERT_EQ(got->Databases.size(), 2u);
  EXPECT_TRUE(got->Databases[0].Connected);

  // An empty name list dumps every connectable database, in configuration order.
  auto all = DumpSchemas(base::Context::Background(), *d.F.Session, {});
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(d.Requests("dump-schema").back()["databases"], Value::parse(R"(["Sports","hr"])"));
}

TEST(DumpSchemasTest, RefusesDatabasesWithoutConnectBeforeSending) {
  DumpFixture d;
  auto docs = DumpSchemas(base::Context::Background(), *d.F.Session, {"docs"});
  ASSERT_FALSE(docs.ok());
  EXPECT_EQ(docs.error().message(),
            "environment \"dev\" has no database \"docs\" with a connect setting (connectable: "
            "Sports, hr)");
  // The refusal comes before sending: no dump-schema request was logged.
  EXPECT_TRUE(d.Requests("dump-schema").empty());

  // With only a schemaFile database, the connectable list is empty.
  testkit::SessionFixture none("    databases:\n      - name: docs\n        schemaFile: d.df\n");
  auto nothing = DumpSchemas(base::Context::Background(), *none.Session, {});
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error().message(),
            "environment \"dev\" has no database with a connect setting to dump");
}

TEST(DumpSchemasTest, ADatabaseThatDoesNotConnectFailsAloneWithoutAPoolOfItsOwn) {
  testkit::SessionFixture f(
      "    databases:\n      - name: sports\n        connect: -db db/sports -1\n"
      "      - name: gone\n        connect: -db db/gone -1\n");
  f.Project.File("db/sports/schema.df", kDumpSchema);
  // With Workers null, PoolLease makes a private pool for the call and closes it when the call
  // returns.
  f.Session->Workers->Close();
  f.Session->Workers = nullptr;  // a private pool for the call
  auto got = DumpSchemas(base::Context::Background(), *f.Session, {});
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got->Dumps.size(), 2u);
  EXPECT_FALSE(got->Dumps[0].DF.empty());
  // The worker's own word on the dump gives way to the hint and retry text a data query gives.
  ASSERT_FALSE(got->Databases[1].Connected);
  const DatabaseStatus& gone = got->Databases[1];
  ASSERT_FALSE(gone.Hint.empty());
  ASSERT_FALSE(gone.Retry.empty());
  EXPECT_EQ(got->Dumps[1].Error,
            "not connected: " + gone.Message + ". " + gone.Hint + " " + gone.Retry);
  // Once the private pool closes, no process started from the installation's folder remains;
  // Eventually allows time for them to exit.
  EXPECT_TRUE(
      testkit::Eventually([&] { return testkit::ProcessesMentioning(f.Install.dlc()) == 0; }));
}

}  // namespace
}  // namespace vexo::worker
