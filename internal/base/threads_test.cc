#include "internal/base/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace vexo::base {
namespace {

using namespace std::chrono_literals;

TEST(ThreadsTest, JoinAndDestructionWaitForEveryThreadTheyStarted) {
  std::atomic<int> done = 0;
  {
    Threads threads;
    for (int i = 0; i < 20; ++i) {
      threads.Go([&] {
        std::this_thread::sleep_for(1ms);
        ++done;
      });
    }
    threads.Join();
    EXPECT_EQ(done.load(), 20);
    // A thread may start another on the same owner; the destructor waits for both.
    threads.Go([&] {
      threads.Go([&] {
        std::this_thread::sleep_for(20ms);
        ++done;
      });
      ++done;
    });
  }
  EXPECT_EQ(done.load(), 22);
}

TEST(ThreadsTest, WhatAThreadUsesLivesUntilItEnds) {
  // The owner declared after the state is destroyed first, so the thread never sees it gone.
  struct Owner {
    std::unique_ptr<std::atomic<int>> State = std::make_unique<std::atomic<int>>(0);
    Threads Background;
  };
  {
    Owner o;
    o.Background.Go([state = o.State.get()] {
      std::this_thread::sleep_for(30ms);
      state->store(7);
    });
  }
  // With AddressSanitizer, a write after the state was freed would end the test here.
}

}  // namespace
}  // namespace vexo::base
