// The pool of persistent workers: one slot per project root and environment, each admitting one
// request at a time to its worker process.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/threads.h"
#include "internal/base/words.h"
#include "internal/worker/process.h"

namespace vexo::worker {

class IdleTimer;

/// The fixed value that the refusal to start an OpenEdge client for a project the user doesn't
/// trust wraps (Session::ClientRefusal); the pool answers it as it is.
const base::Error& ErrUntrusted();

/// The trust gate, the one place that decides whether an OpenEdge client may start for the
/// project at `root`, whose configuration, asked in `asked` (config::Trust::Asked), gave `own`
/// (config::Origins::NoOpenEdge: empty when trusted). No error when one may; else `own`, or the
/// refusal of a newer asking (the newest answer the process has for the project counts), wrapping
/// ErrUntrusted(). Every refusal first tells the project's workers in every pool of the process to
/// stop (a busy one once its request is done), so whatever call meets the refusal, and wherever it
/// meets it, no worker serves a project the user no longer trusts.
base::Error TrustGate(const std::string& root, uint64_t asked, const std::string& own);

/// What the pool needs of a session: its slot, its configuration key, how to start its worker
/// and how to probe its databases' servers.
struct PoolTarget {
  std::string Root;
  std::string Environment;
  std::string DLC;     ///< the installation folder, for the log
  std::string Remote;  ///< the SSH host's address text; empty for a local session
  std::string Key;     ///< the configuration key: a process is reused only for the same key
  /// The trust gate (TrustGate, through Session::ClientRefusal), asked at every hand-out of a
  /// worker: before the request waits for its slot and again once it holds it. A refusal is the
  /// request's answer. None: always trusted.
  std::function<base::Error()> Refusal;
  /// How its messages name operations (Session::Words).
  base::Words Words = base::kToolWords;
  /// Starts a worker (with its databases connected) within the context.
  std::function<base::Result<std::shared_ptr<Process>>(const base::Context&)> Start;
  /// Whether every missing database can be probed.
  std::function<bool(const std::vector<std::string>& missing)> CanCheck;
  /// Whether the servers of all missing databases accept connections.
  std::function<bool(const base::Context&, const std::vector<std::string>& missing)> ServersAnswer;
};

/// A set of persistent workers. Safe to share between threads: requests for different slots run
/// side by side, requests for one slot one at a time, in the order they began to wait. Made with
/// NewPool; Close (or the last reference) stops every worker. Every worker holds a place of
/// WorkerLimit::Shared() from its start until it has ended.
class Pool {
 public:
  ~Pool();

  /// Runs one request on the worker of the target's slot and gives the raw answer. `limit`
  /// applies separately to the wait for the slot, to a start and to the call. Adds `saveInto`.
  /// Errors: the target's refusal; "VE-XO is shutting down" (the pool is closed, or the call's
  /// work may no longer begin: base::BeginWork, checked once the slot is taken); the busy
  /// message; a start failure; a request past its limit (wraps ErrTimeLimit()); "OpenEdge
  /// worker: %s" for a fatal answer; the context's own error; any other failure of the call after
  /// one retry where it applies, with the session sentence. `read`, when given, sees the answer
  /// that the call gives before the worker's scratch folder is emptied (Process::Call).
  base::Result<base::json::Value> Do(const base::Context& ctx, const PoolTarget& target,
                                     base::json::Value request, std::chrono::nanoseconds limit,
                                     const AnswerReader& read = {});

  /// Admits a request with the busy text "starting" and makes sure the slot has a live worker
  /// that fits; true when it started a new one. Errors as for Do.
  base::Result<bool> Start(const base::Context& ctx, const PoolTarget& target,
                           std::chrono::nanoseconds limit);

  /// Refuses later requests and stops every worker in parallel (Process::Stop with `grace`),
  /// waiting for all of them.
  void Close(std::chrono::nanoseconds grace = std::chrono::seconds(5));

  /// When the idle worker unused longest (one whose slot no request holds or waits for) was
  /// last used; none when no worker is idle.
  std::optional<base::Clock::time_point> OldestIdle();
  /// Stops the idle worker unused longest, in the background (its place told Stopping at once);
  /// whether there was one. The shared WorkerLimit calls these two when it is full.
  bool StopIdle();

  std::chrono::nanoseconds idle_timeout() const { return idle_timeout_; }

 private:
  friend std::shared_ptr<Pool> NewPool(std::chrono::nanoseconds idle_timeout);
  friend base::Error TrustGate(const std::string& root, uint64_t asked, const std::string& own);
  explicit Pool(std::chrono::nanoseconds idle_timeout) : idle_timeout_(idle_timeout) {}
  struct Slot;
  struct Held;

  // The target's refusal (its trust gate's), if any.
  static base::Error AskTrust(const PoolTarget& t);
  // Stops the workers of the project at `root` in the background: at once where no request
  // holds or waits for the slot, else once the request holding it lets it go.
  void StopProject(const std::string& root);

  base::Result<std::shared_ptr<Slot>> LookUp(const PoolTarget& t);
  base::Error Admit(const base::Context& ctx, Slot& slot, std::chrono::nanoseconds limit,
                    const std::string& busy);
  void Release(Slot& slot);
  void ReleaseToken(Slot& slot);
  // The slots whose worker no request holds or waits for, unused longest first.
  std::vector<std::pair<base::Clock::time_point, std::shared_ptr<Slot>>> IdleSlots();
  bool TryAdmit(Slot& slot);
  struct Got {
    std::shared_ptr<worker::Process> Process;
    bool Started = false;
  };
  base::Result<Got> GetProcess(const base::Context& ctx, const std::shared_ptr<Slot>& slot,
                               const PoolTarget& t, std::chrono::nanoseconds limit);
  void NoteDatabases(const std::shared_ptr<Slot>& slot, const PoolTarget& t,
                     base::json::Value& answer);
  void ArmIdle(const std::shared_ptr<Slot>& slot, const std::shared_ptr<Process>& p,
               std::chrono::nanoseconds after);
  void OnIdle(const std::shared_ptr<Slot>& slot, const std::shared_ptr<Process>& p);
  // Takes the process out of its slot, if still there, and stops it in the background.
  void Retire(Slot& slot, const std::shared_ptr<Process>& p);
  std::string StoppedSentence(Slot& slot);

  const std::chrono::nanoseconds idle_timeout_;
  std::mutex mu_;  // guards slots_ and closed_
  std::map<std::string, std::shared_ptr<Slot>> slots_;
  bool closed_ = false;
  uint64_t limit_id_ = 0;     // this pool's registration with WorkerLimit::Shared()
  base::Threads background_;  // stops, server probes and idle timers; joined before the pool goes
};

/// A new pool whose workers stop after `idle_timeout` unused (15 minutes wherever one is made).
std::shared_ptr<Pool> NewPool(std::chrono::nanoseconds idle_timeout = std::chrono::minutes(15));

/// The busy text of a request, from its op and members ("compiling 3 files", ...).
std::string BusyText(const base::json::Value& request);

}  // namespace vexo::worker
