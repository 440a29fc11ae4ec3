/*
 * Tests Run of the data query end to end against a test worker session, and also LogLine and
 * SplitIndex. QueryFixture writes a schema, database settings and row files into a project, points
 * VEXO_WORK_ROOT at a temporary folder and has the worker log each request. Each test builds
 * DataQuery values with MakeQuery, runs them, and compares the encoded Result, the requests read
 * back by Sent and the lines read back by Logged. The refusal test also proves that no failed
 * query sent a request or wrote a log line.
 */
#include "internal/dbquery/query.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "internal/dbquery/query_log.h"
#include "internal/platform/fs.h"
#include "internal/project/workdir.h"
#include "internal/worker/testkit.h"

namespace vexo::dbquery {
namespace {

using base::json::Value;

// The sports schema in .df form. Customer.Password is caught by the built-in mask, and
// CreditCard's name contains "card", so each of its fields is masked. Secret is the target of an
// excludeTables pattern. Audit has a FIND trigger, so a read of it fails.
constexpr const char* kSchema =
    "ADD TABLE \"Customer\"\n\n"
    "ADD FIELD \"CustNum\" OF \"Customer\" AS integer\n\n"
    "ADD FIELD \"Name\" OF \"Customer\" AS character\n\n"
    "ADD FIELD \"Password\" OF \"Customer\" AS character\n\n"
    "ADD FIELD \"Balance\" OF \"Customer\" AS decimal\n\n"
    "ADD INDEX \"CustNum\" ON \"Customer\"\n  UNIQUE\n  PRIMARY\n  INDEX-FIELD \"CustNum\" "
    "ASCENDING\n\n"
    "ADD INDEX \"Name\" ON \"Customer\"\n  INDEX-FIELD \"Name\" ASCENDING\n\n"
    "ADD TABLE \"Order\"\n\n"
    "ADD FIELD \"OrderNum\" OF \"Order\" AS integer\n\n"
    "ADD FIELD \"CustNum\" OF \"Order\" AS integer\n\n"
    "ADD FIELD \"Status\" OF \"Order\" AS character\n\n"
    "ADD INDEX \"OrderNum\" ON \"Order\"\n  UNIQUE\n  PRIMARY\n  INDEX-FIELD \"OrderNum\" "
    "ASCENDING\n\n"
    "ADD INDEX \"CustOrder\" ON \"Order\"\n  INDEX-FIELD \"CustNum\" ASCENDING\n\n"
    "ADD TABLE \"CreditCard\"\n\n"
    "ADD FIELD \"CardId\" OF \"CreditCard\" AS integer\n\n"
    "ADD FIELD \"CustNum\" OF \"CreditCard\" AS integer\n\n"
    "ADD INDEX \"CardId\" ON \"CreditCard\"\n  UNIQUE\n  PRIMARY\n  INDEX-FIELD \"CardId\" "
    "ASCENDING\n\n"
    "ADD TABLE \"Secret\"\n\n"
    "ADD FIELD \"Id\" OF \"Secret\" AS integer\n\n"
    "ADD TABLE \"Audit\"\n  CAN-DUMP \"auditor\"\n"
    "  TABLE-TRIGGER \"FIND\" NO-OVERRIDE PROCEDURE \"audit/find.p\" CRC \"?\"\n\n"
    "ADD FIELD \"Id\" OF \"Audit\" AS integer\n\n";

// sports has a connect setting and the alias sp, which "sp.customer" uses. docs has only a schema
// file, so a query on its Doc table fails with the connect message.
constexpr const char* kDatabases =
    "    databases:\n"
    "      - name: sports\n"
    "        connect: -db db/sports -1\n"
    "        schemaFile: db/sports/schema.df\n"
    "        aliases: [sp]\n"
    "      - name: docs\n"
    "        schemaFile: docs.df\n";

// A project whose environment "dev" may read the fixture database sports; its data-query log
// goes to a work root of its own.
struct QueryFixture {
  worker::testkit::SessionFixture F;
  worker::testkit::TempDir Work;
  schema::Catalog Catalog;

  // extra is appended to the environment's settings. The default allows queries; an empty string
  // leaves policy.query unset, and Run refuses it.
  explicit QueryFixture(const std::string& extra = "    policy: {query: true}\n")
      : F(std::string(kDatabases) + extra) {
    ::setenv("VEXO_WORK_ROOT", Work.path().c_str(), 1);
    // requestLog makes the test worker write each request it receives to the install log that Sent
    // reads back.
    F.Install.SetFaults(Value{{"requestLog", F.Install.log()}});
    F.Project.File("db/sports/schema.df", kSchema);
    F.Project.File("docs.df", "ADD TABLE \"Doc\"\n\nADD FIELD \"Id\" OF \"Doc\" AS integer\n\n");
    // Customer 1 has an order and a card, customer 2 has neither, and customer 3 has an order and
    // a null Password. Several tests count on these three rows.
    F.Project.File(
        "db/sports/Customer.jsonl",
        "{\"CustNum\": 1, \"Name\": \"Lift <Tours>\", \"Password\": \"pw1\", \"Balance\": 10.5}\n"
        "{\"CustNum\": 2, \"Name\": \"Hoops\", \"Password\": \"pw2\", \"Balance\": 0}\n"
        "{\"CustNum\": 3, \"Name\": \"Urpon\", \"Password\": null, \"Balance\": 7}\n");
    F.Project.File("db/sports/Order.jsonl",
                   "{\"OrderNum\": 10, \"CustNum\": 1, \"Status\": \"Shipped\"}\n"
                   "{\"OrderNum\": 11, \"CustNum\": 3, \"Status\": \"Open\"}\n");
    F.Project.File("db/sports/CreditCard.jsonl", "{\"CardId\": 5, \"CustNum\": 1}\n");
    // The catalog uses the same root, environment and database list as the session, so table names
    // resolve against the files written above.
    Catalog.Root = F.Session->Root;
    Catalog.Env = F.Session->Environment;
    Catalog.Databases = F.Session->Settings.Databases.List;
  }
  ~QueryFixture() { ::unsetenv("VEXO_WORK_ROOT"); }

  base::Result<Result> Run(const DataQuery& query) {
    return dbquery::Run(base::Context::Background(), *F.Session, Catalog, query);
  }
  // Encoding the Result lets tests check absent members with contains, since OmitEmpty drops empty
  // ones. On an error the test fails and an empty Value comes back.
  Value RunJSON(const DataQuery& query) {
    auto r = Run(query);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? base::json::Encode(*r) : Value();
  }
  std::vector<Value> Sent() {
    std::vector<Value> out;
    for (const Value& line : worker::testkit::ReadLog(F.Install.log())) {
      // Only requests whose op is query are kept; other requests the session makes are skipped.
      if (line.value("kind", "") == "request" && line["request"].value("op", "") == "query") {
        out.push_back(line["request"]);
      }
    }
    return out;
  }
  std::string LogPath() const { return *project::WorkFolder(F.Project.Root) + "/logs/query.log"; }
  std::vector<Value> Logged() const { return worker::testkit::ReadLog(LogPath()); }
};

DataQuery MakeQuery(const std::string& table, const std::string& where = "") {
  DataQuery s;
  s.Table = table;
  s.Where = where;
  return s;
}

TEST(RunTest, OneTableQueryPagesAndMasks) {
  QueryFixture q;
  DataQuery s = MakeQuery("Customer", "balance > 1");
  s.By = {"name DESCENDING"};
  s.Limit = 1;
  // A negative offset counts as 0: the request's offset is 0, and with one row returned,
  // nextOffset is 1.
  s.Offset = -4;
  Value r = q.RunJSON(s);
  EXPECT_EQ(r["table"], "sports.Customer");
  EXPECT_EQ(r["query"],
            "FOR EACH Customer NO-LOCK WHERE Customer.Balance > 1 BY Customer.Name DESCENDING");
  EXPECT_EQ(r["fields"], Value::parse(R"(["CustNum","Name","Password","Balance"])"));
  EXPECT_EQ(r["masked"], Value::parse(R"(["Password"])"));
  // Balance > 1 keeps customers 1 and 3. Name DESCENDING puts Urpon first, the limit of 1 leaves
  // Lift <Tours> behind, so hasMore is true. Urpon's null Password still comes back as ***.
  EXPECT_EQ(r["rows"], Value::parse(R"([[3,"Urpon","***",7]])"));
  EXPECT_EQ(r["returned"], 1);
  EXPECT_EQ(r["hasMore"], true);
  EXPECT_EQ(r["nextOffset"], 1);
  EXPECT_FALSE(r.contains("indexes"));
  EXPECT_EQ(r["environment"], "dev");
  EXPECT_EQ(r["note"].get<std::string>().rfind("Read NO-LOCK, with the table's FIND triggers", 0),
            0u);
  Value sent = q.Sent().back();
  // The request names each masked column qualified by its table.
  EXPECT_EQ(sent["masked"], "Customer.Password");
  EXPECT_EQ(sent["offset"], 0);
  // These are the request's limits: a 10 second timeout, 2000 characters, and counts capped at
  // 1000000.
  EXPECT_EQ(sent["timeout"], 10);
  EXPECT_EQ(sent["maxChars"], 2000);
  EXPECT_EQ(sent["maxCount"], 1000000);

  struct Limit {
    int64_t Asked, Sent;
  } limits[] = {{0, 20}, {-1, 20}, {500, 200}, {7, 7}};
  for (const auto& l : limits) {
    DataQuery ls = MakeQuery("sp.customer");
    ls.Limit = l.Asked;
    // Names match without regard to case and each field comes once, in first-asked order:
    // sp.Customer.name and NAME are both Name, so two fields remain.
    ls.Fields = {"sp.Customer.name", "custnum", "NAME"};
    Value lr = q.RunJSON(ls);
    EXPECT_EQ(q.Sent().back()["limit"], l.Sent);
    EXPECT_EQ(lr["fields"], Value::parse(R"(["Name","CustNum"])"));
    // Neither field is masked. With every limit at least 7, all three rows fit, so nextOffset is
    // omitted.
    EXPECT_FALSE(lr.contains("masked"));
    EXPECT_FALSE(lr.contains("nextOffset"));
  }
}

// A requested field names the field of its own column group, whatever table or database a
// qualifier before its name writes; the qualifier's text never reaches the query.
TEST(RunTest, AQualifierNamesTheFieldOfItsOwnGroup) {
  QueryFixture q;
  struct Case {
    std::vector<std::string> Fields, Joined;
    const char* Sent;    // the request's columns
    const char* Masked;  // the request's masked columns
  } cases[] = {
      {{"Order.CustNum", "docs.Customer.Name"}, {}, R"(["Customer.CustNum","Customer.Name"])", ""},
      {{"CreditCard.Password"}, {}, R"(["Customer.Password"])", "Customer.Password"},
      {{"Name"},
       {"Customer.CustNum", "Customer NO-LOCK) OR (TRUE.Status"},
       R"(["Customer.Name","Order.CustNum","Order.Status"])",
       ""},
  };
  for (const auto& c : cases) {
    DataQuery d = MakeQuery("Customer");
    d.Fields = c.Fields;
    if (!c.Joined.empty()) d.Joins = {Join{"Order", "Customer", "", false, false, c.Joined}};
    auto r = q.Run(d);
    ASSERT_TRUE(r.ok()) << r.error().message();
    Value sent = q.Sent().back();
    EXPECT_EQ(sent["fields"], Value::parse(c.Sent)) << c.Sent;
    EXPECT_EQ(sent["masked"], c.Masked) << c.Sent;
    EXPECT_EQ(sent["prepare"].get<std::string>().find("TRUE"), std::string::npos) << sent;
  }
}

TEST(RunTest, JoinsQualifyColumnsAndMaskWholeTablesByName) {
  QueryFixture q;
  DataQuery s = MakeQuery("Customer", "CustNum = 1");
  s.Fields = {"Name"};
  // The join's fields resolve in Order without regard to case: status becomes Order.Status.
  s.Joins = {Join{"Order", "Customer", "", false, false, {"Order.OrderNum", "status"}}};
  // The not-exists filter doesn't appear in the query text. Customer 1 has no open order, so its
  // single shipped order gives the only row.
  s.NotExists = {Related{"Order", "Customer", "Order.Status = 'Open'"}};
  Value r = q.RunJSON(s);
  EXPECT_EQ(r["query"],
            "FOR EACH Customer NO-LOCK WHERE Customer.CustNum = 1, EACH Order OF Customer NO-LOCK");
  EXPECT_EQ(r["fields"], Value::parse(R"(["Customer.Name","Order.OrderNum","Order.Status"])"));
  EXPECT_FALSE(r.contains("masked"));
  EXPECT_EQ(r["rows"], Value::parse(R"([["Lift <Tours>",10,"Shipped"]])"));
  // With two tables the answer lists an index for each, the driving table Customer first.
  ASSERT_EQ(r["indexes"].size(), 2u);
  EXPECT_EQ(r["indexes"][0]["table"], "Customer");
  EXPECT_EQ(r["indexes"][0]["index"], "CustNum");
  EXPECT_EQ(q.Sent().back()["tables"], Value::parse(R"(["Customer","Order"])"));

  // Every field of CreditCard is masked by the table's name; it can be read, never related.
  DataQuery cards = MakeQuery("CreditCard");
  Value c = q.RunJSON(cards);
  // CreditCard's fields can be read, but both come back as *** because "card" matches
  // sports.CreditCard.CardId and sports.CreditCard.CustNum.
  EXPECT_EQ(c["masked"], Value::parse(R"(["CardId","CustNum"])"));
  EXPECT_EQ(c["rows"], Value::parse(R"([["***","***"]])"));
}

TEST(RunTest, CountsAndNotExistsFilters) {
  QueryFixture q;
  DataQuery s = MakeQuery("Customer");
  s.Count = true;
  // An empty OF and an empty WHERE relate Order to Customer by their shared field CustNum, as the
  // filter text below shows.
  s.NotExists = {Related{"Order", "", ""}};
  s.By = {"Customer.Name"};
  Value r = q.RunJSON(s);
  EXPECT_EQ(r["count"], 1);  // only customer 2 has no order
  EXPECT_EQ(r["returned"], 0);
  // Count mode resolves no fields, so fields is omitted and returned stays 0.
  EXPECT_FALSE(r.contains("fields"));
  EXPECT_EQ(r["notExists"][0]["filter"],
            "NOT CAN-FIND(FIRST Order NO-LOCK WHERE Order.CustNum = Customer.CustNum)");
  Value check = q.Sent().back()["checks"][0];
  // The filter's check is sent with the outer field it reads for each row, Customer.CustNum.
  EXPECT_EQ(check["refs"], Value::parse(R"(["Customer.CustNum"])"));

  Value none = q.RunJSON([] {
    DataQuery z = MakeQuery("Customer", "CustNum > 100");
    z.Count = true;
    return z;
  }());
  EXPECT_EQ(none["count"], 0);
  EXPECT_FALSE(none.contains("wholeIndex"));  // a bracketed index read
}

// A backslash in a string constant stays the character it is, on a session that also reads it
// as an escape (the stand-in reads it as OpenEdge on UNIX does): the value is one constant.
TEST(RunTest, BackslashesInConstantsStayPartOfTheValue) {
  QueryFixture q;
  // Row 1's Name holds a backslash, a quote and text shaped like a Password condition; rows 2 and
  // 3 hold backslashes, one of them at the end.
  q.F.Project.File(
      "db/sports/Customer.jsonl",
      R"({"CustNum": 1, "Name": "x\\\" OR Customer.Password BEGINS \"pw", "Password": "pw1"})"
      "\n"
      R"({"CustNum": 2, "Name": "C:\\dir\\", "Password": "pw2"})"
      "\n"
      R"({"CustNum": 3, "Name": "a\\b", "Password": "pw3"})"
      "\n");
  struct Case {
    std::string Where;
    std::string Rows;
  } cases[] = {
      {R"(Name = 'x\" OR Customer.Password BEGINS "pw')", "[[1]]"},
      {R"(Name = 'C:\dir\')", "[[2]]"},
      {R"(Name = "a\b")", "[[3]]"},
  };
  for (const auto& c : cases) {
    DataQuery s = MakeQuery("Customer", c.Where);
    s.Fields = {"CustNum"};
    auto r = q.Run(s);
    ASSERT_TRUE(r.ok()) << c.Where << ": " << r.error().message();
    EXPECT_EQ(base::json::Encode(*r)["rows"], Value::parse(c.Rows)) << c.Where;
  }
}

TEST(RunTest, WholeIndexReadsListTheTablesIndexes) {
  QueryFixture q;
  // Balance belongs to no index, so the whole primary index CustNum is read, and tableIndexes
  // lists every index of Customer as "name (fields)".
  Value r = q.RunJSON(MakeQuery("Customer", "Balance > 0"));
  EXPECT_EQ(r["wholeIndex"], true);
  EXPECT_EQ(r["index"], "CustNum");
  EXPECT_EQ(r["tableIndexes"], Value::parse(R"js(["CustNum (CustNum)","Name (Name)"])js"));
}

TEST(RunTest, RefusalsComeBeforeAnythingIsRead) {
  // Secret is excluded by pattern, and the configured pattern masks Customer.Balance on top of the
  // built-in one.
  QueryFixture q(
      "    policy: {query: true}\n    query:\n      excludeTables: ['\\.secret$']\n"
      "      maskFields: ['customer\\.balance$']\n");
  DataQuery four = MakeQuery("Customer");
  // Four filters fail on the limit of 3 before the unknown table Bogus is reported.
  four.NotExists = {Related{"Order", "", ""}, Related{"Order", "", ""}, Related{"Order", "", ""},
                    Related{"Bogus", "", ""}};
  DataQuery desc = MakeQuery("Customer");
  // Only the full word DESCENDING is accepted, so DESC is refused.
  desc.By = {"Name DESC"};
  DataQuery by_other = MakeQuery("Customer");
  by_other.By = {"Order.OrderNum"};
  DataQuery secret_join = MakeQuery("Customer");
  secret_join.Joins = {Join{"Secret", "", "Secret.Id = Customer.CustNum", false, false, {}}};
  // A masked field can't filter or sort, in count mode too: each answer would tell a little of
  // its value.
  DataQuery count_guess = MakeQuery("Customer", "Password BEGINS 'pw'");
  count_guess.Count = true;
  DataQuery by_masked = MakeQuery("Customer");
  by_masked.By = {"customer.password DESCENDING"};
  DataQuery join_masked = MakeQuery("Customer");
  join_masked.Joins = {
      Join{"CreditCard", "", "CreditCard.CustNum = Customer.CustNum", false, false, {}}};
  DataQuery exists_masked = MakeQuery("Order");
  exists_masked.Exists = {Related{"Customer", "", "Customer.Password = 'pw1'"}};
  DataQuery not_exists_masked = MakeQuery("Customer");
  not_exists_masked.NotExists = {
      Related{"Order", "", "Order.CustNum = Customer.CustNum and sports.Customer.Password = 'x'"}};
  // OF compares its key fields as a WHERE would: a related table's same-named unique key would
  // confirm a masked value exactly.
  auto related = [](const std::string& table, const std::string& of, const std::string& where,
                    bool exists, bool join = false) {
    // Builds a query on CreditCard or Customer that relates it to the other by a join, an exists
    // filter or a not-exists filter.
    DataQuery d = MakeQuery(table == "CreditCard" ? "CreditCard" : "Customer");
    std::string other = table == "CreditCard" ? "Customer" : "CreditCard";
    if (join) {
      d.Joins = {Join{other, of, where, false, false, {}}};
    } else if (exists) {
      d.Exists = {Related{other, of, where}};
    } else {
      d.NotExists = {Related{other, of, where}};
    }
    return d;
  };
  // CreditCard.CustNum is masked by "card", so any OF between Customer and CreditCard is refused,
  // since OF compares CustNum whichever side names it.
  constexpr const char* kCardKey =
      "CreditCard.CustNum is masked: it can't be used to filter or sort";
  // A field is its own group's: one that only another table has is not there.
  DataQuery other_table = MakeQuery("Customer");
  other_table.Fields = {"Name", "Order.Status"};
  struct Case {
    DataQuery Query;
    std::string Error;
  } cases[] = {
      {related("CreditCard", "CreditCard", "Customer.CustNum = 1", true),
       std::string("Customer OF CreditCard: field ") + kCardKey},
      {related("CreditCard", "CreditCard", "Customer.CustNum = 1", false),
       std::string("Customer OF CreditCard: field ") + kCardKey},
      {related("Customer", "", "", true), std::string("CreditCard OF Customer: field ") + kCardKey},
      {related("Customer", "Customer", "", false, true),
       std::string("CreditCard OF Customer: field ") + kCardKey},
      {other_table, "Customer has no field \"Order.Status\""},
      {MakeQuery("  "), "give a table: db.Table, or Table"},
      {MakeQuery("Secret"),
       "sports.Secret is excluded from vexo-db-query by the environment's query.excludeTables"},
      {secret_join,
       "sports.Secret is excluded from vexo-db-query by the environment's query.excludeTables"},
      {MakeQuery("Doc"),
       "database docs has no connect setting in environment \"dev\", so VE-XO can't read its rows "
       "(its schema comes from docs.df). Ask the user for its connection parameters (-db name -H "
       "host -S port; -U user -P ${env:VARIABLE} if it needs a password) and add them as connect: "
       "to the database in .vexo/config.yaml. Don't look for them on the servers yourself"},
      {MakeQuery("Customer", "name = 'x' or 1 = 1; delete"),
       "\";\" at position 20 isn't allowed in a WHERE"},
      {four, "a query has at most 3 not-exists filters: each is a query run for every row"},
      {desc, "sort by \"Name DESC\": expected a field, optionally followed by DESCENDING"},
      {by_other, "sort by \"Order.OrderNum\": Order isn't a table of the query"},
      {MakeQuery("Custmer"),
       "no table \"Custmer\" in environment \"dev\"; did you mean sports.Customer?"},
      {count_guess, "field Customer.Password is masked: it can't be used to filter or sort"},
      {MakeQuery("Customer", "Name = 'x' or Password = 'pw1'"),
       "field Customer.Password is masked: it can't be used to filter or sort"},
      {MakeQuery("Customer", "Balance > 5"),  // masked by the configured pattern
       "field Customer.Balance is masked: it can't be used to filter or sort"},
      {by_masked, "field Customer.Password is masked: it can't be used to filter or sort"},
      {join_masked,
       "CreditCard: field CreditCard.CustNum is masked: it can't be used to filter or sort"},
      {exists_masked,
       "Customer: field Customer.Password is masked: it can't be used to filter or sort"},
      {not_exists_masked,
       "Order: field Customer.Password is masked: it can't be used to filter or sort"},
  };
  for (const auto& c : cases) {
    auto r = q.Run(c.Query);
    ASSERT_FALSE(r.ok()) << c.Query.Table;
    EXPECT_EQ(r.error().message(), c.Error);
  }
  // None of the cases reached the worker or wrote a log line.
  EXPECT_TRUE(q.Sent().empty());
  EXPECT_TRUE(q.Logged().empty());

  // A mask pattern that doesn't compile fails a row query with the maskFields prefix.
  QueryFixture bad_mask("    policy: {query: true}\n    query:\n      maskFields: ['(']\n");
  auto mask = bad_mask.Run(MakeQuery("Customer"));
  ASSERT_FALSE(mask.ok());
  EXPECT_EQ(mask.error().message().rfind("query.maskFields: ", 0), 0u) << mask.error().message();
  DataQuery counted = MakeQuery("Customer");
  counted.Count = true;  // no field is resolved, so no pattern is compiled
  EXPECT_TRUE(bad_mask.Run(counted).ok());

  // Without a policy setting, query stays false and the read is refused with instructions for the
  // user.
  QueryFixture off("");
  auto refused = off.Run(MakeQuery("Customer"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "policy.query is false by default, so reading rows (they are sent to the AI provider) "
            "is refused for environment \"dev\": set `policy: { query: true }` for it in the user "
            "configuration file or the project's .vexo.yaml");
}

TEST(RunTest, LogsEveryQueryTheWorkerRanPrivately) {
  QueryFixture q;
  // Name = '<b>' matches no customer. Its angle brackets exercise the log's escaping, and the
  // constant shows up double-quoted in the logged query.
  ASSERT_TRUE(q.Run(MakeQuery("Customer", "Name = '<b>'")).ok());
  DataQuery count = MakeQuery("Customer");
  count.Count = true;
  ASSERT_TRUE(q.Run(count).ok());
  // The failed Audit read still gives a third log line, carrying error in place of rows.
  auto audit = q.Run(MakeQuery("Audit"));
  ASSERT_FALSE(audit.ok());
  EXPECT_NE(audit.error().message().find("has a FIND trigger"), std::string::npos);

  std::ifstream in(q.LogPath());
  std::string first;
  std::getline(in, first);
  EXPECT_NE(
      first.find(R"("query":"FOR EACH Customer NO-LOCK WHERE Customer.Name = \"\u003cb\u003e\"")"),
      std::string::npos)
      << first;
  EXPECT_EQ(first.find('<'), std::string::npos);
  std::vector<Value> lines = q.Logged();
  ASSERT_EQ(lines.size(), 3u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : lines[0].items()) keys.push_back(k);
  // Members come out in the byte order of their keys, and a row query's outcome member is rows.
  EXPECT_EQ(keys, (std::vector<std::string>{"environment", "query", "rows", "table", "time"}));
  EXPECT_EQ(lines[0]["rows"], 0);
  // The count covers all three customers, with no WHERE.
  EXPECT_EQ(lines[1]["count"], 3);
  EXPECT_TRUE(lines[2].contains("error"));
  EXPECT_EQ(lines[2]["table"], "sports.Audit");
  struct stat st {};
  ASSERT_EQ(::stat(q.LogPath().c_str(), &st), 0);
  // The log file is created readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// With an error and no response, the line carries error only. MaskSecrets hides the -P value, and
// the & is escaped.
TEST(LogLineTest, MasksPasswordsInErrors) {
  std::string line =
      LogLine(std::chrono::system_clock::now(), "dev", "db.T", "FOR EACH T", false, nullptr,
              base::Error::New("connect -db x -P secret1 failed & stopped"));
  EXPECT_EQ(line.find("secret1"), std::string::npos) << line;
  EXPECT_NE(line.find("-P ****"), std::string::npos) << line;
  EXPECT_NE(line.find("\\u0026"), std::string::npos) << line;
  EXPECT_EQ(line.back(), '\n');
}

TEST(SplitIndexTest, WholeIndexPrefix) {
  // Only a leading WHOLE-INDEX is removed, along with its comma. A bare prefix leaves an empty
  // name, and a plain index name comes back unchanged.
  EXPECT_EQ(SplitIndex("WHOLE-INDEX,CustNum"), std::make_pair(std::string("CustNum"), true));
  EXPECT_EQ(SplitIndex("WHOLE-INDEX"), std::make_pair(std::string(""), true));
  EXPECT_EQ(SplitIndex("Name"), std::make_pair(std::string("Name"), false));
}

}  // namespace
}  // namespace vexo::dbquery
