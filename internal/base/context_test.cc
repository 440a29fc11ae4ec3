#include "internal/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace vexo::base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelReachesChildrenAndCallbacks) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  std::atomic<int> fired = 0;
  Subscription sub = child.OnDone([&] { ++fired; });
  EXPECT_FALSE(child.Done());
  EXPECT_FALSE(child.Err());
  cancel();
  EXPECT_TRUE(parent.Done());
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(child.Err().Is(ErrCanceled()));
  EXPECT_EQ(fired.load(), 1);
  cancel();  // twice is harmless
  cancel_child();
  EXPECT_EQ(fired.load(), 1);
  // A callback registered after the end runs at once.
  Subscription late = child.OnDone([&] { ++fired; });
  EXPECT_EQ(fired.load(), 2);
  EXPECT_FALSE(Context::Background().Done());
}

TEST(ContextTest, DeadlineEndsContextAndFiresCallback) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
  std::atomic<bool> fired = false;
  Subscription sub = ctx.OnDone([&] { fired = true; });
  ASSERT_TRUE(ctx.Deadline().has_value());
  EXPECT_TRUE(ctx.WaitFor(10s));
  EXPECT_TRUE(ctx.Err().Is(ErrDeadlineExceeded()));
  for (int i = 0; i < 5000 && !fired; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(fired);
  // A child inherits the earlier deadline.
  auto [child, cancel_child] = WithTimeout(ctx, 1h);
  EXPECT_EQ(*child.Deadline(), *ctx.Deadline());
  EXPECT_TRUE(child.Done());
  cancel();
  cancel_child();
}

// A worker's accept loop asks Done under the lock that its OnDone callback takes: asking must
// never run the callback in the asking thread.
TEST(ContextTest, DoneAfterTheDeadlineLeavesCallbacksToTheTimer) {
  // Keep the deadline thread busy in another context's callback, so that Done, not the timer,
  // is the first to see the deadline pass.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  auto busy = WithTimeout(Context::Background(), 100ms);
  std::thread::id self = std::this_thread::get_id();
  Subscription hold = busy.first.OnDone([&entered, released, self] {
    entered.set_value();
    if (std::this_thread::get_id() != self) released.wait();  // else it was late: never block
  });
  entered.get_future().wait();

  std::mutex mu;
  std::atomic<bool> fired = false;
  auto limited = WithTimeout(Context::Background(), 5ms);
  const Context& ctx = limited.first;
  Subscription sub = ctx.OnDone([&] {
    std::lock_guard lock(mu);
    fired = true;
  });
  std::this_thread::sleep_for(20ms);
  auto asked = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = asked->get_future();
  std::thread([&mu, ctx, asked] {
    std::lock_guard lock(mu);
    asked->set_value(ctx.Done());
  }).detach();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "Done ran the callback";
  EXPECT_TRUE(answer.get());
  EXPECT_TRUE(ctx.Err().Is(ErrDeadlineExceeded()));
  EXPECT_FALSE(fired);

  release.set_value();
  for (int i = 0; i < 2500 && !fired; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(fired);
  busy.second();
  limited.second();
}

TEST(ContextTest, ValuesAndUnsubscribe) {
  struct Timing {
    int Total = 7;
  };
  Context ctx = WithValue(Context::Background(), std::make_shared<Timing>());
  auto [child, cancel] = WithCancel(ctx);
  ASSERT_NE(child.Value<Timing>(), nullptr);
  EXPECT_EQ(child.Value<Timing>()->Total, 7);
  EXPECT_EQ(Context::Background().Value<Timing>(), nullptr);
  bool fired = false;
  {
    Subscription sub = child.OnDone([&] { fired = true; });
  }
  cancel();
  EXPECT_FALSE(fired);
  EXPECT_FALSE(child.WaitFor(1ms) == false);
}

}  // namespace
}  // namespace vexo::base
