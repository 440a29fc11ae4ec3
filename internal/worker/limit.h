// The number of OpenEdge worker processes alive at once, over every pool of the process: each
// holds memory and, with a real installation, a licence, and a project's files (a committed
// configuration with a hundred environments) must not decide how many run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace vexo::worker {

/// How many worker processes the pools of one process keep alive at once.
inline constexpr int kMaxWorkers = 8;

/// The places for worker processes, shared by every pool of the process. A start takes a place
/// and keeps it until its process has ended. Starts that find none free wait in the order they
/// came, each woken by every change (a place given back, a worker gone idle, a waiter gone); while
/// the places coming free (free now, or held by a worker being stopped) are fewer than the starts
/// waiting, a woken start stops the idle worker unused longest of all registered pools. So no
/// start waits while an idle worker could make room for it. Safe to share between threads.
class WorkerLimit {
 public:
  /// One place, given back when the ticket goes.
  class Ticket {
   public:
    Ticket(WorkerLimit* limit, base::Clock::duration waited) : limit_(limit), waited_(waited) {}
    ~Ticket() { limit_->GiveBack(this); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    /// How long the start waited for its place: zero when one was free at once.
    base::Clock::duration Waited() const { return waited_; }

    /// Tells that the process holding the place is being stopped, so the place comes free
    /// without another worker stopped for it. Said once; later calls do nothing.
    void Stopping();

   private:
    friend class WorkerLimit;
    WorkerLimit* limit_;
    base::Clock::duration waited_;
    bool stopping_ = false;  // guarded by the limit's lock
  };

  /// What a pool tells of its idle workers (those no request holds or waits for).
  struct IdleWorkers {
    /// When the one unused longest was last used; none when no worker is idle.
    std::function<std::optional<base::Clock::time_point>()> Oldest;
    /// Stops the one unused longest, if there still is one, and says whether it did; a stopped
    /// worker's ticket is told Stopping before this returns.
    std::function<bool()> StopOldest;
  };

  explicit WorkerLimit(int max) : max_(max) {}

  /// The limit of this process (a registry: every pool counts against it, kMaxWorkers places).
  static WorkerLimit& Shared();

  /// Takes a place, waiting until `until` at most (and while `ctx` runs), after the starts that
  /// began to wait before it. Errors: the context's own; "this request didn't run: it waited %s
  /// for one of the %d OpenEdge sessions VE-XO runs at once, all of them busy.\n%s".
  base::Result<std::shared_ptr<Ticket>> Take(const base::Context& ctx,
                                             base::Clock::time_point until);

  /// Registers a pool's idle workers; the returned id unregisters it.
  uint64_t Register(IdleWorkers pool);
  /// Unregisters; after it returns the function is not running and will not run.
  void Unregister(uint64_t id);

  /// Wakes the starts that wait: a worker went idle, so one of them may stop it.
  void WentIdle();

  /// Sets the number of places (at least 1); for tests. Places taken beyond it stay taken.
  void SetMax(int max);
  /// The places taken now.
  int Live() const;

 private:
  void GiveBack(Ticket* ticket);
  // The workers still to stop for the starts waiting: the starts, less the places free and
  // those whose worker is being stopped. Under `mu_`.
  int Shortfall() const;
  // Stops idle workers, unused longest first over every pool, while the shortfall lasts.
  void StopIdle();
  // Counts a change and wakes every waiting start. Under `mu_`.
  void Changed();

  mutable std::mutex mu_;  // guards what follows
  std::condition_variable cv_;
  int max_;
  int live_ = 0;
  int stopping_ = 0;      // places taken whose worker is being stopped
  uint64_t changes_ = 0;  // counts every change a waiting start may act on
  uint64_t next_waiter_ = 0;
  std::list<uint64_t> waiting_;  // the starts waiting, in the order they came
  uint64_t next_id_ = 0;
  struct Entry {
    uint64_t Id;
    std::shared_ptr<IdleWorkers> Pool;
  };
  std::list<Entry> pools_;
  // Held while registered functions run, and by Unregister, which empties the functions it
  // removes: a start never calls a function whose pool has gone. Taken before `mu_`, never
  // after it.
  std::mutex calls_;
};

}  // namespace vexo::worker
