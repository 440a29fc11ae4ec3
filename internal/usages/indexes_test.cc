#include "internal/usages/indexes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "internal/base/log.h"
#include "internal/worker/testkit.h"

namespace vexo::usages {
namespace {

using V = std::vector<std::string>;

// The wait of an update whose build the test needs ended: only a guard against a build that
// never ends, far past what a loaded machine takes (the test's own time limit comes first).
constexpr auto kUntilBuilt = std::chrono::minutes(10);

TEST(GlobsTest, MatchWholeRelativePathsWithoutRegardToCase) {
  struct Case {
    std::string Pattern, Path;
    bool Match;
  } cases[] = {
      {"app/**/x.p", "app/x.p", true},
      {"app/**/x.p", "app/a/b/x.p", true},
      {"app/**", "app/a/b/x.p", true},
      {"*.p", "a.p", true},
      {"*.p", "d/a.p", false},
      {"a?.p", "ab.p", true},
      {"a?.p", "a.p", false},
      {"a?.p", "a/.p", false},
      {"sales/*.cls", "SALES/Order.CLS", true},
      {"sales/*.cls", "sales/sub/Order.cls", false},
      {"./sales/*.cls", "sales/Order.cls", true},
      {"sales\\*.cls", "sales/Order.cls", true},
      {"a+b(c).p", "a+b(c).p", true},
  };
  for (const auto& c : cases) {
    auto globs = Globs({c.Pattern});
    ASSERT_EQ(globs.size(), 1u) << c.Pattern;
    EXPECT_EQ(globs[0].Matches(c.Path), c.Match) << c.Pattern << " " << c.Path;
  }
}

TEST(IndexesTest, ParallelIsHalfTheProcessorsBetweenOneAndFour) {
  for (auto [cpus, want] :
       std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 1}, {8, 4}, {64, 4}}) {
    EXPECT_EQ(ParallelFor(cpus), want) << cpus;
  }
}

// A stand-in session whose work root lies in its own scratch folder.
struct IndexesFixture : worker::testkit::SessionFixture {
  explicit IndexesFixture(const std::string& extra = "") : worker::testkit::SessionFixture(extra) {
    ::setenv("VEXO_WORK_ROOT", (Project.Dir.At("work")).c_str(), 1);
    Install.SetFaults({{"requestLog", Install.log()}});
  }
  ~IndexesFixture() { ::unsetenv("VEXO_WORK_ROOT"); }
  // The sizes of the compile requests the worker processes received.
  std::vector<size_t> Requests() const {
    std::vector<size_t> out;
    for (const auto& l : worker::testkit::ReadLog(Install.log())) {
      if (l.value("kind", "") == "request" && l["request"].value("op", "") == "compile") {
        out.push_back(l["request"]["files"].size());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(SourceFilesTest, WalksTheSourceRootsThroughTheirPatterns) {
  platform::testkit::ScratchDir dir;
  worker::Session s;
  s.Root = dir.At("proj");
  s.Settings.SourceRoots = {
      {"src", {}, {"**/skip/**"}}, {"src/app", {"*.P"}, {}}, {".hidden", {}, {}}};
  for (const char* p : {"src/a.p", "src/b.W", "src/c.cls", "src/d.i", "src/e.txt", "src/.git/x.p",
                        "src/node_modules/y.p", "src/skip/z.p", "src/app/q.p", ".hidden/h.p"}) {
    dir.Write(std::string("proj/") + p, "");
  }
  auto files = SourceFiles(s);
  ASSERT_TRUE(files.ok()) << files.error().message();
  EXPECT_EQ(*files, (V{".hidden/h.p", "src/a.p", "src/app/q.p", "src/b.W", "src/c.cls"}));

  // No source root: the project root.
  s.Settings.SourceRoots.clear();
  auto all = SourceFiles(s);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 5u);
}

// A committed configuration file is outside input: a root it names outside the project (by a
// path or through a link) is not walked; the user's own configuration file may add one.
TEST(SourceFilesTest, RootsOutsideTheProjectCountOnlyFromTheUserConfiguration) {
  platform::testkit::ScratchDir dir;
  dir.Write("proj/src/a.p", "");
  dir.Write("outside/o.p", "");
  std::filesystem::create_directory_symlink(dir.At("outside"), dir.At("proj/linked"));
  worker::Session s;
  s.Root = dir.At("proj");
  const std::string outside = dir.At("outside");
  s.Settings.SourceRoots = {
      {"src", {}, {}}, {"../outside", {}, {}}, {outside, {}, {}}, {"linked", {}, {}}};
  auto files = SourceFiles(s);
  ASSERT_TRUE(files.ok()) << files.error().message();
  EXPECT_EQ(*files, (V{"src/a.p"}));
  s.Settings.SourceRoots.erase(s.Settings.SourceRoots.begin());
  files = SourceFiles(s);
  ASSERT_TRUE(files.ok()) << files.error().message();
  EXPECT_EQ(*files, V{}) << "no root counts: nothing is walked, not the whole project";

  s.Settings.UserPaths = {outside};
  files = SourceFiles(s);
  ASSERT_TRUE(files.ok()) << files.error().message();
  EXPECT_EQ(*files, (V{outside + "/o.p"}));
}

TEST(IndexesTest, BuildsInRunsOfAHundredOverSeveralPoolsAndQueriesTheResult) {
  IndexesFixture f;
  for (int i = 0; i < 250; ++i) {
    f.Project.File(base::Format("src/p%03d.p", i),
                   "{inc.i}\nFIND FIRST Customer NO-LOCK NO-ERROR.\n");
  }
  f.Project.File("src/calc.p", "MESSAGE 1.\n");
  f.Project.File("src/inc.i", "DEFINE TEMP-TABLE Customer NO-UNDO FIELD CustNum AS INTEGER.\n");
  f.Project.File("src/runner.p", "RUN calc.p.\n");
  Indexes set(f.Session->Workers, 4);
  std::vector<std::pair<int, int>> progress;
  auto st = set.Update(base::Context::Background(), *f.Session, kUntilBuilt,
                       [&](int done, int total) { progress.emplace_back(done, total); });
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(st->State, "ready");
  EXPECT_EQ(st->Files, 252);
  EXPECT_FALSE(st->Built.empty());
  EXPECT_EQ(f.Requests(), (std::vector<size_t>{52, 100, 100}));
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress.back(), std::pair(252, 252));

  // Nothing changed: no new build, and the runs are found.
  auto r = set.Find(base::Context::Background(), *f.Session, "calc", {}, "", 0, 0,
                    std::chrono::seconds(0));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Index.State, "ready");
  ASSERT_EQ(r->Usages.size(), 1u);
  EXPECT_EQ(r->Usages[0].File, "src/runner.p");
  EXPECT_EQ(f.Requests().size(), 3u);

  // A second set reads the saved index and finds nothing stale.
  Indexes again(f.Session->Workers, 1);
  auto st2 = again.Update(base::Context::Background(), *f.Session, kUntilBuilt);
  ASSERT_TRUE(st2.ok());
  EXPECT_EQ(st2->Files, 252);
  EXPECT_EQ(f.Requests().size(), 3u);

  // A deleted file loses its entry; a changed one is compiled again.
  std::filesystem::remove(f.Project.Root + "/src/p000.p");
  f.Project.File("src/p001.p", "MESSAGE 1.\n");
  auto st3 = again.Update(base::Context::Background(), *f.Session, kUntilBuilt);
  ASSERT_TRUE(st3.ok());
  EXPECT_EQ(st3->Files, 251);
  EXPECT_EQ(f.Requests().size(), 4u);

  // Files gone from the middle and the end of the order lose their entries too, and nothing
  // else is compiled.
  std::filesystem::remove(f.Project.Root + "/src/p120.p");
  std::filesystem::remove(f.Project.Root + "/src/runner.p");
  auto st4 = again.Update(base::Context::Background(), *f.Session, kUntilBuilt);
  ASSERT_TRUE(st4.ok());
  EXPECT_EQ(st4->Files, 249);
  EXPECT_EQ(f.Requests().size(), 4u);
}

// The compiler's RUN entries as the usage index records them: RUN VALUE(...) names an
// expression, no program; RUN SUPER names the routine it stands in and calls the super
// procedure's routine of that name.
TEST(IndexesTest, RunEntriesAreUsagesOfWhatTheyRun) {
  IndexesFixture f;
  f.Project.File("src/hooks.p",
                 "DEFINE VARIABLE cHook AS CHARACTER NO-UNDO.\n"
                 "DEFINE VARIABLE h AS HANDLE NO-UNDO.\n"
                 "RUN VALUE(cHook).\n"
                 "RUN x.p PERSISTENT SET h.\n"
                 "PROCEDURE p1:\n"
                 "  RUN SUPER.\n"
                 "END PROCEDURE.\n");
  f.Project.File("src/x.p", "MESSAGE 1.\n");
  Indexes set(f.Session->Workers, 1);
  auto st = set.Update(base::Context::Background(), *f.Session, std::chrono::minutes(2));
  ASSERT_TRUE(st.ok()) << st.error().message();
  ASSERT_EQ(st->Files, 2);
  struct Case {
    const char* Target;
    std::vector<std::pair<std::string, std::string>> Usages;  // target and detail
  } cases[] = {
      {"x.p", {{"x.p", "PERSISTENT"}}},
      {"p1", {{"p1", "SUPER"}}},
      {"VALUE(cHook)", {}},
      {"cHook", {}},
  };
  for (const auto& c : cases) {
    auto r = set.Find(base::Context::Background(), *f.Session, c.Target, {"run"}, "", 0, 0,
                      std::chrono::seconds(0));
    ASSERT_TRUE(r.ok()) << r.error().message();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& u : r->Usages) got.emplace_back(u.Target, u.Detail);
    EXPECT_EQ(got, c.Usages) << c.Target;
    for (const auto& u : r->Usages) EXPECT_EQ(u.File, "src/hooks.p") << c.Target;
  }
  // Nor is the expression a close name of anything.
  auto none = set.Find(base::Context::Background(), *f.Session, "VALUE", {}, "", 0, 0,
                       std::chrono::seconds(0));
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_EQ(none->Total, 0);
  for (const auto& name : none->DidYouMean) EXPECT_EQ(name.find("VALUE"), std::string::npos);
}

TEST(IndexesTest, AFailedRequestStopsTheBuildAndKeepsWhatWasAdded) {
  IndexesFixture f;
  for (int i = 0; i < 150; ++i) f.Project.File(base::Format("src/p%03d.p", i), "MESSAGE 1.\n");
  f.Project.File("src/p120.p", "/* @standin fatal the worker gave up */\n");
  std::vector<std::string> logged;
  auto old = base::log::SetSink([&](std::string_view l) { logged.emplace_back(l); });
  Indexes set(f.Session->Workers, 1);
  auto st = set.Update(base::Context::Background(), *f.Session, kUntilBuilt);
  base::log::SetSink(old);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->State, "ready");
  EXPECT_EQ(st->Files, 100);
  EXPECT_TRUE(st->Built.empty());
  EXPECT_NE(st->Problem.find("the worker gave up"), std::string::npos) << st->Problem;
  // The log line counts the files planned, and beside them those compiled before the stop.
  bool updated = false;
  for (const auto& l : logged) {
    if (l.find("usage index updated") == std::string::npos) continue;
    updated = true;
    EXPECT_NE(l.find(" files=150 compiled=100 "), std::string::npos) << l;
  }
  EXPECT_TRUE(updated);

  // The next update plans the rest again and clears the problem.
  f.Project.File("src/p120.p", "MESSAGE 1.\n");
  auto again = set.Update(base::Context::Background(), *f.Session, kUntilBuilt);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->Files, 150);
  EXPECT_EQ(again->Problem, "");
  EXPECT_FALSE(again->Built.empty());
}

// However many files kill the compiler, the index is built from the others: one in a later
// batch, found by halving it; more than halving looks for (two of them side by side), after
// which the rest of their batch goes one file per request.
TEST(IndexesTest, FilesThatKillTheCompilerAreNotCompiledAndTheBuildGoesOn) {
  using V = std::vector<std::string>;
  const V cases[] = {
      {"p120.p"},
      {"p087.p", "p088.p", "p091.p", "p098.p"},
  };
  for (const V& killers : cases) {
    IndexesFixture f;
    for (int i = 0; i < 150; ++i) f.Project.File(base::Format("src/p%03d.p", i), "MESSAGE 1.\n");
    f.Install.SetFaults({{"requestLog", f.Install.log()}, {"crashOnCompile", killers}});
    Indexes set(f.Session->Workers, 1);
    auto st = set.Update(base::Context::Background(), *f.Session, kUntilBuilt);
    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_EQ(st->State, "ready");
    EXPECT_EQ(st->Problem, "");
    const auto n = static_cast<int64_t>(killers.size());
    EXPECT_EQ(st->Files, 150 - n);
    EXPECT_EQ(st->NotCompiled, n);
    ASSERT_EQ(st->Errors.size(), killers.size());
    for (size_t k = 0; k < killers.size(); ++k) {
      EXPECT_TRUE(st->Errors[k].starts_with("src/" + killers[k] +
                                            ": the OpenEdge session stopped while compiling it: "
                                            "OpenEdge worker stopped"))
          << st->Errors[k];
    }
    EXPECT_FALSE(st->Built.empty());
    // The files are not compiled again at once: the next call starts no build.
    const size_t requests = f.Requests().size();
    auto again = set.Update(base::Context::Background(), *f.Session, std::chrono::seconds(0));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->State, "ready");
    EXPECT_EQ(f.Requests().size(), requests);
  }
}

// A session that dies on every file from some point on is given up: the files done stay in the
// index, and every file not tried is recorded as not compiled with the reason, which is also the
// build's problem.
TEST(IndexesTest, ASessionThatDiesOnEveryFileEndsTheBuildAndListsTheFilesNotTried) {
  IndexesFixture f;
  for (int i = 0; i < 250; ++i) {
    f.Project.File(base::Format("src/p%03d.p", i),
                   i < 100 ? "MESSAGE 1.\n" : "MESSAGE 1.\n/* @standin crash */\n");
  }
  Indexes set(f.Session->Workers, 1);
  auto st = set.Update(base::Context::Background(), *f.Session, kUntilBuilt);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(st->State, "ready");
  EXPECT_EQ(st->Files, 100);
  EXPECT_EQ(st->NotCompiled, 150);
  EXPECT_TRUE(st->Built.empty());
  const std::string broken =
      "the OpenEdge session stopped while compiling each of src/p100.p, src/p101.p, src/p102.p, "
      "one file at a time, so VE-XO stopped compiling: ";
  EXPECT_TRUE(st->Problem.starts_with(broken)) << st->Problem;
  ASSERT_EQ(st->Errors.size(), 20u);
  EXPECT_TRUE(
      st->Errors[0].starts_with("src/p100.p: the OpenEdge session stopped while compiling "
                                "it: "))
      << st->Errors[0];
  EXPECT_EQ(st->Errors[3], "src/p103.p: " + st->Problem);
  // Beyond the request of the good files, a few to find the dead session: none per file.
  EXPECT_LE(f.Requests().size(), 16u);
}

TEST(IndexesTest, AFailedBuildKeepsItsProblemForEveryCaller) {
  IndexesFixture f;
  for (int i = 0; i < 150; ++i) f.Project.File(base::Format("src/p%03d.p", i), "MESSAGE 1.\n");
  f.Project.File("src/p120.p", "/* @standin fatal the worker gave up */\n");
  Indexes set(f.Session->Workers, 1);
  auto st = set.Update(base::Context::Background(), *f.Session, kUntilBuilt);
  ASSERT_TRUE(st.ok());
  EXPECT_NE(st->Problem.find("the worker gave up"), std::string::npos) << st->Problem;
  // The next callers start the build of the files left over, and see the problem while it runs
  // and after it has failed again; none of them sees a plain "building".
  for (auto wait : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(0),
                    std::chrono::nanoseconds(kUntilBuilt)}) {
    auto next = set.Update(base::Context::Background(), *f.Session, wait);
    ASSERT_TRUE(next.ok());
    EXPECT_NE(next->Problem.find("the worker gave up"), std::string::npos)
        << next->State << ": " << next->Problem;
  }
  auto r = set.Find(base::Context::Background(), *f.Session, "nothing", {}, "", 0, 0,
                    std::chrono::seconds(0));
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r->Index.Problem.find("the worker gave up"), std::string::npos);
}

// An update that doesn't wait, or whose caller's context ends while it waits, answers while the
// build runs; the build is no caller's and goes on.
TEST(IndexesTest, AnUpdateWithoutWaitOrWhoseCallEndsAnswersWhileBuilding) {
  IndexesFixture f;
  // The build lasts until the test has looked at it.
  const std::string go = f.Project.Dir.At("go");
  f.Project.File("src/slow.p", "/* @standin waitfor " + go + " */\n");
  Indexes set(f.Session->Workers, 1);
  auto st = set.Update(base::Context::Background(), *f.Session, std::chrono::seconds(0));
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->State, "building");
  EXPECT_EQ(st->Total, 1);
  EXPECT_EQ(st->Pending, 1);
  // A call cancelled while it waits ends at once (its wait would be the guard's 10 minutes);
  // the search too.
  for (bool find : {false, true}) {
    auto cancellable = base::WithCancel(base::Context::Background());
    const base::Context& call = cancellable.first;
    const base::CancelFunc& cancel = cancellable.second;
    std::thread canceller([&cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      cancel();
    });
    base::Error err = find ? set.Find(call, *f.Session, "x", {}, "", 0, 0, kUntilBuilt).error()
                           : set.Update(call, *f.Session, kUntilBuilt).error();
    canceller.join();
    EXPECT_TRUE(err.Is(base::ErrCanceled())) << find << ": " << err.message();
  }
  auto still = set.Update(base::Context::Background(), *f.Session, std::chrono::seconds(0));
  ASSERT_TRUE(still.ok());
  EXPECT_EQ(still->State, "building");
  auto r = set.Find(base::Context::Background(), *f.Session, "nothing", {}, "", 0, 0,
                    std::chrono::seconds(0));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(
      r->Note.starts_with("The index is still being built, so this may be partial: "
                          "call again with 'waitSeconds'. "))
      << r->Note;
  std::ofstream(go).close();
  auto done = set.Update(base::Context::Background(), *f.Session, kUntilBuilt);
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(done->State, "ready");
}

// When the builds are stopped (the server stops), a caller that waits for the build stops
// waiting and hears of the stop: the index holds only part of the files, and an answer from it
// would read as complete. So does every later caller while files are stale.
TEST(IndexesTest, AStopOfTheBuildsEndsTheirWaitersWithTheStop) {
  IndexesFixture f;
  f.Project.File("src/slow.p", "/* @standin hang */\n");
  Indexes set(f.Session->Workers, 1);
  // Stopped once the build that the search started compiles.
  std::thread stopper([&] {
    EXPECT_TRUE(worker::testkit::Eventually(
        [&] {
          auto c = f.Install.Compiled();
          return std::find(c.begin(), c.end(), "slow.p") != c.end();
        },
        std::chrono::seconds(120)));
    set.StopBuilds();
  });
  auto waited = set.Find(base::Context::Background(), *f.Session, "x", {}, "", 0, 0, kUntilBuilt);
  stopper.join();
  ASSERT_FALSE(waited.ok());
  EXPECT_TRUE(waited.error().Is(base::ErrShuttingDown()));
  EXPECT_EQ(waited.error().message(),
            "the usage index's build was stopped before its end: VE-XO is shutting down");
  for (auto wait : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(kUntilBuilt)}) {
    auto later = set.Update(base::Context::Background(), *f.Session, wait);
    ASSERT_FALSE(later.ok());
    EXPECT_TRUE(later.error().Is(base::ErrShuttingDown())) << later.error().message();
  }
}

TEST(IndexesTest, RecordReportsFailuresThatBeganBeforeTheGivenTime) {
  IndexesFixture f;
  Indexes set(f.Session->Workers, 1);
  using namespace std::chrono;
  auto t = system_clock::now();
  worker::XrefFile early{"src/early.p", "doesn't compile", {}, {}};
  std::set<std::string> failing;
  ASSERT_FALSE(set.Record(*f.Session, {early}, t, &failing));
  EXPECT_TRUE(failing.empty());  // no failure recorded before this call

  auto later = system_clock::now() + seconds(1);
  ASSERT_FALSE(set.Record(*f.Session, {early, {"src/fresh.p", "", {}, {}}}, later, &failing));
  EXPECT_EQ(failing, (std::set<std::string>{"src/early.p"}));

  // A failure run that began at the given time or later is not reported.
  std::set<std::string> none;
  ASSERT_FALSE(set.Record(*f.Session, {early}, t - seconds(5), &none));
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace vexo::usages
