#include "internal/worker/limit.h"

#include <algorithm>
#include <vector>

#include "internal/base/format.h"

namespace vexo::worker {
namespace {

constexpr const char* kAllBusySentence =
    "OpenEdge sessions: running and healthy, busy with other requests; retry once they're done.";

}  // namespace

WorkerLimit& WorkerLimit::Shared() {
  static WorkerLimit* limit = new WorkerLimit(kMaxWorkers);  // lives as long as the process
  return *limit;
}

base::Result<std::shared_ptr<WorkerLimit::Ticket>> WorkerLimit::Take(
    const base::Context& ctx, base::Clock::time_point until) {
  auto began = base::Clock::now();
  if (auto d = ctx.Deadline(); d && *d < until) until = *d;
  base::Subscription wake = ctx.OnDone([this] {
    std::lock_guard l(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  for (bool full = false;; full = true) {
    if (live_ < max_) {
      ++live_;
      return std::make_shared<Ticket>(
          this, full ? base::Clock::now() - began : base::Clock::duration::zero());
    }
    if (ctx.Done() && !ctx.Err().Is(base::ErrDeadlineExceeded())) return ctx.Err();
    if (ctx.Done() || base::Clock::now() >= until) {
      return base::Errorf(
          "this request didn't run: it waited %s for one of the %d OpenEdge sessions VE-XO runs "
          "at once, all of them busy.\n%s",
          std::chrono::duration_cast<std::chrono::milliseconds>(base::Clock::now() - began), max_,
          kAllBusySentence);
    }
    uint64_t seen = changes_;
    std::vector<std::shared_ptr<IdleWorkers>> pools;
    for (const Entry& e : pools_) pools.push_back(e.Pool);
    lock.unlock();
    bool stopped = false;
    {
      std::lock_guard calls(calls_);
      // The pools by the age of their oldest idle worker, oldest first.
      std::vector<std::pair<base::Clock::time_point, IdleWorkers*>> idle;
      for (const auto& pool : pools) {
        if (!pool->Oldest) continue;
        if (auto oldest = pool->Oldest()) idle.emplace_back(*oldest, pool.get());
      }
      std::stable_sort(idle.begin(), idle.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [when, pool] : idle) {
        if (pool->StopOldest()) {
          stopped = true;
          break;
        }
      }
    }
    lock.lock();
    // A stopped worker gives its place back once it has ended; without one, the wait lasts
    // until a place comes free or a worker goes idle.
    cv_.wait_until(lock, until,
                   [&] { return live_ < max_ || ctx.Done() || (!stopped && changes_ != seen); });
  }
}

uint64_t WorkerLimit::Register(IdleWorkers pool) {
  std::lock_guard l(mu_);
  uint64_t id = ++next_id_;
  pools_.push_back({id, std::make_shared<IdleWorkers>(std::move(pool))});
  return id;
}

void WorkerLimit::Unregister(uint64_t id) {
  // A start may have copied the entry: emptied under `calls_`, it is never called again.
  std::lock_guard calls(calls_);
  std::lock_guard l(mu_);
  for (auto it = pools_.begin(); it != pools_.end(); ++it) {
    if (it->Id != id) continue;
    *it->Pool = IdleWorkers{};
    pools_.erase(it);
    return;
  }
}

void WorkerLimit::WentIdle() {
  std::lock_guard l(mu_);
  ++changes_;
  cv_.notify_all();
}

void WorkerLimit::SetMax(int max) {
  std::lock_guard l(mu_);
  max_ = std::max(1, max);
  ++changes_;
  cv_.notify_all();
}

int WorkerLimit::Live() const {
  std::lock_guard l(mu_);
  return live_;
}

void WorkerLimit::GiveBack() {
  std::lock_guard l(mu_);
  --live_;
  ++changes_;
  cv_.notify_all();
}

}  // namespace vexo::worker
