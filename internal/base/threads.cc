#include "internal/base/threads.h"

namespace vexo::base {

Threads::~Threads() { Join(); }

void Threads::ReapLocked() {
  // An ended thread has only its return left to run: joining it here is brief.
  for (auto& t : ended_) t.join();
  ended_.clear();
}

void Threads::Go(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  ReapLocked();
  auto self = running_.emplace(running_.end());
  // The thread moves itself to ended_ under the lock, so it can't finish before it is stored.
  *self = std::thread([this, self, fn = std::move(fn)]() mutable {
    fn();
    fn = nullptr;  // what it holds goes while the thread still counts as running
    std::lock_guard l(mu_);
    ended_.push_back(std::move(*self));
    running_.erase(self);
    cv_.notify_all();
  });
}

void Threads::Join() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return running_.empty(); });
  ReapLocked();
}

}  // namespace vexo::base
