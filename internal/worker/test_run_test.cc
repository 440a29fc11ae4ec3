/*
 * Drives ListTests, TestRoots and RunTests against projects built by the session test kit, whose
 * OpenEdge installation runs the tests program and obeys the faults set through SetFaults. The
 * tests cover listing and its errors, the fallback of test roots, roots outside an untrusted
 * project, per-file results and the summary, choosing single tests, files that can't run,
 * time-outs, cancellation, crashes and a session dying at start. Each test builds its own fixture,
 * because the configuration differs between cases, and the cancellation test reads the
 * installation's request log to know when to cancel.
 */
#include "internal/worker/test_run.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <thread>

#include "internal/base/format.h"
#include "internal/oe/testkit.h"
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

// A procedure test without BLOCK-LEVEL, so listing warns about it unless the startup parameters
// set -undothrow; its MESSAGE becomes the file's Output "from testOne".
constexpr const char* kProcTest =
    "@Test.\n"
    "PROCEDURE testOne:\n"
    "  MESSAGE \"from testOne\".\n"
    "END PROCEDURE.\n";

// An environment that may run tests, with ABLUnit on its PROPATH and tests under src/test.
struct TestRunFixture : testkit::SessionFixture {
  // `extra` is appended inside the environment's block, hence the four-space indent. policy.tests
  // must be true or RunTests refuses, and src on PROPATH is what lets the classes under src/test
  // compile.
  explicit TestRunFixture(const std::string& extra = "")
      : SessionFixture("    policy: {tests: true}\n    propath: [src, \"${DLC}/tty\"]\n" + extra) {
    // The requestLog fault records each request to Install.log(), which the cancellation test
    // polls for a "start" entry.
    Install.SetFaults({{"requestLog", Install.log()}});
    Project.File("src/test/MathTest.cls", kMathTest);
    Project.File("src/test/proc.p", kProcTest);
    // Not a test and outside src/test, this file drives the "outside the test roots" and "has no
    // @Test methods" errors, and the src/app folder drives "no tests found".
    Project.File("src/app/notatest.p", "MESSAGE \"x\".\n");
  }
};

// Reduces a listing to its paths so order and membership can be compared in one expectation.
std::vector<std::string> Files(const std::vector<ablunit::TestFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.File);
  return out;
}

TEST(TestRunTest, ListsTestFilesOfTheTestRootsWithWarnings) {
  TestRunFixture f;
  // No paths means the test roots, here src by fallback; both files come back with MathTest.cls
  // ahead of proc.p.
  auto all = ListTests(*f.Session, {});
  ASSERT_TRUE(all.ok()) << all.error().message();
  EXPECT_EQ(Files(*all), (std::vector<std::string>{"src/test/MathTest.cls", "src/test/proc.p"}));
  EXPECT_TRUE((*all)[0].Warnings.empty());
  ASSERT_EQ((*all)[1].Warnings.size(), 1u);
  // rfind with position 0 is a prefix check: the warning starts with the quoted text.
  EXPECT_EQ((*all)[1].Warnings[0].rfind("no BLOCK-LEVEL ON ERROR UNDO, THROW: ", 0), 0u);

  // With -undothrow 2, proc.p no longer warns. Given paths keep their order, and proc.p, named
  // directly and again through its folder, appears once: two entries, not three.
  TestRunFixture undo("    startupParameters: \"-undothrow 2\"\n");
  auto quiet = ListTests(*undo.Session, {"src/test/proc.p", "src/test"});
  ASSERT_TRUE(quiet.ok()) << quiet.error().message();
  EXPECT_EQ(Files(*quiet), (std::vector<std::string>{"src/test/proc.p", "src/test/MathTest.cls"}));
  EXPECT_TRUE((*quiet)[0].Warnings.empty());

  struct Case {
    std::string Extra, Path, Error;
  } cases[] = {
      {"    testRoots: [src/test]\n", "src/app/notatest.p",
       "src/app/notatest.p is outside the test roots (src/test)"},
      {"", "src/test/gone.p", "src/test/gone.p: not found"},
      {"", "src/app/notatest.p",
       "src/app/notatest.p has no @Test methods or procedures and is not a @TestSuite"},
      // No path: every test root, and a missing one names the setting that holds it.
      {"    testRoots: [src/test, tests]\n", "", "testRoots entry \"tests\": no such folder"},
  };
  // A fresh fixture per case, since Extra changes the configuration.
  for (const auto& c : cases) {
    TestRunFixture g(c.Extra);
    auto r = ListTests(
        *g.Session, c.Path.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Path});
    ASSERT_FALSE(r.ok()) << c.Path;
    EXPECT_EQ(r.error().message(), c.Error);
  }
}

// A test root outside a project the user hasn't trusted, which a file of the project sets, is left
// out of the listing (the configuration's warning names it) and the other roots are listed; one
// that the user's own file sets, or any in a trusted project, is listed.
TEST(TestRunTest, ListingLeavesOutATestRootOutsideAnUntrustedProject) {
  // ListsOutside is what each case expects of the root "../shared-tests" that lies outside the
  // project.
  struct Case {
    const char* Name;
    bool UserSets, Trusted, ListsOutside;
  } cases[] = {
      {"the project's file sets the roots", false, false, false},
      {"the user's own file sets the roots", true, false, true},
      {"the project is trusted", false, true, true},
  };
  // Two roots in the common section, one inside the project and one beside it.
  const std::string roots = "common: {testRoots: [tests, ../shared-tests]}\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    config::testkit::Project p;
    p.File("tests/a_test.p", kProcTest);
    // Dir.Write puts the file next to the project folder, where "../shared-tests" resolves, while
    // p.File writes inside it.
    p.Dir.Write("shared-tests/b_test.p", kProcTest);
    // The roots come either from the user's own file or, at the shared call below, from the
    // project's file, never both.
    if (c.UserSets) p.User(roots);
    if (c.Trusted) p.Trust();
    if (!c.UserSets) p.Shared(roots);
    auto env = p.Load().Resolve("");
    ASSERT_TRUE(env.ok()) << env.error().message();
    auto s = NewSession(p.Root, *env, oe::testkit::MakeInstallation(p.Dir, "dlc", "12.8"));
    ASSERT_TRUE(s.ok()) << s.error().message();
    auto listed = ListTests(**s, {});
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    std::vector<std::string> files = Files(*listed);
    // An untrusted project's outside root is dropped, leaving one file; otherwise both are listed.
    ASSERT_EQ(files.size(), c.ListsOutside ? 2u : 1u);
    EXPECT_EQ(files[0], "tests/a_test.p");
    // The outside path is not under the project, so only its end is compared.
    if (c.ListsOutside) EXPECT_TRUE(files[1].ends_with("shared-tests/b_test.p")) << files[1];
  }
}

TEST(TestRunTest, TestRootsFallBackToSourceRootsThenTheProject) {
  testkit::SessionFixture with("    testRoots: [t1, t2]\n");
  // Explicit testRoots win as given; without them the fixture's source root src is used.
  EXPECT_EQ(TestRoots(*with.Session), (std::vector<std::string>{"t1", "t2"}));
  testkit::SessionFixture sources;
  EXPECT_EQ(TestRoots(*sources.Session), (std::vector<std::string>{"src"}));
}

TEST(TestRunTest, RunsFilesAndReportsFailuresWithProjectFrames) {
  TestRunFixture f;
  // Empty paths and zero timeout: every test root, with the default limit.
  auto r = RunTests(base::Context::Background(), *f.Session, {}, false, 0s);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(r->Success);
  ASSERT_EQ(r->Files.size(), 2u) << base::json::Dump(base::json::Encode(*r));
  const TestFileResult& math = r->Files[0];
  EXPECT_EQ(math.File, "src/test/MathTest.cls");
  EXPECT_EQ(math.Outcome, "failed");
  EXPECT_EQ(math.Tests, 2);
  EXPECT_EQ(math.Passed, 1);
  EXPECT_EQ(math.Failed, 1);
  ASSERT_EQ(math.Cases.size(), 1u);  // the passed test only counts
  const TestCaseResult& c = math.Cases[0];
  EXPECT_EQ(c.Name, "testSub");
  EXPECT_EQ(c.Status, "failed");
  EXPECT_EQ(c.Message, "expected 2 but was 3");
  EXPECT_EQ(c.File, "src/test/MathTest.cls");
  EXPECT_EQ(c.Line, 8);
  ASSERT_EQ(c.Stack.size(), 1u);  // the ABLUnit runner's frame is not the project's
  EXPECT_EQ(c.Stack[0], "src/test/MathTest.cls:8 testSub test.MathTest");
  // Empty because MathTest is a class, not a test suite.
  EXPECT_EQ(c.ClassName, "");

  const TestFileResult& proc = r->Files[1];
  EXPECT_EQ(proc.Outcome, "passed");
  EXPECT_EQ(proc.Output, "from testOne");
  ASSERT_EQ(proc.Warnings.size(), 1u);
  EXPECT_TRUE(proc.Warnings[0].ends_with(" (see the output for such messages)"));
  // Three tests in two files: MathTest's two and proc.p's one; passed 2 is testAdd plus testOne.
  EXPECT_EQ(base::json::Dump(base::json::Encode(r->Summary)),
            R"({"files":2,"tests":3,"passed":2,"failed":1,"errors":0,"skipped":0})");

  // With all set, the one passing case is listed as well.
  auto passed = RunTests(base::Context::Background(), *f.Session, {"src/test/proc.p"}, true, 0s);
  ASSERT_TRUE(passed.ok()) << passed.error().message();
  EXPECT_TRUE(passed->Success);
  ASSERT_EQ(passed->Files[0].Cases.size(), 1u);  // "all" lists the passed ones too
  EXPECT_EQ(passed->Files[0].Cases[0].Status, "passed");
}

TEST(TestRunTest, PlansSingleTestsAndRefusesWhatCantBeChosen) {
  TestRunFixture f;
  f.Project.File("src/test/Suite.cls",
                 "@TestSuite(classes=\"test.MathTest\").\nCLASS test.Suite:\nEND CLASS.\n");
  // The test name matches without regard to case: "testadd" selects testAdd, and only that one
  // test runs.
  auto one = RunTests(base::Context::Background(), *f.Session, {"src/test/MathTest.cls#testadd"},
                      true, 0s);
  ASSERT_TRUE(one.ok()) << one.error().message();
  ASSERT_EQ(one->Files.size(), 1u);
  EXPECT_EQ(one->Files[0].Outcome, "passed");
  EXPECT_EQ(one->Files[0].Tests, 1);

  // Two selections in one file merge into a single file result running both tests.
  auto both =
      RunTests(base::Context::Background(), *f.Session,
               {"src/test/MathTest.cls#testSub", "src/test/MathTest.cls#testAdd"}, false, 0s);
  ASSERT_TRUE(both.ok()) << both.error().message();
  ASSERT_EQ(both->Files.size(), 1u);
  EXPECT_EQ(both->Files[0].Tests, 2);

  // Naming the whole file alongside one of its tests runs the whole file: 2 tests.
  auto whole = RunTests(base::Context::Background(), *f.Session,
                        {"src/test/MathTest.cls#testSub", "src/test/MathTest.cls"}, false, 0s);
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  EXPECT_EQ(whole->Files[0].Tests, 2);

  struct Case {
    std::vector<std::string> Paths;
    std::string Error;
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
    auto r = RunTests(base::Context::Background(), *f.Session, c.Paths, false, 0s);
    ASSERT_FALSE(r.ok()) << c.Paths[0];
    EXPECT_EQ(r.error().message(), c.Error);
  }
  // The default fixture doesn't set policy.tests, so the run is refused before anything starts.
  testkit::SessionFixture off;
  auto refused = RunTests(base::Context::Background(), *off.Session, {}, false, 0s);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "policy.tests is false by default, so running tests is refused for environment "
            "\"dev\": set `policy: { tests: true }` for it in the user configuration file or the "
            "project's .vexo.yaml");
}

TEST(TestRunTest, FilesThatCantRunAreErrorsAndTheOthersStillRun) {
  // The working folder, always last on PROPATH, is not the project root here.
  TestRunFixture f("    workingDirectory: wd\n    testRoots: [src, extra]\n");
  // Creates the wd folder the configuration names.
  f.Project.File("wd/.keep", "");
  f.Project.File(
      "extra/test/Lost.cls",
      "CLASS test.Lost:\n  @Test.\n  METHOD PUBLIC VOID t():\n  END METHOD.\nEND CLASS.\n");
  // A compile error reaches the file as a Diagnostic with number 196, not as a Message.
  f.Project.File("src/test/broken.p",
                 "@Test.\nPROCEDURE t:\n  DEFINE VARIABLE x AS INTEGER NO-UNDO.\n"
                 "  x = . /* @standin error 196 Could not understand. */\n"
                 "END PROCEDURE.\n");
  // A suite that names no classes runs nothing and is reported as "no test ran".
  f.Project.File("src/test/Empty.cls",
                 "@TestSuite(classes=\"\").\nCLASS test.Empty:\nEND CLASS.\n");
  // Three failing files come first, and proc.p still passes: one file's error doesn't stop later
  // ones.
  auto r = RunTests(
      base::Context::Background(), *f.Session,
      {"extra/test/Lost.cls", "src/test/broken.p", "src/test/Empty.cls", "src/test/proc.p"}, false,
      0s);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(r->Success);
  ASSERT_EQ(r->Files.size(), 4u);
  EXPECT_EQ(r->Files[0].Outcome, "error");
  EXPECT_EQ(r->Files[0].Messages,
            (std::vector<std::string>{
                "extra/test/Lost.cls is not under any PROPATH entry, so its class can't be "
                "compiled"}));
  EXPECT_EQ(r->Files[1].Outcome, "error");
  EXPECT_TRUE(r->Files[1].Messages.empty());
  ASSERT_EQ(r->Files[1].Diagnostics.size(), 1u);
  EXPECT_EQ(r->Files[1].Diagnostics[0].Number, 196);
  EXPECT_EQ(r->Files[2].Outcome, "error");
  EXPECT_EQ(r->Files[2].Messages, (std::vector<std::string>{"no test ran"}));
  EXPECT_EQ(r->Files[3].Outcome, "passed");
}

TEST(TestRunTest, ATimeOutInterruptsTheFileRunningAndSkipsTheRest) {
  TestRunFixture f;
  f.Project.File("src/test/a.p", "@Test.\nPROCEDURE quick:\nEND PROCEDURE.\n");
  f.Project.File("src/test/b.p",
                 "@Test.\nPROCEDURE first:\nEND PROCEDURE.\n"
                 "@Test.\nPROCEDURE slow:\n  /* @standin hang */\nEND PROCEDURE.\n");
  f.Project.File("src/test/c.p", "@Test.\nPROCEDURE never:\nEND PROCEDURE.\n");
  // The limit counts from before the client starts, which a loaded machine can take most of: a
  // run whose limit fell before b.p's slow test began is run again with twice the limit. Wherever
  // it falls, the file running then is interrupted, those before it passed and those after it
  // didn't run.
  const std::string stopped_in_slow =
      "1 test ended before the session stopped; it stopped during " + f.Project.Root +
      "/src/test/b.p:slow (failure details are only in ABLUnit's final report, which wasn't "
      "written)";
  // The limit doubles from 2s: 2, 4, 8, 16 and 32 seconds may each run, and the assertion at the
  // end fails once the limit reaches 64s without the wanted stop.
  for (std::chrono::seconds limit = 2s;; limit *= 2) {
    SCOPED_TRACE(base::Format("limit %s", limit));
    auto r = RunTests(base::Context::Background(), *f.Session,
                      {"src/test/a.p", "src/test/b.p", "src/test/c.p"}, false, limit);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->TimedOut);
    EXPECT_FALSE(r->Crash);
    EXPECT_FALSE(r->Success);
    ASSERT_EQ(r->Files.size(), 3u);
    // `running` ends at the first file that didn't pass, which must be the interrupted one.
    size_t running = 0;
    while (running < r->Files.size() && r->Files[running].Outcome == "passed") ++running;
    ASSERT_LT(running, r->Files.size());
    EXPECT_EQ(r->Files[running].Outcome, "interrupted");
    for (size_t later = running + 1; later < r->Files.size(); ++later) {
      EXPECT_EQ(r->Files[later].Outcome, "not run") << r->Files[later].File;
    }
    EXPECT_EQ(r->Note, base::Format("The run timed out after %s: the file running then is "
                                    "interrupted and later files didn't run; pass a longer "
                                    "timeout, or run fewer files.",
                                    limit));
    // A procedure's tests are named after its file.
    if (running == 1 && r->Files[1].Messages == std::vector<std::string>{stopped_in_slow}) {
      EXPECT_EQ(r->Files[0].Outcome, "passed");
      EXPECT_EQ(r->Files[1].Tests, 1);
      break;
    }
    // Reached when the limit fell elsewhere, such as during a.p or before the client started; the
    // loop then retries with twice the limit.
    ASSERT_LT(limit, 64s) << "the limit never fell during b.p's slow test";
  }
}

// A run whose call ends (VE-XO is shutting down) says it was stopped, not that the session died.
TEST(TestRunTest, ARunStoppedByTheEndOfItsCallSaysSo) {
  TestRunFixture f;
  f.Project.File("src/test/stuck.p",
                 "@Test.\nPROCEDURE waits:\n  /* @standin hang */\nEND PROCEDURE.\n");
  // The run's context is cancelled from another thread, as when the caller's call ends.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Waits, for up to 120s, for the log to show the run has started, so cancellation lands while
  // stuck.p hangs rather than before launch.
  std::thread stop([&, cancel = cancel] {
    testkit::Eventually(
        [&] {
          auto log = testkit::ReadLog(f.Install.log());
          return std::any_of(log.begin(), log.end(), [](const base::json::Value& l) {
            return l.value("kind", "") == "start";
          });
        },
        120s);
    cancel();
  });
  auto r = RunTests(ctx, *f.Session, {"src/test/stuck.p", "src/test/proc.p"}, false, 0s);
  // Joined before checking, so the thread never outlives the fixture it reads.
  stop.join();
  ASSERT_TRUE(r.ok()) << r.error().message();
  // A cancelled run is reported through Note and the file outcomes, not as a crash.
  EXPECT_FALSE(r->Crash);
  EXPECT_EQ(r->Files[0].Outcome, "interrupted");
  EXPECT_EQ(r->Files[1].Outcome, "not run");
  EXPECT_EQ(r->Note,
            "The run was stopped before it ended: VE-XO is shutting down. Tests that ended before "
            "are counted; the file running then is interrupted and later files didn't run.");
}

TEST(TestRunTest, ACrashNamesTheFileTheTestAndTheProtrace) {
  TestRunFixture f;
  f.Project.File("src/test/boom.p",
                 "@Test.\nPROCEDURE fine:\nEND PROCEDURE.\n"
                 "@Test.\nPROCEDURE dies:\n  /* @standin crash */\nEND PROCEDURE.\n");
  auto r = RunTests(base::Context::Background(), *f.Session, {"src/test/boom.p", "src/test/proc.p"},
                    false, 0s);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(r->Crash);
  EXPECT_EQ(r->Crash->File, "src/test/boom.p");
  // Crash.Test is the absolute path and procedure name, whereas Crash.File is shown relative to
  // the project.
  EXPECT_EQ(r->Crash->Test, f.Project.Root + "/src/test/boom.p:dies");
  EXPECT_EQ(r->Crash->Protrace.rfind("protrace.", 0), 0u) << r->Crash->Protrace;
  EXPECT_FALSE(r->Crash->Stack.empty());
  EXPECT_EQ(r->Files[0].Outcome, "crashed");
  // The test that ended before the crash still counts as passed.
  EXPECT_EQ(r->Files[0].Passed, 1);
  EXPECT_EQ(r->Files[1].Outcome, "not run");
  EXPECT_EQ(r->Note.rfind("The OpenEdge session crashed during test " + r->Crash->Test +
                              " (OpenEdge session produced no result: ",
                          0),
            0u)
      << r->Note;
}

TEST(TestRunTest, ASessionThatDiesAtStartCutsItsOutputAndIgnoresOldProtraces) {
  std::string output;
  while (output.size() < 70000) output += "\xc3\xa9";  // two bytes a character
  TestRunFixture f;
  // exitAtStart makes the session exit at start with this output.
  f.Install.SetFaults({{"exitAtStart", {{"output", output}}}, {"members", {"vexo_tests.r"}}});
  // A protrace file already present before the run.
  std::string old = f.Project.File("protrace.1", "old crash\n");
  struct timeval times[2] = {{1000, 0}, {1000, 0}};
  // Sets its access and modification times to second 1000 of the epoch, long before the run, so it
  // must not be reported as this crash's protrace.
  ASSERT_EQ(::utimes(old.c_str(), times), 0);
  auto r = RunTests(base::Context::Background(), *f.Session, {"src/test/proc.p"}, false, 0s);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(r->Crash);
  EXPECT_EQ(r->Crash->File, "src/test/proc.p");
  // Empty, since the session died before any test began.
  EXPECT_EQ(r->Crash->Test, "");
  EXPECT_EQ(r->Crash->Protrace, "none written in . (OpenEdge writes one only for some crashes)");
  EXPECT_EQ(r->Files[0].Outcome, "crashed");
  EXPECT_EQ(r->Files[0].Messages,
            (std::vector<std::string>{
                "ABLUnit recorded no progress: the session died before the file's tests started"}));
  EXPECT_EQ(r->Note.rfind("The OpenEdge session crashed in src/test/proc.p, before any of its "
                          "tests started (",
                          0),
            0u)
      << r->Note;
  const std::string mark = "\n\xe2\x80\xa6 (truncated)";
  ASSERT_TRUE(r->Output.ends_with(mark));
  // Output is cut to 65536 bytes plus the mark; 65536 is even and every character is two bytes, so
  // the cut falls between characters.
  EXPECT_EQ(r->Output.size(), 65536 + mark.size());  // an even cut: no character is split
}

}  // namespace
}  // namespace vexo::worker
