// An owner for background threads, so that no thread outlives what it works on.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace vexo::base {

/// Runs functions on threads of their own and joins every one of them: in Join, and at the
/// latest when destroyed. Safe to share between threads; a function it runs may start more on
/// the same owner, but must neither join nor destroy it (a thread can't wait for itself).
class Threads {
 public:
  Threads() = default;
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
  /// Joins every thread (Join).
  ~Threads();

  /// Starts `fn` on a thread of its own.
  void Go(std::function<void()> fn);
  /// Waits until every thread started so far, and every one those start, has ended.
  void Join();

 private:
  // Joins the threads that have ended; the caller holds mu_.
  void ReapLocked();

  std::mutex mu_;
  std::condition_variable cv_;
  std::list<std::thread> running_;
  std::vector<std::thread> ended_;
};

}  // namespace vexo::base
