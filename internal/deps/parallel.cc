/*
 * Spreads a pass over n items across a few threads. PassThreads chooses how many, and ParallelFor
 * hands out indices from one shared atomic counter, with the caller's thread working as worker 0.
 */
#include "internal/deps/parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "internal/platform/system.h"

namespace vexo::deps {

size_t PassThreads(size_t items, size_t per_thread) {
  constexpr size_t kMaxThreads = 8;
  const size_t cpus = static_cast<size_t>(std::max(1, platform::NumCPU()));
  // For example, 100 items at 20 per thread on 16 processors gives min(8, 16, 5) = 5 threads.
  return std::max<size_t>(1,
                          std::min({kMaxThreads, cpus, items / std::max<size_t>(1, per_thread)}));
}

void ParallelFor(size_t n, size_t threads, const std::function<void(size_t)>& fn) {
  ParallelFor(n, threads, [&fn](size_t i, size_t) { fn(i); });
}

void ParallelFor(size_t n, size_t threads, const std::function<void(size_t, size_t)>& fn) {
  std::atomic<size_t> next{0};
  auto work = [&](size_t worker) {
    for (size_t i = next++; i < n; i = next++) fn(i, worker);
  };
  std::vector<std::thread> helpers;
  // No helper is started when threads or n is at most 1. When n is 0, work(0) returns at once.
  for (size_t t = 1; t < std::min(threads, n); ++t) helpers.emplace_back(work, t);
  work(0);
  for (auto& t : helpers) t.join();
}

}  // namespace vexo::deps
