#include "internal/worker/timing.h"

#include <gtest/gtest.h>

#include <thread>

namespace vexo::worker {
namespace {

using namespace std::chrono_literals;

TEST(TimingTest, AddsUpAcrossRequestsAndWritesOnlySetMembers) {
  EXPECT_FALSE(Done(nullptr).has_value());
  AddWait(base::Context::Background(), 5ms);  // no Timing: nothing happens

  auto [ctx, timing] = WithTiming(base::Context::Background());
  AddWait(ctx, 1900us);  // 1.9 ms counts as 1
  RaiseQueuedBehind(ctx, 3);
  AddWait(ctx, 10ms);
  RaiseQueuedBehind(ctx, 1);
  AddOpenEdge(ctx, 42ms);
  std::thread other([ctx = ctx] {
    AddSessionStart(ctx, 7ms);
    AddConnect(ctx, 2ms);
    MarkReused(ctx);
  });
  other.join();
  auto t = Done(timing);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->WaitMs, 11);
  EXPECT_EQ(t->QueuedBehind, 3);
  EXPECT_EQ(t->OpenEdgeMs, 42);
  EXPECT_EQ(t->SessionStartMs, 7);
  EXPECT_EQ(t->ConnectMs, 2);
  EXPECT_TRUE(t->Reused);
  EXPECT_GE(t->TotalMs, 0);

  auto [fresh_ctx, fresh] = WithTiming(base::Context::Background());
  (void)fresh_ctx;
  // Only the total is written for a request that did nothing; its value is the time this
  // line took, which a loaded machine can make a millisecond or more.
  auto written = base::json::Encode(*Done(fresh));
  ASSERT_TRUE(written.is_object());
  EXPECT_EQ(written.size(), 1u);
  EXPECT_TRUE(written.contains("totalMs"));
}

}  // namespace
}  // namespace vexo::worker
