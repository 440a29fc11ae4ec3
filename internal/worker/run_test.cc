#include "internal/worker/run.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/worker/testkit.h"

namespace vexo::worker {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSchema =
    "ADD TABLE \"Item\"\n\nADD FIELD \"ItemNum\" OF \"Item\" AS integer\n\n"
    "ADD INDEX \"ItemNum\" ON \"Item\"\n  PRIMARY\n  INDEX-FIELD \"ItemNum\" ASCENDING\n\n";

// An environment that may run the programs under src/run.
struct Fixture : testkit::SessionFixture {
  explicit Fixture(const std::string& extra = "")
      : SessionFixture("    policy: {run: true}\n    runnableRoots: [src/run]\n" + extra) {}
};

TEST(RunTest, RefusesBeforeAnythingStarts) {
  Fixture f;
  f.install.SetFaults({{"requestLog", f.install.log()}});
  testkit::SessionFixture off("    runnableRoots: [src/run]\n");
  testkit::SessionFixture no_roots("    policy: {run: true}\n");
  // A link inside the runnable roots to a program outside them.
  std::string outside = f.project.File("src/other.p", "MESSAGE \"x\".\n");
  f.project.File("src/run/.keep", "");
  std::filesystem::create_symlink(outside, f.project.root + "/src/run/link.p");
  struct Case {
    const Session* s;
    std::string program;
    std::vector<std::string> trace;
    std::string error;
  } cases[] = {
      {off.session.get(),
       "src/run/a.p",
       {},
       "vexo-run is disabled for environment \"dev\": set `policy: { run: true }` for it in the "
       "VE-XO config"},
      {no_roots.session.get(),
       "src/run/a.p",
       {},
       "environment \"dev\" has no runnableRoots: list the folders whose programs vexo-run may "
       "run"},
      {f.session.get(), "src/run/a.w", {}, "src/run/a.w: only .p procedures can be run"},
      {f.session.get(), "src/run/A.cls", {}, "src/run/A.cls: only .p procedures can be run"},
      {f.session.get(), "src/run.d/noext", {}, "src/run.d/noext: only .p procedures can be run"},
      {f.session.get(), "src/other.p", {}, "src/other.p is outside src/run"},
      {f.session.get(), "src/run/../../x.p", {}, "src/run/../../x.p is outside src/run"},
      {f.session.get(), "src/run/link.p", {}, "src/run/link.p is outside src/run"},
      {f.session.get(),
       "src/run/a.p",
       {"calls", "Queries"},
       "unknown trace \"Queries\": use queries, calls"},
  };
  for (const auto& c : cases) {
    auto r = worker::Run(base::Context::Background(), *c.s, c.program, 0s, c.trace);
    ASSERT_FALSE(r.ok()) << c.program;
    EXPECT_EQ(r.error().message(), c.error);
  }
  EXPECT_TRUE(testkit::ReadLog(f.install.log()).empty());
}

TEST(RunTest, ReportsTheOutcomeOutputAndErrorsOfTheProgram) {
  Fixture f;
  f.project.File("src/run/Hello.P",
                 "MESSAGE \"hello\".\n"
                 "/* @standin raise 42 Something odd */\n"
                 "/* @standin raise 42 Something odd */\n"
                 "MESSAGE \"after\".\n");
  f.project.File("src/run/fails.p",
                 "BLOCK-LEVEL ON ERROR UNDO, THROW.\nRETURN ERROR \"it broke\".\n");
  auto ok = worker::Run(base::Context::Background(), *f.session, "src/run/Hello.P", 0s, {});
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->outcome, "completed");
  EXPECT_EQ(ok->program, "src/run/Hello.P");
  EXPECT_NE(ok->output.find("hello\n"), std::string::npos) << ok->output;
  EXPECT_NE(ok->output.find("after\n"), std::string::npos);
  // The error printed twice on the terminal is reported once.
  EXPECT_EQ(ok->errors, (std::vector<std::string>{"Something odd (42)"}));
  EXPECT_FALSE(base::json::Encode(*ok).contains("trace"));

  auto failed = worker::Run(base::Context::Background(), *f.session, "src/run/fails.p", 0s, {});
  ASSERT_TRUE(failed.ok()) << failed.error().message();
  EXPECT_EQ(failed->outcome, "error");
  EXPECT_EQ(failed->errors, (std::vector<std::string>{"it broke"}));
}

TEST(RunTest, AProcessThatDiesOrRunsTooLongCrashes) {
  Fixture f;
  f.project.File("src/run/crash.p", "/* @standin crash */\n");
  f.project.File("src/run/slow.p", "/* @standin delay 5 */\n");
  auto crashed =
      worker::Run(base::Context::Background(), *f.session, "src/run/crash.p", 0s, {"calls"});
  ASSERT_TRUE(crashed.ok()) << crashed.error().message();
  EXPECT_EQ(crashed->outcome, "crashed");
  ASSERT_FALSE(crashed->errors.empty());
  EXPECT_EQ(crashed->errors[0].rfind("OpenEdge session produced no result: ", 0), 0u)
      << crashed->errors[0];
  EXPECT_NE(crashed->output.find("SYSTEM ERROR"), std::string::npos);
  ASSERT_TRUE(crashed->trace);  // the log as far as it got

  auto slow = worker::Run(base::Context::Background(), *f.session, "src/run/slow.p", 1s, {});
  ASSERT_TRUE(slow.ok()) << slow.error().message();
  EXPECT_EQ(slow->outcome, "crashed");
  EXPECT_NE(slow->errors[0].find("timed out after 1s"), std::string::npos) << slow->errors[0];
  EXPECT_LT(slow->durationMs, 4000);
}

TEST(RunTest, OutputIsCutAtItsLimit) {
  Fixture f;
  std::string line(63, 'x');  // 64 bytes a line with its line end
  struct Case {
    int lines;
    bool truncated;
  } cases[] = {{1024, false}, {1025, true}};
  for (const auto& c : cases) {
    std::string source;
    for (int i = 0; i < c.lines; ++i) source += "MESSAGE \"" + line + "\".\n";
    f.project.File("src/run/out.p", source);
    auto r = worker::Run(base::Context::Background(), *f.session, "src/run/out.p", 0s, {});
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->truncated, c.truncated);
    EXPECT_EQ(r->output.size(), std::min<size_t>(c.lines * 64, kMaxRunOutput));
  }
}

TEST(RunTest, TracesQueriesAndCalls) {
  Fixture f(
      "    databases:\n      - name: sports\n        connect: -db db/sports -1\n"
      "      - name: nothere\n");
  f.project.File("db/sports/schema.df", kSchema);
  f.project.File("db/sports/Item.jsonl", "{\"ItemNum\": 1}\n{\"ItemNum\": 2}\n");
  f.project.File("src/run/main.p", "RUN sub.p.\n");
  f.project.File("src/sub.p", "FOR EACH Item NO-LOCK WHERE Item.ItemNum > 0:\nEND.\n");
  auto r = worker::Run(base::Context::Background(), *f.session, "src/run/main.p", 0s,
                       {"calls", "queries", "calls"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->outcome, "completed") << base::json::Dump(base::json::Encode(*r));
  ASSERT_EQ(r->databases.size(), 1u);
  EXPECT_TRUE(r->databases[0].connected);
  ASSERT_TRUE(r->trace);
  const RunTrace& t = *r->trace;
  ASSERT_EQ(t.calls.size(), 2u) << base::json::Dump(base::json::Encode(t));
  EXPECT_EQ(t.calls[0].call, "Run src/run/main.p");
  EXPECT_EQ(t.calls[1].call, "Run src/sub.p");
  EXPECT_EQ(t.calls[1].from, "src/run/main.p:1");
  ASSERT_EQ(t.queries.size(), 1u);
  EXPECT_EQ(t.queries[0].file, "src/sub.p");
  EXPECT_EQ(t.queries[0].line, 1);
  ASSERT_EQ(t.queries[0].tables.size(), 1u);
  EXPECT_EQ(t.queries[0].tables[0].table, "sports.Item");
  EXPECT_EQ(t.queries[0].tables[0].recordsGot, 2);
}

TEST(RunTest, OnlyDatabasesWithAConnectSettingAreSent) {
  testkit::SessionFixture none("    databases:\n      - name: a\n");
  EXPECT_TRUE(RequestDatabases(*none.session).is_null());
  testkit::SessionFixture some(
      "    databases:\n      - name: a\n        connect: -db a -1\n"
      "      - name: b\n      - name: c\n        connect: -db c\n        aliases: [x, y]\n");
  EXPECT_EQ(base::json::Dump(RequestDatabases(*some.session)),
            R"([{"name":"a","connect":"-db a -1","aliases":[]},)"
            R"({"name":"c","connect":"-db c","aliases":["x","y"]}])");
}

}  // namespace
}  // namespace vexo::worker
