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
    state_->Fire = std::move(fire);
    thread_ = std::thread([state = state_] { Loop(*state); });
  }
  ~IdleTimer() {
    {
      std::lock_guard lock(state_->Mu);
      state_->Quit = true;
      state_->Cv.notify_all();
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  void Arm(std::chrono::nanoseconds after) {
    std::lock_guard lock(state_->Mu);
    state_->Due = base::Clock::now() + std::chrono::duration_cast<base::Clock::duration>(after);
    state_->Cv.notify_all();
  }
  void Disarm() {
    std::lock_guard lock(state_->Mu);
    state_->Due.reset();
    state_->Cv.notify_all();
  }

 private:
  struct State {
    std::function<void()> Fire;
    std::mutex Mu;
    std::condition_variable Cv;
    std::optional<base::Clock::time_point> Due;
    bool Quit = false;
  };
  static void Loop(State& st) {
    std::unique_lock lock(st.Mu);
    while (!st.Quit) {
      if (!st.Due) {
        st.Cv.wait(lock);
        continue;
      }
      if (base::Clock::now() < *st.Due) {
        st.Cv.wait_until(lock, *st.Due);
        continue;
      }
      st.Due.reset();
      auto fire = st.Fire;
      lock.unlock();
      fire();
      lock.lock();
    }
  }
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace vexo::worker
