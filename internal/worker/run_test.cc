/*
 * Exercises worker::Run end to end against a test installation and project built by
 * testkit::SessionFixture: each test writes .p files into the project, runs one through the
 * fixture's session and checks the RunResult. Refusals are checked to happen before any request
 * reaches the installation. Outcomes cover a completed run, a returned error, a dead process and a
 * time limit. Further tests cover the output cap, query and call traces, and which databases
 * RequestDatabases sends.
 */
#include "internal/worker/run.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/worker/testkit.h"

namespace vexo::worker {
namespace {

using namespace std::chrono_literals;

// A one-table .df schema: Item with an integer ItemNum and a primary index on it, loaded for the
// sports database in TracesQueriesAndCalls.
constexpr const char* kSchema =
    "ADD TABLE \"Item\"\n\nADD FIELD \"ItemNum\" OF \"Item\" AS integer\n\n"
    "ADD INDEX \"ItemNum\" ON \"Item\"\n  PRIMARY\n  INDEX-FIELD \"ItemNum\" ASCENDING\n\n";

// An environment that may run the programs under src/run.
struct Fixture : testkit::SessionFixture {
  // Any extra YAML is appended after the policy and roots lines, so it must keep the same
  // four-space indentation under the environment.
  explicit Fixture(const std::string& extra = "")
      : SessionFixture("    policy: {run: true}\n    runnableRoots: [src/run]\n" + extra) {}
};

TEST(RunTest, RefusesBeforeAnythingStarts) {
  Fixture f;
  // Every request the installation receives is written to this log. The empty log checked after
  // the loop shows that no case got as far as starting a client.
  f.Install.SetFaults({{"requestLog", f.Install.log()}});
  // off leaves policy.run at its default, and no_roots enables run without naming any runnable
  // roots; these give the first two refusals in the table.
  testkit::SessionFixture off("    runnableRoots: [src/run]\n");
  testkit::SessionFixture no_roots("    policy: {run: true}\n");
  // A link inside the runnable roots to a program outside them.
  std::string outside = f.Project.File("src/other.p", "MESSAGE \"x\".\n");
  f.Project.File("src/run/.keep", "");
  // link.p lies inside src/run by its text but resolves to src/other.p, so the roots check must
  // follow the link to refuse it.
  std::filesystem::create_symlink(outside, f.Project.Root + "/src/run/link.p");
  struct Case {
    const Session* S;
    std::string Program;
    std::vector<std::string> Trace;
    std::string Error;
  } cases[] = {
      {off.Session.get(),
       "src/run/a.p",
       {},
       "policy.run is false by default, so running programs is refused for environment \"dev\": "
       "set `policy: { run: true }` for it in the user configuration file or the project's "
       ".vexo.yaml"},
      {no_roots.Session.get(),
       "src/run/a.p",
       {},
       "environment \"dev\" has no runnableRoots: list the folders whose programs vexo-run may "
       "run"},
      {f.Session.get(), "src/run/a.w", {}, "src/run/a.w: only .p procedures can be run"},
      {f.Session.get(), "src/run/A.cls", {}, "src/run/A.cls: only .p procedures can be run"},
      {f.Session.get(), "src/run.d/noext", {}, "src/run.d/noext: only .p procedures can be run"},
      {f.Session.get(), "src/other.p", {}, "src/other.p is outside src/run"},
      {f.Session.get(), "src/run/../../x.p", {}, "src/run/../../x.p is outside src/run"},
      {f.Session.get(), "src/run/link.p", {}, "src/run/link.p is outside src/run"},
      {f.Session.get(),
       "src/run/a.p",
       {"calls", "Queries"},
       "unknown trace \"Queries\": use queries, calls"},
  };
  // The cases follow the order of the checks: policy, roots, extension, the path's place, then
  // trace kinds. src/run.d/noext has a dot only in its folder name, so the file itself has no
  // extension. Trace kinds match case-sensitively, and the valid "calls" before "Queries" does not
  // hide the bad one.
  for (const auto& c : cases) {
    auto r = worker::Run(base::Context::Background(), *c.S, c.Program, 0s, c.Trace);
    ASSERT_FALSE(r.ok()) << c.Program;
    EXPECT_EQ(r.error().message(), c.Error);
  }
  EXPECT_TRUE(testkit::ReadLog(f.Install.log()).empty());
}

TEST(RunTest, ReportsTheOutcomeOutputAndErrorsOfTheProgram) {
  Fixture f;
  // The upper-case .P extension is accepted, and Program echoes the path as given. The two
  // identical raise lines print the same error twice on the terminal.
  f.Project.File("src/run/Hello.P",
                 "MESSAGE \"hello\".\n"
                 "/* @standin raise 42 Something odd */\n"
                 "/* @standin raise 42 Something odd */\n"
                 "MESSAGE \"after\".\n");
  // RETURN ERROR under BLOCK-LEVEL ON ERROR UNDO, THROW ends the procedure with an error. Run
  // reports this as the outcome "error" with the returned text as its one error, not as a failed
  // call.
  f.Project.File("src/run/fails.p",
                 "BLOCK-LEVEL ON ERROR UNDO, THROW.\nRETURN ERROR \"it broke\".\n");
  auto ok = worker::Run(base::Context::Background(), *f.Session, "src/run/Hello.P", 0s, {});
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->Outcome, "completed");
  EXPECT_EQ(ok->Program, "src/run/Hello.P");
  EXPECT_NE(ok->Output.find("hello\n"), std::string::npos) << ok->Output;
  EXPECT_NE(ok->Output.find("after\n"), std::string::npos);
  // The error printed twice on the terminal is reported once.
  EXPECT_EQ(ok->Errors, (std::vector<std::string>{"Something odd (42)"}));
  // With no trace kinds asked for, Trace stays empty and OmitEmpty drops the key from the JSON.
  EXPECT_FALSE(base::json::Encode(*ok).contains("trace"));

  auto failed = worker::Run(base::Context::Background(), *f.Session, "src/run/fails.p", 0s, {});
  ASSERT_TRUE(failed.ok()) << failed.error().message();
  EXPECT_EQ(failed->Outcome, "error");
  EXPECT_EQ(failed->Errors, (std::vector<std::string>{"it broke"}));
}

TEST(RunTest, AProcessThatDiesOrRunsTooLongCrashes) {
  Fixture f;
  f.Project.File("src/run/crash.p", "/* @standin crash */\n");
  f.Project.File("src/run/slow.p", "/* @standin hang */\n");
  // A crash is still a successful Run. The outcome is "crashed", the first error carries the
  // no-result prefix, the output keeps the client's SYSTEM ERROR text, and the calls trace holds
  // what was logged before the process died.
  auto crashed =
      worker::Run(base::Context::Background(), *f.Session, "src/run/crash.p", 0s, {"calls"});
  ASSERT_TRUE(crashed.ok()) << crashed.error().message();
  EXPECT_EQ(crashed->Outcome, "crashed");
  ASSERT_FALSE(crashed->Errors.empty());
  // rfind from position 0 can only match at the start, so this tests a prefix.
  EXPECT_EQ(crashed->Errors[0].rfind("OpenEdge session produced no result: ", 0), 0u)
      << crashed->Errors[0];
  EXPECT_NE(crashed->Output.find("SYSTEM ERROR"), std::string::npos);
  ASSERT_TRUE(crashed->Trace);  // the log as far as it got

  // A timeout of 1s replaces the session's limit, so the run ends after about a second and
  // DurationMs is at least 1000.
  auto slow = worker::Run(base::Context::Background(), *f.Session, "src/run/slow.p", 1s, {});
  ASSERT_TRUE(slow.ok()) << slow.error().message();
  EXPECT_EQ(slow->Outcome, "crashed");
  // The program never ends by itself: only the limit ended the run.
  EXPECT_NE(slow->Errors[0].find("timed out after 1s"), std::string::npos) << slow->Errors[0];
  EXPECT_GE(slow->DurationMs, 1000);
}

TEST(RunTest, OutputIsCutAtItsLimit) {
  Fixture f;
  // Each MESSAGE line adds 64 bytes of output. 1024 lines give exactly 65,536 bytes
  // (kMaxRunOutput) with Truncated false. 1025 lines give 65,600 bytes, cut to 65,536 with
  // Truncated true.
  std::string line(63, 'x');  // 64 bytes a line with its line end
  struct Case {
    int Lines;
    bool Truncated;
  } cases[] = {{1024, false}, {1025, true}};
  for (const auto& c : cases) {
    std::string source;
    for (int i = 0; i < c.Lines; ++i) source += "MESSAGE \"" + line + "\".\n";
    // The same file is rewritten for each case, so each run sees only that case's lines.
    f.Project.File("src/run/out.p", source);
    auto r = worker::Run(base::Context::Background(), *f.Session, "src/run/out.p", 0s, {});
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->Truncated, c.Truncated);
    EXPECT_EQ(r->Output.size(), std::min<size_t>(c.Lines * 64, kMaxRunOutput));
  }
}

TEST(RunTest, TracesQueriesAndCalls) {
  // nothere has no connect setting, so it isn't sent and only sports appears in Databases.
  Fixture f(
      "    databases:\n      - name: sports\n        connect: -db db/sports -1\n"
      "      - name: nothere\n");
  f.Project.File("db/sports/schema.df", kSchema);
  // Two Item records as JSON lines, which the query's RecordsGot of 2 counts.
  f.Project.File("db/sports/Item.jsonl", "{\"ItemNum\": 1}\n{\"ItemNum\": 2}\n");
  f.Project.File("src/run/main.p", "RUN sub.p.\n");
  // sub.p lies outside the runnable roots; only the program named to Run is checked against them,
  // and main.p still runs it.
  f.Project.File("src/sub.p", "FOR EACH Item NO-LOCK WHERE Item.ItemNum > 0:\nEND.\n");
  auto r = worker::Run(base::Context::Background(), *f.Session, "src/run/main.p", 0s,
                       {"calls", "queries", "calls"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Outcome, "completed") << base::json::Dump(base::json::Encode(*r));
  ASSERT_EQ(r->Databases.size(), 1u);
  EXPECT_TRUE(r->Databases[0].Connected);
  ASSERT_TRUE(r->Trace);
  const RunTrace& t = *r->Trace;
  ASSERT_EQ(t.Calls.size(), 2u) << base::json::Dump(base::json::Encode(t));
  EXPECT_EQ(t.Calls[0].Call, "Run src/run/main.p");
  EXPECT_EQ(t.Calls[1].Call, "Run src/sub.p");
  EXPECT_EQ(t.Calls[1].From, "src/run/main.p:1");
  ASSERT_EQ(t.Queries.size(), 1u);
  EXPECT_EQ(t.Queries[0].File, "src/sub.p");
  EXPECT_EQ(t.Queries[0].Line, 1);
  ASSERT_EQ(t.Queries[0].Tables.size(), 1u);
  // Tables are named with their database's name as a prefix.
  EXPECT_EQ(t.Queries[0].Tables[0].Table, "sports.Item");
  EXPECT_EQ(t.Queries[0].Tables[0].RecordsGot, 2);
}

TEST(RunTest, OnlyDatabasesWithAConnectSettingAreSent) {
  testkit::SessionFixture none("    databases:\n      - name: a\n");
  // When no database has a connect setting, the request field is JSON null, not an empty array.
  EXPECT_TRUE(RequestDatabases(*none.Session).is_null());
  testkit::SessionFixture some(
      "    databases:\n      - name: a\n        connect: -db a -1\n"
      "      - name: b\n      - name: c\n        connect: -db c\n        aliases: [x, y]\n");
  // b is skipped and order follows the configuration; a database without aliases still gets an
  // empty aliases array.
  EXPECT_EQ(base::json::Dump(RequestDatabases(*some.Session)),
            R"([{"name":"a","connect":"-db a -1","aliases":[]},)"
            R"({"name":"c","connect":"-db c","aliases":["x","y"]}])");
}

}  // namespace
}  // namespace vexo::worker
