// The idle timer of a pool's worker process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/base/context.h"

namespace vexo::worker {

/// Fires a callback once the armed time passes; one thread per timer. Arm and Disarm are safe
/// from any thread. The thread owns the timer's state, so the timer may be destroyed anywhere,
/// in its own callback included (the pool's idle stop may drop the last reference there): the
/// loop then finds `quit` set in state that is still its own.
class IdleTimer {
 public:
  explicit IdleTimer(std::function<void()> fire) : state_(std::make_shared<State>()) {
    state_->fire = std::move(fire);
    thread_ = std::thread([state = state_] { Loop(*state); });
  }
  ~IdleTimer() {
    {
      std::lock_guard lock(state_->mu);
      state_->quit = true;
      state_->cv.notify_all();
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  void Arm(std::chrono::nanoseconds after) {
    std::lock_guard lock(state_->mu);
    state_->due = base::Clock::now() + std::chrono::duration_cast<base::Clock::duration>(after);
    state_->cv.notify_all();
  }
  void Disarm() {
    std::lock_guard lock(state_->mu);
    state_->due.reset();
    state_->cv.notify_all();
  }

 private:
  struct State {
    std::function<void()> fire;
    std::mutex mu;
    std::condition_variable cv;
    std::optional<base::Clock::time_point> due;
    bool quit = false;
  };
  static void Loop(State& st) {
    std::unique_lock lock(st.mu);
    while (!st.quit) {
      if (!st.due) {
        st.cv.wait(lock);
        continue;
      }
      if (base::Clock::now() < *st.due) {
        st.cv.wait_until(lock, *st.due);
        continue;
      }
      st.due.reset();
      auto fire = st.fire;
      lock.unlock();
      fire();
      lock.lock();
    }
  }
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace vexo::worker
