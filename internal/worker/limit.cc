#include "internal/worker/limit.h"

#include <algorithm>
#include <iterator>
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

void WorkerLimit::Ticket::Stopping() {
  std::lock_guard l(limit_->mu_);
  if (stopping_) return;
  stopping_ = true;
  ++limit_->stopping_;
}

base::Result<std::shared_ptr<WorkerLimit::Ticket>> WorkerLimit::Take(
    const base::Context& ctx, base::Clock::time_point until) {
  auto began = base::Clock::now();
  if (auto d = ctx.Deadline(); d && *d < until) until = *d;
  // Before the lock, so that it goes after it: its callback takes the lock.
  base::Subscription wake = ctx.OnDone([this] {
    std::lock_guard l(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  auto me = waiting_.insert(waiting_.end(), ++next_waiter_);
  // Leaves the line; those behind move up, so they look again.
  auto leave = [&] {
    waiting_.erase(me);
    Changed();
  };
  for (bool full = false;; full = true) {
    // A free place goes to the starts that came first.
    if (std::distance(waiting_.begin(), me) < max_ - live_) {
      waiting_.erase(me);
      ++live_;
      return std::make_shared<Ticket>(
          this, full ? base::Clock::now() - began : base::Clock::duration::zero());
    }
    if (ctx.Done() && !ctx.Err().Is(base::ErrDeadlineExceeded())) {
      leave();
      return ctx.Err();
    }
    if (ctx.Done() || base::Clock::now() >= until) {
      leave();
      return base::Errorf(
          "this request didn't run: it waited %s for one of the %d OpenEdge sessions VE-XO runs "
          "at once, all of them busy.\n%s",
          std::chrono::duration_cast<std::chrono::milliseconds>(base::Clock::now() - began), max_,
          kAllBusySentence);
    }
    uint64_t seen = changes_;
    if (Shortfall() > 0) {
      lock.unlock();
      StopIdle();
      lock.lock();
    }
    // Whatever changed meanwhile, the stop's own end included, wakes this at once.
    cv_.wait_until(lock, until, [&] { return changes_ != seen || ctx.Done(); });
  }
}

int WorkerLimit::Shortfall() const {
  return static_cast<int>(waiting_.size()) - (max_ - live_) - stopping_;
}

void WorkerLimit::StopIdle() {
  std::lock_guard calls(calls_);
  int need;
  std::vector<std::shared_ptr<IdleWorkers>> pools;
  {
    std::lock_guard l(mu_);
    need = Shortfall();
    for (const Entry& e : pools_) pools.push_back(e.Pool);
  }
  for (; need > 0; --need) {
    {
      // Places may have come free, or other stops begun, since.
      std::lock_guard l(mu_);
      if (Shortfall() <= 0) return;
    }
    // The pools by the age of their oldest idle worker, oldest first.
    std::vector<std::pair<base::Clock::time_point, IdleWorkers*>> idle;
    for (const auto& pool : pools) {
      if (!pool->Oldest) continue;
      if (auto oldest = pool->Oldest()) idle.emplace_back(*oldest, pool.get());
    }
    std::stable_sort(idle.begin(), idle.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    auto stopped = std::find_if(idle.begin(), idle.end(),
                                [](const auto& entry) { return entry.second->StopOldest(); });
    if (stopped == idle.end()) return;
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
  Changed();
}

void WorkerLimit::SetMax(int max) {
  std::lock_guard l(mu_);
  max_ = std::max(1, max);
  Changed();
}

int WorkerLimit::Live() const {
  std::lock_guard l(mu_);
  return live_;
}

void WorkerLimit::Changed() {
  ++changes_;
  cv_.notify_all();
}

void WorkerLimit::GiveBack(Ticket* ticket) {
  std::lock_guard l(mu_);
  --live_;
  if (ticket->stopping_) --stopping_;
  Changed();
}

}  // namespace vexo::worker
