#include "internal/worker/pool.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "internal/base/log.h"
#include "internal/worker/idle_timer.h"
#include "internal/worker/limit.h"
#include "internal/worker/testkit.h"
#include "internal/worker/timing.h"

namespace vexo::worker {
namespace {

using namespace std::chrono_literals;
using base::json::Value;
using testkit::StandinInstall;

PoolTarget Target(const StandinInstall& install, const std::string& env = "dev",
                  const std::string& key = "key-1") {
  PoolTarget t;
  t.Root = install.dir().path();
  t.Environment = env;
  t.DLC = install.dlc();
  t.Key = key;
  Launch l = install.WorkerLaunch();
  t.Start = [l, key](const base::Context& ctx) { return Process::Start(ctx, l, key); };
  t.CanCheck = [](const std::vector<std::string>&) { return false; };
  return t;
}

Value Compile(int files = 1) {
  Value list = Value::array();
  for (int i = 0; i < files; ++i) list.push_back("f" + std::to_string(i) + ".p");
  return {{"op", "compile"}, {"files", list}, {"outputs", Value::array()}};
}

// Whether the request log holds a request that `match` accepts (a client start when null).
bool Logged(const StandinInstall& install, const Value& files = nullptr) {
  for (const auto& r : testkit::ReadLog(install.log())) {
    if (files.is_null() ? r["kind"] == "start"
                        : r["kind"] == "request" && r["request"].value("files", Value()) == files) {
      return true;
    }
  }
  return false;
}

TEST(PoolTest, BusyTexts) {
  struct Case {
    Value Request;
    const char* Text;
  } cases[] = {
      {Compile(1), "compiling 1 file"},
      {Compile(3), "compiling 3 files"},
      {{{"op", "compile"}}, "compiling"},
      {{{"op", "describe-class"}, {"classes", {"A"}}}, "describing class"},
      {{{"op", "describe-class"}, {"classes", {"A", "B"}}}, "describing classes"},
      {{{"op", "dump-schema"}, {"databases", {"sports"}}}, "dumping database schema"},
      {{{"op", "dump-schema"}, {"databases", {"a", "b"}}}, "dumping database schemas"},
      {{{"op", "connect"}}, "checking its database connections"},
      {{{"op", "other"}}, "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(BusyText(c.Request), c.Text) << base::json::Dump(c.Request);
}

TEST(PoolTest, SecondRequestWaitsThenReusesTheProcess) {
  StandinInstall install;
  install.SetFaults({{"requestLog", install.log()}, {"delays", {{"compile", 0.4}}}});
  auto pool = NewPool();
  PoolTarget t = Target(install);
  auto first = std::async(std::launch::async,
                          [&] { return pool->Do(base::Context::Background(), t, Compile(), 30s); });
  // The first holds the slot: its request is with the worker.
  ASSERT_TRUE(testkit::Eventually([&] { return Logged(install, Compile()["files"]); }));
  auto [ctx, timing] = WithTiming(base::Context::Background());
  auto second = pool->Do(ctx, t, Compile(), 30s);
  ASSERT_TRUE(first.get().ok());
  ASSERT_TRUE(second.ok()) << second.error().message();
  auto t2 = Done(timing);
  EXPECT_EQ(t2->QueuedBehind, 1);
  EXPECT_GT(t2->WaitMs, 0);
  EXPECT_TRUE(t2->Reused);
  EXPECT_GT(t2->OpenEdgeMs, 0);
  EXPECT_TRUE(second->contains("results"));
  pool->Close();
}

TEST(PoolTest, RequestThatCannotGetTheSlotGetsTheBusyMessage) {
  StandinInstall install;
  install.SetFaults({{"requestLog", install.log()}, {"delays", {{"compile", 1.5}}}});
  auto pool = NewPool();
  PoolTarget t = Target(install);
  auto first = std::async(std::launch::async, [&] {
    return pool->Do(base::Context::Background(), t, Compile(12), 30s);
  });
  ASSERT_TRUE(testkit::Eventually([&] { return Logged(install, Compile(12)["files"]); }));
  auto second = pool->Do(base::Context::Background(), t, Compile(), 300ms);
  ASSERT_FALSE(second.ok());
  const std::string& m = second.error().message();
  // It waited its 300ms (a little more, by the clock) behind the running compile.
  EXPECT_EQ(m.rfind("this request didn't run: it waited 3", 0), 0u) << m;
  EXPECT_NE(m.find("ms for the environment's OpenEdge session, busy compiling 12 files for "),
            std::string::npos)
      << m;
  EXPECT_NE(m.find("(0 more requests waiting).\nOpenEdge session: running and healthy, busy with "
                   "the requests above; retry once they're done."),
            std::string::npos)
      << m;
  EXPECT_TRUE(first.get().ok());
}

TEST(PoolTest, NewKeyReplacesTheProcessAndTimeLimitStopsIt) {
  StandinInstall install("12.8.3", {{"hangOn", "describe-class"}});
  auto pool = NewPool();
  auto [ctx, timing] = WithTiming(base::Context::Background());
  ASSERT_TRUE(pool->Do(ctx, Target(install, "dev", "key-1"), Compile(), 30s).ok());
  auto [ctx2, timing2] = WithTiming(base::Context::Background());
  ASSERT_TRUE(pool->Do(ctx2, Target(install, "dev", "key-2"), Compile(), 30s).ok());
  EXPECT_FALSE(Done(timing2)->Reused);  // a new key: a new process

  auto late = pool->Do(base::Context::Background(), Target(install, "dev", "key-2"),
                       Value{{"op", "describe-class"}, {"classes", {"A"}}}, 300ms);
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(late.error().Is(base::ErrTimeLimit()));
  EXPECT_EQ(late.error().message().rfind(
                "the request ran past its time limit (describing class, 300ms), so VE-XO stopped "
                "the environment's OpenEdge session.\nOpenEdge session: stopped; the next request "
                "starts a new one (the last start took ",
                0),
            0u)
      << late.error().message();
  // The next request starts a new process.
  auto [ctx3, timing3] = WithTiming(base::Context::Background());
  ASSERT_TRUE(pool->Do(ctx3, Target(install, "dev", "key-2"), Compile(), 30s).ok());
  EXPECT_FALSE(Done(timing3)->Reused);
}

TEST(PoolTest, FailuresOfNewProcessesAreNotRetried) {
  StandinInstall install("12.8.3", {{"crashOn", "compile"}});
  auto pool = NewPool();
  auto r = pool->Do(base::Context::Background(), Target(install), Compile(), 30s);
  ASSERT_FALSE(r.ok());
  const std::string& m = r.error().message();
  EXPECT_EQ(m.rfind("OpenEdge worker stopped: ", 0), 0u) << m;
  EXPECT_NE(m.find("SYSTEM ERROR: Memory violation. (49)"), std::string::npos) << m;
  EXPECT_NE(m.find("\nOpenEdge session: stopped; the next request starts a new one (the last "
                   "start took "),
            std::string::npos)
      << m;

  StandinInstall broken("12.8.3", {{"exitAtStart", true}});
  auto s = pool->Do(base::Context::Background(), Target(broken, "other"), Compile(), 30s);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message().rfind("the environment's OpenEdge session couldn't start: the "
                                      "OpenEdge session ended before the worker started",
                                      0),
            0u);
  EXPECT_NE(s.error().message().find("\nOpenEdge session: none could start."), std::string::npos);
}

Value CompileOf(const std::string& file) {
  return {{"op", "compile"}, {"files", {file}}, {"outputs", Value::array()}};
}

TEST(PoolTest, EnvironmentsRunSideBySideWhileOneSlotQueues) {
  StandinInstall install;
  install.SetFaults({{"requestLog", install.log()}, {"delays", {{"compile", 0.8}}}});
  auto pool = NewPool();
  auto a1 = std::async(std::launch::async, [&] {
    return pool->Do(base::Context::Background(), Target(install, "a"), CompileOf("a1.p"), 30s);
  });
  ASSERT_TRUE(testkit::Eventually([&] { return Logged(install, Value{"a1.p"}); }));
  auto [a2_ctx, a2_timing] = WithTiming(base::Context::Background());
  auto a2 = std::async(std::launch::async, [&, ctx = a2_ctx] {
    return pool->Do(ctx, Target(install, "a"), CompileOf("a2.p"), 30s);
  });
  auto [b_ctx, b_timing] = WithTiming(base::Context::Background());
  auto b1 = pool->Do(b_ctx, Target(install, "b"), CompileOf("b1.p"), 30s);
  ASSERT_TRUE(b1.ok()) << b1.error().message();
  auto b = Done(b_timing);
  EXPECT_EQ(b->QueuedBehind, 0);  // another environment's slot: no wait
  EXPECT_EQ(b->WaitMs, 0);
  EXPECT_FALSE(b->Reused);
  ASSERT_TRUE(a1.get().ok());
  ASSERT_TRUE(a2.get().ok());
  auto a = Done(a2_timing);
  EXPECT_EQ(a->QueuedBehind, 1);
  EXPECT_GT(a->WaitMs, 0);
  EXPECT_TRUE(a->Reused);
  pool->Close();
}

TEST(PoolTest, RetriesOnceWhenAReusedWorkerDied) {
  StandinInstall install;
  install.SetFaults({{"requestLog", install.log()}, {"crashOnRequest", 2}});
  auto pool = NewPool();
  ASSERT_TRUE(pool->Do(base::Context::Background(), Target(install), Compile(), 30s).ok());
  auto [ctx, timing] = WithTiming(base::Context::Background());
  auto second = pool->Do(ctx, Target(install), Compile(), 30s);
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_TRUE(second->contains("results"));
  EXPECT_TRUE(Done(timing)->Reused);  // marked by the first attempt

  // The running worker crashes on its next request and so does the one started for the retry:
  // that second attempt is not retried.
  install.SetFaults({{"requestLog", install.log()}, {"crashOn", "compile"}});
  auto third = pool->Do(base::Context::Background(), Target(install), Compile(), 30s);
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error().message().rfind("OpenEdge worker stopped: ", 0), 0u);
  int starts = 0;
  for (const auto& r : testkit::ReadLog(install.log())) starts += r["kind"] == "start" ? 1 : 0;
  EXPECT_EQ(starts, 3);
  pool->Close();
}

TEST(PoolTest, AWorkerThatEndedBetweenRequestsIsReplacedWithoutARetry) {
  StandinInstall install;
  install.SetFaults({{"requestLog", install.log()}, {"exitAfterRequests", 1}});
  auto pool = NewPool();
  ASSERT_TRUE(pool->Do(base::Context::Background(), Target(install), Compile(), 30s).ok());
  // The worker's scratch folder goes right before the process notes its end; the pause covers
  // the few instructions between the two.
  std::string scratch = testkit::ReadLog(install.log()).back()["request"]["saveInto"];
  ASSERT_NE(scratch, "");
  ASSERT_TRUE(testkit::Eventually(
      [&] { return !std::filesystem::exists(std::filesystem::path(scratch).parent_path()); }));
  std::this_thread::sleep_for(200ms);
  auto [ctx, timing] = WithTiming(base::Context::Background());
  ASSERT_TRUE(pool->Do(ctx, Target(install), Compile(), 30s).ok());
  EXPECT_FALSE(Done(timing)->Reused);
  int compiles = 0;
  for (const auto& r : testkit::ReadLog(install.log())) {
    compiles += r["kind"] == "request" && r["request"]["op"] == "compile" ? 1 : 0;
  }
  EXPECT_EQ(compiles, 2);  // nothing was sent to the ended worker
  pool->Close();
}

constexpr const char* kPoolSchema =
    "ADD TABLE \"Item\"\n\nADD FIELD \"ItemNum\" OF \"Item\" AS integer\n\n";

// One compile of src/x.p through the session's pool: the answer, and whether it ran on a process
// that was already running.
std::pair<Value, bool> CompileThrough(const Session& s) {
  auto [ctx, timing] = WithTiming(base::Context::Background());
  Value request = {{"op", "compile"},
                   {"files", {s.Root + "/src/x.p"}},
                   {"propath", s.Propath()},
                   {"outputs", Value::array()}};
  auto answer = s.Workers->Do(ctx, s.Target(), request, 30s);
  EXPECT_TRUE(answer.ok()) << answer.error().message();
  return {answer.ok() ? *answer : Value(), Done(timing)->Reused};
}

TEST(PoolTest, AMissingDatabaseWithAServerIsRetriedOnceItsServerAccepts) {
  int port = testkit::ClosedPort();
  testkit::SessionFixture f(
      "    databases:\n      - name: sports\n        connect: -db db/sports -H "
      "127.0.0.1 -S " +
      std::to_string(port) + "\n");
  f.Project.File("db/sports/schema.df", kPoolSchema);
  f.Project.File("src/x.p", "MESSAGE \"x\".\n");
  auto [first, first_reused] = CompileThrough(*f.Session);
  EXPECT_FALSE(first_reused);
  const Value& db = first["databases"][0];
  EXPECT_EQ(db["connected"], false);
  EXPECT_EQ(db["retry"],
            "VE-XO checks its server in the background after each request; the first request "
            "after it accepts connections starts a new OpenEdge session, which connects it. Until "
            "then, requests run without it, without waiting.");
  EXPECT_EQ(db["message"].get<std::string>().rfind("its database server at 127.0.0.1:", 0), 0u);
  EXPECT_TRUE(db.contains("hint"));
  // The server still refuses: the process is kept.
  EXPECT_TRUE(CompileThrough(*f.Session).second);

  testkit::AcceptingServer server(port);
  ASSERT_TRUE(server.ok());
  // Requests keep the process until a background check has seen the server accept; the next
  // one starts a new process, which connects the database.
  Value fresh;
  ASSERT_TRUE(testkit::Eventually([&] {
    auto [answer, reused] = CompileThrough(*f.Session);
    fresh = answer;
    return !reused;
  }));
  EXPECT_EQ(fresh["databases"][0]["connected"], true);
  EXPECT_FALSE(fresh["databases"][0].contains("retry"));
}

TEST(PoolTest, AMissingSharedMemoryDatabaseIsRetriedByTheNextRequest) {
  testkit::SessionFixture f(
      "    databases:\n      - name: sports\n        connect: -db db/none -1\n");
  f.Project.File("src/x.p", "MESSAGE \"x\".\n");
  auto [first, first_reused] = CompileThrough(*f.Session);
  EXPECT_FALSE(first_reused);
  EXPECT_EQ(first["databases"][0]["retry"],
            "the next request starts a new OpenEdge session, which connects it again.");
  EXPECT_FALSE(CompileThrough(*f.Session).second);
}

TEST(PoolTest, IdleWorkersStopAndClosedPoolsRefuse) {
  StandinInstall install;
  auto pool = NewPool(300ms);
  std::vector<std::string> lines;
  std::mutex mu;
  auto old = base::log::SetSink([&](std::string_view line) {
    std::lock_guard l(mu);
    lines.emplace_back(line);
  });
  ASSERT_TRUE(pool->Do(base::Context::Background(), Target(install), Compile(), 30s).ok());
  bool stopped = false;
  for (int i = 0; i < 100 && !stopped; ++i) {
    std::this_thread::sleep_for(50ms);
    std::lock_guard l(mu);
    for (const auto& line : lines)
      stopped = stopped || line.find("stopping unused OpenEdge worker") != std::string::npos;
  }
  base::log::SetSink(old);
  EXPECT_TRUE(stopped);
  {
    std::lock_guard l(mu);
    bool started = false;
    for (const auto& line : lines)
      started = started ||
                line.find("msg=\"OpenEdge worker started\" environment=dev") != std::string::npos;
    EXPECT_TRUE(started);
  }
  pool->Close();
  auto after = pool->Do(base::Context::Background(), Target(install), Compile(), 30s);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().message(), "VE-XO is shutting down");
}

// The pool's idle stop may drop the timer's last reference inside the timer's own callback; the
// timer's thread then goes on without touching freed memory (the sanitizer build reports it).
TEST(IdleTimerTest, MayBeDestroyedByItsOwnCallback) {
  base::Threads threads;
  for (int round = 0; round < 20; ++round) {
    auto holder = std::make_shared<std::shared_ptr<IdleTimer>>();
    std::promise<void> fired;
    *holder = std::make_shared<IdleTimer>(
        [holder, &fired] {
          holder->reset();
          fired.set_value();
        },
        threads);
    (*holder)->Arm(1ms);
    fired.get_future().wait();
    std::this_thread::sleep_for(5ms);  // the thread leaves its loop
  }
}

// The idle stop of a worker that dies at the same moment finishes its stop at once, so the
// timer's last reference can go while the timer's own thread is still in its callback. Run
// under the sanitizer build, a timer that freed its state there is reported.
TEST(PoolTest, IdleStopRacingAWorkersDeath) {
  StandinInstall install;
  Launch l = install.WorkerLaunch();
  for (int round = 0; round < 8; ++round) {
    auto pool = NewPool(40ms);
    std::mutex mu;
    std::shared_ptr<Process> started;
    PoolTarget t = Target(install);
    t.Start = [&](const base::Context& ctx) -> base::Result<std::shared_ptr<Process>> {
      auto p = Process::Start(ctx, l, "key-1");
      if (p.ok()) {
        std::lock_guard lock(mu);
        started = *p;
      }
      return p;
    };
    ASSERT_TRUE(pool->Do(base::Context::Background(), t, Compile(), 30s).ok());
    // Kill the worker around the moment its idle timer fires, a little earlier or later each
    // round.
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + 2 * round));
    std::shared_ptr<Process> p;
    {
      std::lock_guard lock(mu);
      p = std::move(started);
    }
    ASSERT_NE(p, nullptr);
    p->Kill();
    ASSERT_TRUE(p->WaitExited(10s));
    p.reset();
    std::this_thread::sleep_for(60ms);  // the idle stop ends after the process
    pool->Close();
  }
}

TEST(PoolTest, ClosingDuringAStartStopsThatProcess) {
  StandinInstall install;
  install.SetFaults({{"requestLog", install.log()}, {"delays", {{"hello", 1.0}}}});
  auto pool = NewPool();
  auto r = std::async(std::launch::async, [&] {
    return pool->Do(base::Context::Background(), Target(install), Compile(), 30s);
  });
  ASSERT_TRUE(testkit::Eventually([&] { return Logged(install); }));  // the client runs
  pool->Close();
  auto got = r.get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "VE-XO is shutting down");
}

// The places of the process-wide limit, set for one test.
struct LimitOf {
  explicit LimitOf(int max) { WorkerLimit::Shared().SetMax(max); }
  ~LimitOf() { WorkerLimit::Shared().SetMax(kMaxWorkers); }
};

int Starts(const StandinInstall& install) {
  int n = 0;
  for (const auto& r : testkit::ReadLog(install.log())) n += r["kind"] == "start" ? 1 : 0;
  return n;
}

// A project whose files name many environments doesn't start a worker for each: every pool
// counts against one limit; a start over it stops the worker unused longest, and waits (within
// its time limit) while all are busy.
TEST(PoolTest, WorkersOfEveryPoolShareOneLimit) {
  LimitOf two(2);
  StandinInstall quick;
  quick.SetFaults({{"requestLog", quick.log()}});
  auto tools = NewPool();
  auto indexing = NewPool();
  auto ctx = base::Context::Background();
  ASSERT_TRUE(tools->Do(ctx, Target(quick, "e1"), Compile(), 30s).ok());
  ASSERT_TRUE(tools->Do(ctx, Target(quick, "e2"), Compile(), 30s).ok());
  EXPECT_EQ(WorkerLimit::Shared().Live(), 2);
  // A third environment, in another pool: e1's worker, unused longest, makes room.
  auto third = indexing->Do(ctx, Target(quick, "e3"), Compile(), 30s);
  ASSERT_TRUE(third.ok()) << third.error().message();
  EXPECT_LE(WorkerLimit::Shared().Live(), 2);
  EXPECT_EQ(Starts(quick), 3);
  EXPECT_TRUE(tools->Do(ctx, Target(quick, "e2"), Compile(), 30s).ok());
  EXPECT_EQ(Starts(quick), 3);  // e2's worker was kept
  EXPECT_TRUE(tools->Do(ctx, Target(quick, "e1"), Compile(), 30s).ok());
  EXPECT_EQ(Starts(quick), 4);  // e1's had gone, and e3's, unused longest, went for it
  EXPECT_TRUE(indexing->Do(ctx, Target(quick, "e3"), Compile(), 30s).ok());
  EXPECT_EQ(Starts(quick), 5);
  EXPECT_LE(WorkerLimit::Shared().Live(), 2);

  // Both places busy: a start waits; past its limit it says so, within it, it runs.
  StandinInstall slow;
  slow.SetFaults({{"requestLog", slow.log()}, {"delays", {{"compile", 4.0}}}});
  auto busy1 = std::async(std::launch::async,
                          [&] { return tools->Do(ctx, Target(slow, "s1"), Compile(), 60s); });
  auto busy2 = std::async(std::launch::async,
                          [&] { return indexing->Do(ctx, Target(slow, "s2"), Compile(), 60s); });
  ASSERT_TRUE(testkit::Eventually([&] {
    int n = 0;
    for (const auto& r : testkit::ReadLog(slow.log())) n += r["kind"] == "request" ? 1 : 0;
    return n == 2;
  }));
  auto refused = tools->Do(ctx, Target(quick, "e4"), Compile(), 300ms);
  ASSERT_FALSE(refused.ok());
  // How long it says it waited is the clock's: its limit counts from before the wait began.
  EXPECT_EQ(refused.error().message().rfind("this request didn't run: it waited ", 0), 0u)
      << refused.error().message();
  EXPECT_NE(refused.error().message().find(
                "ms for one of the 2 OpenEdge sessions VE-XO runs at once, all of them busy."),
            std::string::npos)
      << refused.error().message();
  auto waited = tools->Do(ctx, Target(quick, "e4"), Compile(), 60s);
  EXPECT_TRUE(waited.ok()) << waited.error().message();
  EXPECT_TRUE(busy1.get().ok());
  EXPECT_TRUE(busy2.get().ok());
  EXPECT_LE(WorkerLimit::Shared().Live(), 2);
  tools->Close();
  indexing->Close();
  EXPECT_TRUE(testkit::Eventually([] { return WorkerLimit::Shared().Live() == 0; }));
}

// More environments asked at once, over two pools, than there are places, each compile short:
// every request runs in turn (none waits out its limit), and each start beyond the places stops
// exactly one idle worker.
TEST(PoolTest, MoreEnvironmentsThanPlacesAllRunInTurn) {
  LimitOf two(2);
  constexpr int kEnvironments = 7;
  StandinInstall install;
  install.SetFaults({{"requestLog", install.log()}, {"delays", {{"compile", 0.2}}}});
  std::atomic<int> stops{0};
  auto old = base::log::SetSink([&](std::string_view line) {
    if (line.find("stopping an idle OpenEdge worker to make room") != std::string::npos) ++stops;
  });
  std::shared_ptr<Pool> pools[] = {NewPool(), NewPool()};
  std::vector<std::future<base::Result<Value>>> calls;
  for (int i = 0; i < kEnvironments; ++i) {
    calls.push_back(std::async(std::launch::async, [&, i] {
      return pools[i % 2]->Do(base::Context::Background(), Target(install, "e" + std::to_string(i)),
                              Compile(), 120s);
    }));
  }
  for (auto& c : calls) {
    auto r = c.get();
    EXPECT_TRUE(r.ok()) << r.error().message();
  }
  base::log::SetSink(old);
  EXPECT_EQ(Starts(install), kEnvironments);
  EXPECT_EQ(stops.load(), kEnvironments - 2);
  for (auto& p : pools) p->Close();
  EXPECT_TRUE(testkit::Eventually([] { return WorkerLimit::Shared().Live() == 0; }));
}

}  // namespace
}  // namespace vexo::worker
