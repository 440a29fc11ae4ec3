#include "internal/worker/process.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/worker/testkit.h"
#include "internal/worker/timing.h"

namespace vexo::worker {
namespace {

using namespace std::chrono_literals;
using base::json::Value;
using testkit::StandinInstall;

TEST(ProcessTest, StartsCallsAndStops) {
  StandinInstall install;
  auto [ctx, timing] = WithTiming(base::Context::Background());
  auto p = Process::Start(ctx, install.WorkerLaunch(), "key-1");
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_TRUE((*p)->Alive());
  EXPECT_EQ((*p)->key(), "key-1");
  auto answer = (*p)->Call(base::Context::Background(), Value{{"op", "connect"}, {"databases", Value::array()}});
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_TRUE(answer->contains("ok"));
  EXPECT_EQ(Done(timing)->connect_ms, 0);  // no database: no connect request, no connectMs
  std::string scratch = (*p)->scratch();
  (*p)->Stop();
  EXPECT_TRUE((*p)->Exited());
  EXPECT_FALSE(std::filesystem::exists(scratch));
  auto after = (*p)->Call(base::Context::Background(), Value{{"op", "connect"}});
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), base::ErrWorkerStopped());
}

TEST(ProcessTest, StartFailures) {
  struct Case {
    Value faults;
    std::string want_prefix;
  } cases[] = {
      {{{"exitAtStart", {{"output", "** Startup failure for this test. (1)"}}}},
       "the OpenEdge session ended before the worker started\n** Startup failure for this test. (1)"},
      {{{"protocol", 5}}, "the OpenEdge worker speaks protocol 5, VE-XO expects 6"},
      {{{"neverConnect", true}}, "the OpenEdge worker did not start within 2s"},
      // The connection with the wrong token is closed; this worker then gives up.
      {{{"wrongToken", true}}, "the OpenEdge session ended before the worker started"},
  };
  for (const auto& c : cases) {
    StandinInstall install("12.8.3", c.faults);
    Launch l = install.WorkerLaunch();
    l.accept_limit = 2s;
    auto p = Process::Start(base::Context::Background(), l, "k");
    ASSERT_FALSE(p.ok()) << base::json::Dump(c.faults);
    EXPECT_EQ(p.error().message().substr(0, c.want_prefix.size()), c.want_prefix)
        << p.error().message();
  }
}

TEST(ProcessTest, CallFailuresKillTheWorker) {
  StandinInstall install("12.8.3", {{"crashOn", "compile"}, {"hangOn", "describe-class"}});
  auto p = Process::Start(base::Context::Background(), install.WorkerLaunch(), "k");
  ASSERT_TRUE(p.ok()) << p.error().message();
  auto crashed = (*p)->Call(base::Context::Background(), Value{{"op", "compile"}});
  ASSERT_FALSE(crashed.ok());
  EXPECT_TRUE(crashed.error().Is(base::ErrWorkerStopped())) << crashed.error().message();
  EXPECT_FALSE((*p)->Alive());

  auto q = Process::Start(base::Context::Background(), install.WorkerLaunch(), "k");
  ASSERT_TRUE(q.ok()) << q.error().message();
  auto [deadline, cancel_deadline] = base::WithTimeout(base::Context::Background(), 300ms);
  auto timed_out = (*q)->Call(deadline, Value{{"op", "describe-class"}});
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().message(), "OpenEdge worker stopped: the request timed out");
  EXPECT_TRUE(timed_out.error().Is(base::ErrWorkerStopped()));
  EXPECT_TRUE((*q)->WaitExited(5s));

  auto r = Process::Start(base::Context::Background(), install.WorkerLaunch(), "k");
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto [cancellable, cancel] = base::WithCancel(base::Context::Background());
  std::thread later([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  auto cancelled = (*r)->Call(cancellable, Value{{"op", "describe-class"}});
  later.join();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(cancelled.error().Is(base::ErrCanceled()));
}

TEST(ProcessTest, StopKillsAWorkerThatIgnoresTheClosedConnection) {
  StandinInstall install("12.8.3", {{"ignoreClose", true}});
  auto p = Process::Start(base::Context::Background(), install.WorkerLaunch(), "k");
  ASSERT_TRUE(p.ok()) << p.error().message();
  auto start = base::Clock::now();
  (*p)->Stop();
  EXPECT_TRUE((*p)->Exited());
  EXPECT_GE(base::Clock::now() - start, 4900ms);
}

}  // namespace
}  // namespace vexo::worker
