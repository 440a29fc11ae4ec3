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
#include "internal/base/threads.h"

namespace vexo::worker {

/// Fires a callback once the armed time passes; one thread per timer, started on `threads`,
/// which joins it. Arm and Disarm are safe from any thread. Destroying the timer stops its
/// thread and waits for it to end, except in the timer's own callback (the pool's idle stop may
/// drop the last reference there): the thread then leaves its loop in state that is still its
/// own, and `threads` joins it.
class IdleTimer {
 public:
  IdleTimer(std::function<void()> fire, base::Threads& threads)
      : state_(std::make_shared<State>()) {
    state_->Fire = std::move(fire);
    threads.Go([state = state_] { Loop(*state); });
  }
  ~IdleTimer() {
    std::unique_lock lock(state_->Mu);
    state_->Quit = true;
    state_->Cv.notify_all();
    if (state_->Thread != std::this_thread::get_id()) {
      state_->Cv.wait(lock, [&] { return state_->Ended; });
    }
  }
  IdleTimer(const IdleTimer&) = delete;
  IdleTimer& operator=(const IdleTimer&) = delete;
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
    bool Ended = false;
    std::thread::id Thread;
  };
  static void Loop(State& st) {
    std::unique_lock lock(st.Mu);
    st.Thread = std::this_thread::get_id();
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
    st.Ended = true;
    st.Cv.notify_all();
  }
  std::shared_ptr<State> state_;
};

}  // namespace vexo::worker
