// The state the set keeps per project and environment; shared by the set's source files only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "internal/base/context.h"
#include "internal/usages/indexes.h"

namespace vexo::usages {

/// A signal given once; safe to share between threads.
class Signal {
 public:
  void Fire() {
    std::lock_guard<std::mutex> lock(mu_);
    fired_ = true;
    cv_.notify_all();
  }
  /// Waits until the signal is given, `d` has passed or `ctx` has ended; false when `ctx` ended
  /// before the signal was given.
  bool WaitFor(const base::Context& ctx, std::chrono::nanoseconds d) {
    base::Subscription wake = ctx.OnDone([this] {
      std::lock_guard<std::mutex> lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, d, [&] { return fired_ || ctx.Done(); });
    return fired_ || !ctx.Done();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
};

/// One index and its build: `mu` guards `ix`, `bmu` the build fields.
struct Indexes::State {
  std::shared_mutex Mu;
  std::unique_ptr<Index> Ix;
  std::string File;
  std::string Root, Environment;

  std::mutex Bmu;
  bool Building = false;
  int Done = 0;
  int Total = 0;
  std::chrono::steady_clock::time_point Started;
  // The failure that stopped the last build. A new build keeps it until it ends itself (with
  // its own failure, or none), so that a build that fails again and again is never reported as
  // just "building".
  std::string LastErr;
  std::string BuildErr;  // the failure of the running build
  bool Stopped = false;  // the last build was stopped with the set (StopBuilds) before its end
  std::shared_ptr<Signal> Finished;
};

}  // namespace vexo::usages
