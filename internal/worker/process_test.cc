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
  auto answer = (*p)->Call(base::Context::Background(),
                           Value{{"op", "connect"}, {"databases", Value::array()}});
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_TRUE(answer->contains("ok"));
  EXPECT_EQ(Done(timing)->ConnectMs, 0);  // no database: no connect request, no connectMs
  std::string scratch = (*p)->scratch();
  (*p)->Stop();
  EXPECT_TRUE((*p)->Exited());
  EXPECT_FALSE(std::filesystem::exists(scratch));
  auto after = (*p)->Call(base::Context::Background(), Value{{"op", "connect"}});
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), base::ErrWorkerStopped());
}

TEST(ProcessTest, StartFailures) {
  // Each start but the silent one ends by an event of its own; their limit is wide, so that a
  // loaded machine's slow client start doesn't turn them into running out of time.
  struct Case {
    Value Faults;
    std::string WantPrefix;
    std::chrono::seconds Limit = 60s;
  } cases[] = {
      {{{"exitAtStart", {{"output", "** Startup failure for this test. (1)"}}}},
       "the OpenEdge session ended before the worker started\n** Startup failure for this test. "
       "(1)"},
      {{{"protocol", 5}}, "the OpenEdge worker speaks protocol 5, VE-XO expects 7"},
      {{{"neverConnect", true}}, "the OpenEdge worker did not start within 2s", 2s},
      // The connection with the wrong token is closed; this worker then gives up.
      {{{"wrongToken", true}}, "the OpenEdge session ended before the worker started"},
      // A worker that would outlive its closed connection: only the kill ends it.
      {{{"protocol", 5}, {"ignoreClose", true}},
       "the OpenEdge worker speaks protocol 5, VE-XO expects 7"},
  };
  for (const auto& c : cases) {
    StandinInstall install("12.8.3", c.Faults);
    Launch l = install.WorkerLaunch();
    l.AcceptLimit = c.Limit;
    auto p = Process::Start(base::Context::Background(), l, "k");
    ASSERT_FALSE(p.ok()) << base::json::Dump(c.Faults);
    EXPECT_EQ(p.error().message().substr(0, c.WantPrefix.size()), c.WantPrefix)
        << p.error().message();
    // A failed start leaves no client behind.
    EXPECT_TRUE(testkit::Eventually([&] {
      return testkit::ProcessesMentioning(install.dlc()) == 0;
    })) << base::json::Dump(c.Faults);
  }
}

TEST(ProcessTest, HellosAreReadSideBySideAndOnlyTheRightTokenIsAccepted) {
  // Each silent connection would hold a one-at-a-time reader for the 10 seconds of its hello:
  // seven of them, 70 seconds, outlast this start's limit, which leaves a loaded machine's client
  // start ample room. A wrong token is closed and waiting goes on.
  const Value silent = {"silent", "silent", "silent", "silent", "silent", "silent", "silent"};
  Value silent_then_wrong = silent;
  silent_then_wrong.push_back("wrongToken");
  const Value cases[] = {
      {{"decoys", {"wrongToken"}}},
      {{"decoys", silent}},
      {{"decoys", silent_then_wrong}},
  };
  for (const auto& faults : cases) {
    StandinInstall install("12.8.3", faults);
    Launch l = install.WorkerLaunch();
    l.AcceptLimit = 60s;
    auto p = Process::Start(base::Context::Background(), l, "k");
    ASSERT_TRUE(p.ok()) << base::json::Dump(faults) << ": " << p.error().message();
    auto answer = (*p)->Call(base::Context::Background(), Value{{"op", "describe-class"}});
    EXPECT_TRUE(answer.ok()) << base::json::Dump(faults);
    (*p)->Stop();
  }
}

TEST(ProcessTest, SessionStartCountsFromTheClientStart) {
  StandinInstall install("12.8.3", {{"delays", {{"start", 0.3}}}});
  auto [ctx, timing] = WithTiming(base::Context::Background());
  auto p = Process::Start(ctx, install.WorkerLaunch(), "k");
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_GE(Done(timing)->SessionStartMs, 300);
  (*p)->Stop();
}

TEST(ProcessTest, DatabasesOfTheStart) {
  // Eight databases whose server never answers: probed side by side, 2 seconds each, and sent as
  // unreachable.
  testkit::SilentServer server;
  StandinInstall install;
  install.SetFaults({{"requestLog", install.log()}});
  Launch l = install.WorkerLaunch();
  std::string connect = "-db sports -H 127.0.0.1 -S " + std::to_string(server.port());
  l.Databases = {{"sports", connect, {}, ""},
                 {"orders", connect + " -ld orders", {"ord"}, ""},
                 {"hr", connect + " -ld hr", {}, ""},
                 {"stock", connect + " -ld stock", {}, ""}};
  for (const char* more : {"sales", "parts", "audit", "tax"}) {
    l.Databases.push_back({more, connect + " -ld " + more, {}, ""});
  }
  auto [ctx, timing] = WithTiming(base::Context::Background());
  auto p = Process::Start(ctx, l, "k");
  ASSERT_TRUE(p.ok()) << p.error().message();
  int64_t connect_ms = Done(timing)->ConnectMs;
  // One after the other would take 16 seconds; side by side takes 2 and the connect request,
  // which a loaded machine stretches, but not by the 12 seconds between.
  EXPECT_GE(connect_ms, 1900);
  EXPECT_LT(connect_ms, 14000);
  std::vector<Value> sent;
  for (const auto& r : testkit::ReadLog(install.log())) {
    if (r["kind"] == "request" && r["request"]["op"] == "connect") sent.push_back(r["request"]);
  }
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0]["databases"].size(), 8u);
  for (const auto& db : sent[0]["databases"]) {
    std::string unreachable = db.value("unreachable", "");
    EXPECT_EQ(
        unreachable.rfind("its database server at 127.0.0.1:" + std::to_string(server.port()) +
                              " doesn't accept connections (VE-XO checked before connecting, ",
                          0),
        0u)
        << unreachable;
    EXPECT_NE(unreachable.find("i/o timeout"), std::string::npos) << unreachable;
  }
  EXPECT_EQ(sent[0]["databases"][1]["aliases"], Value({"ord"}));
  (*p)->Stop();

  // A database whose connection doesn't end within the start's limit: the process is killed.
  // The limit must fall while the databases connect, after the client has started, which a
  // loaded machine can take longer for than the limit: a start whose limit fell before its
  // worker was up says so, and is tried again with twice the limit (the connection takes 30s).
  StandinInstall slow("12.8.3", {{"delays", {{"connect", 30}}}});
  Launch sl = slow.WorkerLaunch();
  sl.Databases = {{"sports", "-db sports -1", {}, ""}, {"orders", "-db orders -1", {}, ""}};
  std::string late;
  for (std::chrono::milliseconds limit = 1500ms; limit <= 24s; limit *= 2) {
    auto [limited, cancel] = base::WithTimeout(base::Context::Background(), limit);
    auto attempt = Process::Start(limited, sl, "k");
    ASSERT_FALSE(attempt.ok());
    late = attempt.error().message();
    if (!late.starts_with("the OpenEdge worker did not start within")) break;
  }
  EXPECT_EQ(late,
            "connecting the databases (sports, orders) didn't finish in time: a database server "
            "that doesn't answer, which OpenEdge takes minutes to give up on. VE-XO checks "
            "beforehand that each server accepts connections, but only over TCP with -H and -S, "
            "from this machine");
  EXPECT_TRUE(testkit::Eventually([&] { return testkit::ProcessesMentioning(slow.dlc()) == 0; }));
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
  EXPECT_TRUE((*q)->WaitExited(60s));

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

TEST(ProcessTest, StopEndsAWorkerByItsClosedConnection) {
  // The second worker starts while the first one's connection is open: had it inherited that
  // descriptor, closing ours would not end the first worker's connection, and the stop would
  // have to wait out its grace period and kill.
  // The stand-in logs its end on the closed connection; a worker killed at the end of the grace
  // logs nothing.
  StandinInstall install;
  install.SetFaults({{"requestLog", install.log()}});
  auto first = Process::Start(base::Context::Background(), install.WorkerLaunch(), "k");
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto second = Process::Start(base::Context::Background(), install.WorkerLaunch(), "k");
  ASSERT_TRUE(second.ok()) << second.error().message();
  (*first)->Stop();
  EXPECT_TRUE((*first)->Exited());
  int closed = 0;
  for (const auto& r : testkit::ReadLog(install.log())) closed += r["kind"] == "closed";
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE((*second)->Alive());
  (*second)->Stop();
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
