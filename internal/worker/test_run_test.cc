#include "internal/worker/test_run.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include "internal/worker/testkit.h"

namespace vexo::worker {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMathTest =
    "BLOCK-LEVEL ON ERROR UNDO, THROW.\n"
    "CLASS test.MathTest:\n"
    "  @Test.\n"
    "  METHOD PUBLIC VOID testAdd():\n"
    "  END METHOD.\n"
    "  @Test.\n"
    "  METHOD PUBLIC VOID testSub():\n"
    "    /* @standin fail expected 2 but was 3 */\n"
    "  END METHOD.\n"
    "END CLASS.\n";

constexpr const char* kProcTest =
    "@Test.\n"
    "PROCEDURE testOne:\n"
    "  MESSAGE \"from testOne\".\n"
    "END PROCEDURE.\n";

// An environment that may run tests, with ABLUnit on its PROPATH and tests under src/test.
struct Fixture : testkit::SessionFixture {
  explicit Fixture(const std::string& extra = "")
      : SessionFixture("    policy: {tests: true}\n    propath: [src, \"${DLC}/tty\"]\n" + extra) {
    install.SetFaults({{"requestLog", install.log()}});
    project.File("src/test/MathTest.cls", kMathTest);
    project.File("src/test/proc.p", kProcTest);
    project.File("src/app/notatest.p", "MESSAGE \"x\".\n");
  }
};

std::vector<std::string> Files(const std::vector<ablunit::TestFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.file);
  return out;
}

TEST(TestRunTest, ListsTestFilesOfTheTestRootsWithWarnings) {
  Fixture f;
  auto all = ListTests(*f.session, {});
  ASSERT_TRUE(all.ok()) << all.error().message();
  EXPECT_EQ(Files(*all), (std::vector<std::string>{"src/test/MathTest.cls", "src/test/proc.p"}));
  EXPECT_TRUE((*all)[0].warnings.empty());
  ASSERT_EQ((*all)[1].warnings.size(), 1u);
  EXPECT_EQ((*all)[1].warnings[0].rfind("no BLOCK-LEVEL ON ERROR UNDO, THROW: ", 0), 0u);

  Fixture undo("    startupParameters: \"-undothrow 2\"\n");
  auto quiet = ListTests(*undo.session, {"src/test/proc.p", "src/test"});
  ASSERT_TRUE(quiet.ok()) << quiet.error().message();
  EXPECT_EQ(Files(*quiet), (std::vector<std::string>{"src/test/proc.p", "src/test/MathTest.cls"}));
  EXPECT_TRUE((*quiet)[0].warnings.empty());

  struct Case {
    std::string extra, path, error;
  } cases[] = {
      {"    testRoots: [src/test]\n", "src/app/notatest.p",
       "src/app/notatest.p is outside the test roots (src/test)"},
      {"", "src/test/gone.p", "src/test/gone.p: not found"},
      {"", "src/app/notatest.p",
       "src/app/notatest.p has no @Test methods or procedures and is not a @TestSuite"},
      // No path: every test root, and a missing one names the setting that holds it.
      {"    testRoots: [src/test, tests]\n", "", "testRoots entry \"tests\": no such folder"},
  };
  for (const auto& c : cases) {
    Fixture g(c.extra);
    auto r = ListTests(*g.session, c.path.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{c.path});
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(TestRunTest, TestRootsFallBackToSourceRootsThenTheProject) {
  testkit::SessionFixture with("    testRoots: [t1, t2]\n");
  EXPECT_EQ(TestRoots(*with.session), (std::vector<std::string>{"t1", "t2"}));
  testkit::SessionFixture sources;
  EXPECT_EQ(TestRoots(*sources.session), (std::vector<std::string>{"src"}));
}

TEST(TestRunTest, RunsFilesAndReportsFailuresWithProjectFrames) {
  Fixture f;
  auto r = RunTests(base::Context::Background(), *f.session, {}, false, 0s);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(r->success);
  ASSERT_EQ(r->files.size(), 2u) << base::json::Dump(base::json::Encode(*r));
  const TestFileResult& math = r->files[0];
  EXPECT_EQ(math.file, "src/test/MathTest.cls");
  EXPECT_EQ(math.outcome, "failed");
  EXPECT_EQ(math.tests, 2);
  EXPECT_EQ(math.passed, 1);
  EXPECT_EQ(math.failed, 1);
  ASSERT_EQ(math.cases.size(), 1u);  // the passed test only counts
  const TestCaseResult& c = math.cases[0];
  EXPECT_EQ(c.name, "testSub");
  EXPECT_EQ(c.status, "failed");
  EXPECT_EQ(c.message, "expected 2 but was 3");
  EXPECT_EQ(c.file, "src/test/MathTest.cls");
  EXPECT_EQ(c.line, 8);
  ASSERT_EQ(c.stack.size(), 1u);  // the ABLUnit runner's frame is not the project's
  EXPECT_EQ(c.stack[0], "src/test/MathTest.cls:8 testSub test.MathTest");
  EXPECT_EQ(c.className, "");

  const TestFileResult& proc = r->files[1];
  EXPECT_EQ(proc.outcome, "passed");
  EXPECT_EQ(proc.output, "from testOne");
  ASSERT_EQ(proc.warnings.size(), 1u);
  EXPECT_TRUE(proc.warnings[0].ends_with(" (see the output for such messages)"));
  EXPECT_EQ(base::json::Dump(base::json::Encode(r->summary)),
            R"({"files":2,"tests":3,"passed":2,"failed":1,"errors":0,"skipped":0})");

  auto passed = RunTests(base::Context::Background(), *f.session, {"src/test/proc.p"}, true, 0s);
  ASSERT_TRUE(passed.ok()) << passed.error().message();
  EXPECT_TRUE(passed->success);
  ASSERT_EQ(passed->files[0].cases.size(), 1u);  // "all" lists the passed ones too
  EXPECT_EQ(passed->files[0].cases[0].status, "passed");
}

TEST(TestRunTest, PlansSingleTestsAndRefusesWhatCantBeChosen) {
  Fixture f;
  f.project.File("src/test/Suite.cls",
                 "@TestSuite(classes=\"test.MathTest\").\nCLASS test.Suite:\nEND CLASS.\n");
  auto one = RunTests(base::Context::Background(), *f.session, {"src/test/MathTest.cls#testadd"},
                      true, 0s);
  ASSERT_TRUE(one.ok()) << one.error().message();
  ASSERT_EQ(one->files.size(), 1u);
  EXPECT_EQ(one->files[0].outcome, "passed");
  EXPECT_EQ(one->files[0].tests, 1);

  auto both =
      RunTests(base::Context::Background(), *f.session,
               {"src/test/MathTest.cls#testSub", "src/test/MathTest.cls#testAdd"}, false, 0s);
  ASSERT_TRUE(both.ok()) << both.error().message();
  ASSERT_EQ(both->files.size(), 1u);
  EXPECT_EQ(both->files[0].tests, 2);

  auto whole = RunTests(base::Context::Background(), *f.session,
                        {"src/test/MathTest.cls#testSub", "src/test/MathTest.cls"}, false, 0s);
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  EXPECT_EQ(whole->files[0].tests, 2);

  struct Case {
    std::vector<std::string> paths;
    std::string error;
  } cases[] = {
      {{"src/test/MathTest.cls#testMul"},
       "src/test/MathTest.cls has no test \"testMul\" (tests: testAdd, testSub)"},
      {{"src/test#testAdd"},
       "src/test#testAdd: a method can only be given for one test class or "
       "procedure"},
      {{"src/test/Suite.cls#testAdd"},
       "src/test/Suite.cls#testAdd: a method can only be given for one test class or procedure"},
      {{"src/app"}, "no tests found in src"},
  };
  for (const auto& c : cases) {
    auto r = RunTests(base::Context::Background(), *f.session, c.paths, false, 0s);
    ASSERT_FALSE(r.ok()) << c.paths[0];
    EXPECT_EQ(r.error().message(), c.error);
  }
  testkit::SessionFixture off;
  auto refused = RunTests(base::Context::Background(), *off.session, {}, false, 0s);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "running tests is disabled for environment \"dev\": set `policy: { tests: true }` for "
            "it in the VE-XO config");
}

TEST(TestRunTest, FilesThatCantRunAreErrorsAndTheOthersStillRun) {
  // The working folder, always last on PROPATH, is not the project root here.
  Fixture f("    workingDirectory: wd\n    testRoots: [src, extra]\n");
  f.project.File("wd/.keep", "");
  f.project.File(
      "extra/test/Lost.cls",
      "CLASS test.Lost:\n  @Test.\n  METHOD PUBLIC VOID t():\n  END METHOD.\nEND CLASS.\n");
  f.project.File("src/test/broken.p",
                 "@Test.\nPROCEDURE t:\n  x = . /* @standin error 196 Could not understand. */\n"
                 "END PROCEDURE.\n");
  f.project.File("src/test/Empty.cls",
                 "@TestSuite(classes=\"\").\nCLASS test.Empty:\nEND CLASS.\n");
  auto r = RunTests(
      base::Context::Background(), *f.session,
      {"extra/test/Lost.cls", "src/test/broken.p", "src/test/Empty.cls", "src/test/proc.p"}, false,
      0s);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(r->success);
  ASSERT_EQ(r->files.size(), 4u);
  EXPECT_EQ(r->files[0].outcome, "error");
  EXPECT_EQ(r->files[0].messages,
            (std::vector<std::string>{
                "extra/test/Lost.cls is not under any PROPATH entry, so its class can't be "
                "compiled"}));
  EXPECT_EQ(r->files[1].outcome, "error");
  EXPECT_TRUE(r->files[1].messages.empty());
  ASSERT_EQ(r->files[1].diagnostics.size(), 1u);
  EXPECT_EQ(r->files[1].diagnostics[0].number, 196);
  EXPECT_EQ(r->files[2].outcome, "error");
  EXPECT_EQ(r->files[2].messages, (std::vector<std::string>{"no test ran"}));
  EXPECT_EQ(r->files[3].outcome, "passed");
}

TEST(TestRunTest, ATimeOutInterruptsTheFileRunningAndSkipsTheRest) {
  Fixture f;
  f.project.File("src/test/a.p", "@Test.\nPROCEDURE quick:\nEND PROCEDURE.\n");
  f.project.File("src/test/b.p",
                 "@Test.\nPROCEDURE first:\nEND PROCEDURE.\n"
                 "@Test.\nPROCEDURE slow:\n  /* @standin delay 30 */\nEND PROCEDURE.\n");
  f.project.File("src/test/c.p", "@Test.\nPROCEDURE never:\nEND PROCEDURE.\n");
  auto r = RunTests(base::Context::Background(), *f.session,
                    {"src/test/a.p", "src/test/b.p", "src/test/c.p"}, false, 2s);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->timedOut);
  EXPECT_FALSE(r->crash);
  EXPECT_FALSE(r->success);
  ASSERT_EQ(r->files.size(), 3u);
  EXPECT_EQ(r->files[0].outcome, "passed");
  EXPECT_EQ(r->files[1].outcome, "interrupted");
  EXPECT_EQ(r->files[1].tests, 1);
  // A procedure's tests are named after its file.
  EXPECT_EQ(r->files[1].messages,
            (std::vector<std::string>{
                "1 test ended before the session stopped; it stopped during " + f.project.root +
                "/src/test/b.p:slow (failure details are only in ABLUnit's "
                "final report, which wasn't written)"}));
  EXPECT_EQ(r->files[2].outcome, "not run");
  EXPECT_EQ(r->note,
            "The run timed out after 2s: the file running then is interrupted and later files "
            "didn't run; pass a longer timeout, or run fewer files.");
}

TEST(TestRunTest, ACrashNamesTheFileTheTestAndTheProtrace) {
  Fixture f;
  f.project.File("src/test/boom.p",
                 "@Test.\nPROCEDURE fine:\nEND PROCEDURE.\n"
                 "@Test.\nPROCEDURE dies:\n  /* @standin crash */\nEND PROCEDURE.\n");
  auto r = RunTests(base::Context::Background(), *f.session, {"src/test/boom.p", "src/test/proc.p"},
                    false, 0s);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(r->crash);
  EXPECT_EQ(r->crash->file, "src/test/boom.p");
  EXPECT_EQ(r->crash->test, f.project.root + "/src/test/boom.p:dies");
  EXPECT_EQ(r->crash->protrace.rfind("protrace.", 0), 0u) << r->crash->protrace;
  EXPECT_FALSE(r->crash->stack.empty());
  EXPECT_EQ(r->files[0].outcome, "crashed");
  EXPECT_EQ(r->files[0].passed, 1);
  EXPECT_EQ(r->files[1].outcome, "not run");
  EXPECT_EQ(r->note.rfind("The OpenEdge session crashed during test " + r->crash->test +
                              " (OpenEdge session produced no result: ",
                          0),
            0u)
      << r->note;
}

TEST(TestRunTest, ASessionThatDiesAtStartCutsItsOutputAndIgnoresOldProtraces) {
  std::string output;
  while (output.size() < 70000) output += "\xc3\xa9";  // two bytes a character
  Fixture f;
  f.install.SetFaults({{"exitAtStart", {{"output", output}}}, {"members", {"vexo_tests.r"}}});
  std::string old = f.project.File("protrace.1", "old crash\n");
  struct timeval times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimes(old.c_str(), times), 0);
  auto r = RunTests(base::Context::Background(), *f.session, {"src/test/proc.p"}, false, 0s);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(r->crash);
  EXPECT_EQ(r->crash->file, "src/test/proc.p");
  EXPECT_EQ(r->crash->test, "");
  EXPECT_EQ(r->crash->protrace, "none written in . (OpenEdge writes one only for some crashes)");
  EXPECT_EQ(r->files[0].outcome, "crashed");
  EXPECT_EQ(r->files[0].messages,
            (std::vector<std::string>{
                "ABLUnit recorded no progress: the session died before the file's tests started"}));
  EXPECT_EQ(r->note.rfind("The OpenEdge session crashed in src/test/proc.p, before any of its "
                          "tests started (",
                          0),
            0u)
      << r->note;
  const std::string mark = "\n\xe2\x80\xa6 (truncated)";
  ASSERT_TRUE(r->output.ends_with(mark));
  EXPECT_EQ(r->output.size(), 65536 + mark.size());  // an even cut: no character is split
}

}  // namespace
}  // namespace vexo::worker
