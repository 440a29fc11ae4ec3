#include "internal/worker/limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "internal/base/threads.h"

namespace vexo::worker {
namespace {

using namespace std::chrono_literals;
using Place = std::shared_ptr<WorkerLimit::Ticket>;

base::Result<Place> TakeWithin(WorkerLimit& limit, base::Clock::duration within) {
  return limit.Take(base::Context::Background(), base::Clock::now() + within);
}

// Workers of stand-in pools registered with a limit: each holds a place, busy or idle. The
// limit stops idle ones through the pools' functions; a stopped worker gives its place back a
// moment later, on a thread of its own, as an ending process does (at once with EndAtOnce).
class Fleet {
 public:
  Fleet(WorkerLimit& limit, int pools) : limit_(limit) {
    for (int pool = 0; pool < pools; ++pool) {
      ids_.push_back(limit.Register(
          {[this, pool] { return Oldest(pool); }, [this, pool] { return StopOldest(pool); }}));
    }
  }
  ~Fleet() {
    for (uint64_t id : ids_) limit_.Unregister(id);
    ends_.Join();
  }

  // A busy worker of `pool` on `place`; its number.
  int Add(int pool, Place place) {
    std::lock_guard l(mu_);
    workers_[++count_] = {pool, std::move(place), false, 0};
    return count_;
  }
  // The worker's request is done: it is idle, used later than every worker before it.
  void Idle(int worker) {
    {
      std::lock_guard l(mu_);
      auto& w = workers_.at(worker);
      w.Idle = true;
      w.Used = ++clock_;
    }
    limit_.WentIdle();
  }
  std::vector<int> Stopped() {
    std::lock_guard l(mu_);
    return stopped_;
  }
  // Whether every stop took the idle worker unused longest of all pools.
  bool OldestFirst() {
    std::lock_guard l(mu_);
    return oldest_first_;
  }

  bool EndAtOnce = false;
  // Runs after each stop, on the stopping start's thread.
  std::function<void()> OnStop;

 private:
  struct Worker {
    int Pool;
    Place Ticket;
    bool Idle;
    int64_t Used;
  };

  // The idle worker of `pool` (every pool when negative) unused longest; none: end().
  std::map<int, Worker>::iterator OldestIdle(int pool) {
    auto best = workers_.end();
    for (auto it = workers_.begin(); it != workers_.end(); ++it) {
      if (!it->second.Idle || (pool >= 0 && it->second.Pool != pool)) continue;
      if (best == workers_.end() || it->second.Used < best->second.Used) best = it;
    }
    return best;
  }
  std::optional<base::Clock::time_point> Oldest(int pool) {
    std::lock_guard l(mu_);
    auto it = OldestIdle(pool);
    if (it == workers_.end()) return std::nullopt;
    return base::Clock::time_point() + std::chrono::microseconds(it->second.Used);
  }
  bool StopOldest(int pool) {
    Place place;
    {
      std::lock_guard l(mu_);
      auto it = OldestIdle(pool);
      if (it == workers_.end()) return false;
      oldest_first_ = oldest_first_ && it == OldestIdle(-1);
      stopped_.push_back(it->first);
      place = std::move(it->second.Ticket);
      workers_.erase(it);
    }
    place->Stopping();
    if (EndAtOnce) {
      place.reset();
    } else {
      ends_.Go([place] { std::this_thread::sleep_for(1ms); });
    }
    // A copy: the hook may replace itself.
    if (auto hook = OnStop) hook();
    return true;
  }

  WorkerLimit& limit_;
  std::vector<uint64_t> ids_;
  std::mutex mu_;  // guards what follows
  std::map<int, Worker> workers_;
  int count_ = 0;
  int64_t clock_ = 0;
  std::vector<int> stopped_;
  bool oldest_first_ = true;
  base::Threads ends_;
};

// Many starts at once over two pools, more than there are places, each worker busy only a
// moment: every start gets a place well within its limit, each start beyond the places stops
// exactly one idle worker (none more), always the one unused longest of both pools, and the
// places are never exceeded.
TEST(WorkerLimitTest, MoreStartsThanPlacesEachStopOneIdleWorker) {
  constexpr int kPlaces = 3, kStarts = 14;
  WorkerLimit limit(kPlaces);
  Fleet fleet(limit, 2);
  std::atomic<int> most{0};
  std::vector<std::future<std::string>> starts;
  for (int i = 0; i < kStarts; ++i) {
    starts.push_back(std::async(std::launch::async, [&, i]() -> std::string {
      auto place = TakeWithin(limit, 120s);
      if (!place.ok()) return place.error().message();
      int live = limit.Live();
      for (int m = most; live > m && !most.compare_exchange_weak(m, live);) {
      }
      int worker = fleet.Add(i % 2, std::move(*place));
      std::this_thread::sleep_for(2ms);  // its request
      fleet.Idle(worker);
      return "";
    }));
  }
  for (auto& s : starts) EXPECT_EQ(s.get(), "");
  EXPECT_EQ(fleet.Stopped().size(), size_t{kStarts - kPlaces});
  EXPECT_TRUE(fleet.OldestFirst());
  EXPECT_LE(most.load(), kPlaces);
  // Every stop was made for a start that then took its place: none is still ending.
  EXPECT_EQ(limit.Live(), kPlaces);
}

// A start that stopped an idle worker keeps its turn: a start that comes just as the stopped
// worker's place comes free waits behind it, and, once the first start's worker is idle, stops
// that one in turn. Neither waits while an idle worker could make room.
TEST(WorkerLimitTest, AStartComingAsAPlaceFreesWaitsItsTurnThenStopsTheNextIdleWorker) {
  WorkerLimit limit(1);
  Fleet fleet(limit, 1);
  auto first_place = TakeWithin(limit, 1s);
  ASSERT_TRUE(first_place.ok());
  fleet.Idle(fleet.Add(0, std::move(*first_place)));
  // The first stop ends its worker at once; the later start comes right then, and is given a
  // moment in which it could take the place that came free.
  fleet.EndAtOnce = true;
  std::future<base::Result<Place>> later;
  fleet.OnStop = [&] {
    fleet.OnStop = nullptr;
    fleet.EndAtOnce = false;
    later = std::async(std::launch::async, [&] { return TakeWithin(limit, 60s); });
    later.wait_for(500ms);
  };
  auto first = TakeWithin(limit, 30s);
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE(later.valid());
  EXPECT_EQ(later.wait_for(0s), std::future_status::timeout) << "the later start took the place";
  int worker = fleet.Add(0, std::move(*first));
  fleet.Idle(worker);
  auto second = later.get();
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(fleet.Stopped(), (std::vector<int>{1, worker}));
  EXPECT_EQ(limit.Live(), 1);
}

}  // namespace
}  // namespace vexo::worker
