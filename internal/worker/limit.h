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
/// and keeps it until its process has ended; when none is free, the pools are asked to stop an
/// idle worker, and otherwise the start waits (within its time limit) for a place. Safe to share
/// between threads.
class WorkerLimit {
 public:
  /// One place, given back when the ticket goes.
  class Ticket {
   public:
    Ticket(WorkerLimit* limit, base::Clock::duration waited) : limit_(limit), waited_(waited) {}
    ~Ticket() { limit_->GiveBack(); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    /// How long the start waited for its place: zero when one was free at once.
    base::Clock::duration Waited() const { return waited_; }

   private:
    WorkerLimit* limit_;
    base::Clock::duration waited_;
  };

  /// What a pool tells of its idle workers (those no request holds or waits for).
  struct IdleWorkers {
    /// When the one unused longest was last used; none when no worker is idle.
    std::function<std::optional<base::Clock::time_point>()> Oldest;
    /// Stops the one unused longest, if there still is one, and says whether it did.
    std::function<bool()> StopOldest;
  };

  explicit WorkerLimit(int max) : max_(max) {}

  /// The limit of this process (a registry: every pool counts against it, kMaxWorkers places).
  static WorkerLimit& Shared();

  /// Takes a place, waiting until `until` at most (and while `ctx` runs). Full: stops the idle
  /// worker unused longest of all registered pools and waits for its place, or, with none idle,
  /// waits for a place to come free or a worker to go idle. Errors: the context's own; "this
  /// request didn't run: it waited %s for one of the %d OpenEdge sessions VE-XO runs at once, all
  /// of them busy.\n%s".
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
  void GiveBack();

  mutable std::mutex mu_;  // guards what follows
  std::condition_variable cv_;
  int max_;
  int live_ = 0;
  uint64_t changes_ = 0;  // counts every place given back and every worker gone idle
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
