#include "internal/worker/pool.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "internal/base/log.h"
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
  t.root = install.dir().path();
  t.environment = env;
  t.dlc = install.dlc();
  t.key = key;
  Launch l = install.WorkerLaunch();
  t.start = [l, key](const base::Context& ctx) { return Process::Start(ctx, l, key); };
  t.can_check = [](const std::vector<std::string>&) { return false; };
  return t;
}

Value Compile(int files = 1) {
  Value list = Value::array();
  for (int i = 0; i < files; ++i) list.push_back("f" + std::to_string(i) + ".p");
  return {{"op", "compile"}, {"files", list}, {"outputs", Value::array()}};
}

TEST(PoolTest, BusyTexts) {
  struct Case {
    Value request;
    const char* text;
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
  for (const auto& c : cases) EXPECT_EQ(BusyText(c.request), c.text) << base::json::Dump(c.request);
}

TEST(PoolTest, SecondRequestWaitsThenReusesTheProcess) {
  StandinInstall install("12.8.3", {{"delays", {{"compile", 0.4}}}});
  auto pool = NewPool();
  PoolTarget t = Target(install);
  auto first = std::async(std::launch::async, [&] {
    return pool->Do(base::Context::Background(), t, Compile(), 30s);
  });
  std::this_thread::sleep_for(200ms);  // the first holds the slot (starting or compiling)
  auto [ctx, timing] = WithTiming(base::Context::Background());
  auto second = pool->Do(ctx, t, Compile(), 30s);
  ASSERT_TRUE(first.get().ok());
  ASSERT_TRUE(second.ok()) << second.error().message();
  auto t2 = Done(timing);
  EXPECT_EQ(t2->queued_behind, 1);
  EXPECT_GT(t2->wait_ms, 0);
  EXPECT_TRUE(t2->reused);
  EXPECT_GT(t2->open_edge_ms, 0);
  EXPECT_TRUE(second->contains("results"));
  pool->Close();
}

TEST(PoolTest, RequestThatCannotGetTheSlotGetsTheBusyMessage) {
  StandinInstall install("12.8.3", {{"delays", {{"compile", 1.5}}}});
  auto pool = NewPool();
  PoolTarget t = Target(install);
  auto first = std::async(std::launch::async, [&] {
    return pool->Do(base::Context::Background(), t, Compile(12), 30s);
  });
  std::this_thread::sleep_for(300ms);
  auto second = pool->Do(base::Context::Background(), t, Compile(), 300ms);
  ASSERT_FALSE(second.ok());
  const std::string& m = second.error().message();
  EXPECT_EQ(m.rfind("this request didn't run: it waited 300ms for the environment's OpenEdge "
                    "session, busy ", 0), 0u) << m;
  EXPECT_NE(m.find("(0 more requests waiting).\nOpenEdge session: running and healthy, busy with "
                   "the requests above; retry once they're done."),
            std::string::npos) << m;
  EXPECT_TRUE(first.get().ok());
}

TEST(PoolTest, NewKeyReplacesTheProcessAndTimeLimitStopsIt) {
  StandinInstall install("12.8.3", {{"hangOn", "describe-class"}});
  auto pool = NewPool();
  auto [ctx, timing] = WithTiming(base::Context::Background());
  ASSERT_TRUE(pool->Do(ctx, Target(install, "dev", "key-1"), Compile(), 30s).ok());
  auto [ctx2, timing2] = WithTiming(base::Context::Background());
  ASSERT_TRUE(pool->Do(ctx2, Target(install, "dev", "key-2"), Compile(), 30s).ok());
  EXPECT_FALSE(Done(timing2)->reused);  // a new key: a new process

  auto late = pool->Do(base::Context::Background(), Target(install, "dev", "key-2"),
                       Value{{"op", "describe-class"}, {"classes", {"A"}}}, 300ms);
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(late.error().Is(base::ErrTimeLimit()));
  EXPECT_EQ(late.error().message().rfind(
                "the request ran past its time limit (describing class, 300ms), so VE-XO stopped "
                "the environment's OpenEdge session.\nOpenEdge session: stopped; the next request "
                "starts a new one (the last start took ", 0),
            0u)
      << late.error().message();
  // The next request starts a new process.
  auto [ctx3, timing3] = WithTiming(base::Context::Background());
  ASSERT_TRUE(pool->Do(ctx3, Target(install, "dev", "key-2"), Compile(), 30s).ok());
  EXPECT_FALSE(Done(timing3)->reused);
}

TEST(PoolTest, FailuresOfNewProcessesAreNotRetried) {
  StandinInstall install("12.8.3", {{"crashOn", "compile"}});
  auto pool = NewPool();
  auto r = pool->Do(base::Context::Background(), Target(install), Compile(), 30s);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(base::ErrWorkerStopped()));
  EXPECT_NE(r.error().message().find("\nOpenEdge session: stopped; the next request starts a new "
                                     "one (the last start took "),
            std::string::npos)
      << r.error().message();

  StandinInstall broken("12.8.3", {{"exitAtStart", true}});
  auto s = pool->Do(base::Context::Background(), Target(broken, "other"), Compile(), 30s);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message().rfind("the environment's OpenEdge session couldn't start: the "
                                      "OpenEdge session ended before the worker started", 0), 0u);
  EXPECT_NE(s.error().message().find("\nOpenEdge session: none could start."), std::string::npos);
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
    for (const auto& line : lines) stopped = stopped || line.find("stopping unused OpenEdge worker") != std::string::npos;
  }
  base::log::SetSink(old);
  EXPECT_TRUE(stopped);
  {
    std::lock_guard l(mu);
    bool started = false;
    for (const auto& line : lines) started = started || line.find("msg=\"OpenEdge worker started\" environment=dev") != std::string::npos;
    EXPECT_TRUE(started);
  }
  pool->Close();
  auto after = pool->Do(base::Context::Background(), Target(install), Compile(), 30s);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().message(), "VE-XO is shutting down");
}

TEST(PoolTest, ClosingDuringAStartStopsThatProcess) {
  StandinInstall install("12.8.3", {{"delays", {{"hello", 1.0}}}});
  auto pool = NewPool();
  auto r = std::async(std::launch::async, [&] {
    return pool->Do(base::Context::Background(), Target(install), Compile(), 30s);
  });
  std::this_thread::sleep_for(300ms);
  pool->Close();
  auto got = r.get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "VE-XO is shutting down");
}

}  // namespace
}  // namespace vexo::worker
