/*
 * Keeps one OpenEdge worker process per project root and environment, each in a slot whose token
 * lets one request in at a time, in arrival order. Do and Start find the slot, wait for its token
 * in Admit, reuse or start the process in GetProcess (taking a place from the shared WorkerLimit)
 * and give the token back through Held. Idle timers, WorkerLimit's callbacks and trust refusals
 * stop a worker only while holding its token. Retire detaches the process and stops it on the
 * background group, which the destructor joins. Database statuses in answers can flag a slot for
 * restart.
 */
#include "internal/worker/pool.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "internal/base/format.h"
#include "internal/base/log.h"
#include "internal/platform/path.h"
#include "internal/worker/database_status.h"
#include "internal/worker/idle_timer.h"
#include "internal/worker/limit.h"
#include "internal/worker/timing.h"

namespace vexo::worker {

// The error TrustGate wraps every refusal in, so callers can test for it with Is.
const base::Error& ErrUntrusted() {
  static const base::Error err = base::Error::New("the project isn't trusted");
  return err;
}
namespace {

using namespace std::chrono_literals;
using base::json::Value;

constexpr const char* kHealthySentence =
    "OpenEdge session: running and healthy, busy with the requests above; retry once they're done.";
// What follows a failed start: the operation that times each step is named in `words`.
std::string NoneCouldStart(const base::Words& words) {
  return base::Format(
      "OpenEdge session: none could start. VE-XO tries again on the next request, but this needs "
      "fixing first: %s times each step.",
      words.StatusCheck);
}
constexpr const char* kRetryAfterProbe =
    "VE-XO checks its server in the background after each request; the first request after it "
    "accepts connections starts a new OpenEdge session, which connects it. Until then, requests "
    "run without it, without waiting.";
constexpr const char* kRetryNextRequest =
    "the next request starts a new OpenEdge session, which connects it again.";

// Rounds to the nearest multiple of unit, halves away from zero: 1499ms at 1s gives 1s and 1500ms
// gives 2s. It is used only for messages and logs.
template <class D>
std::chrono::nanoseconds Round(D d, std::chrono::nanoseconds unit) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d);
  return unit * static_cast<int64_t>(std::llround(static_cast<double>(ns.count()) /
                                                  static_cast<double>(unit.count())));
}

}  // namespace

struct Pool::Slot {
  // The admission token, handed over in the order the requests began to wait.
  std::mutex TokenMu;
  std::condition_variable TokenCv;
  // True while one request, or an idle check, owns the slot. NextTicket numbers the waiters, and
  // Queue holds their tickets in arrival order; the front is the next to take the token.
  bool Held = false;
  uint64_t NextTicket = 0;
  std::deque<uint64_t> Queue;
  // The number of requests blocked in Admit, quoted in timeout messages; atomic so it can be read
  // after TokenMu is let go.
  std::atomic<int> Waiting{0};

  std::mutex Mu;  // guards what follows
  std::shared_ptr<worker::Process> Process;
  std::shared_ptr<WorkerLimit::Ticket> Place;  // the process's place, given back once it ended
  std::shared_ptr<IdleTimer> Timer;
  // What the holder is doing and since when, for the message a waiter gets when it gives up.
  std::string Busy;
  base::Clock::time_point Admitted;
  // How long the last process start took, quoted when a session has stopped.
  std::chrono::nanoseconds LastStart{0};
  // Databases the last answer reported unconnected. Reconnect makes GetProcess replace even a live
  // process, and Probing allows one background server check at a time.
  std::vector<std::string> Missing;
  bool Reconnect = false;
  bool Probing = false;
  // The project lost trust while a request held the slot: its worker stops once let go.
  bool Untrusted = false;
};

namespace {

// Every pool of the process, so that a refusal of trust reaches the project's workers in each.
struct Registry {
  std::mutex Mu;
  std::set<Pool*> Pools;
};

// A function-local static, built on first use, before any pool registers.
Registry& Pools() {
  static Registry registry;
  return registry;
}

}  // namespace

std::shared_ptr<Pool> NewPool(std::chrono::nanoseconds idle_timeout) {
  std::shared_ptr<Pool> pool(new Pool(idle_timeout));
  // The destructor unregisters before anything of the pool goes.
  Pool* raw = pool.get();
  // Lets WorkerLimit ask this pool when its oldest idle worker was last used, and tell it to stop
  // one.
  pool->limit_id_ = WorkerLimit::Shared().Register(
      {[raw] { return raw->OldestIdle(); }, [raw] { return raw->StopIdle(); }});
  std::lock_guard lock(Pools().Mu);
  Pools().Pools.insert(raw);
  return pool;
}

Pool::~Pool() {
  {
    std::lock_guard lock(Pools().Mu);
    Pools().Pools.erase(this);
  }
  WorkerLimit::Shared().Unregister(limit_id_);
  // Close runs after both unregistrations, so neither the trust gate nor WorkerLimit can reach the
  // pool while it stops its processes.
  Close();
  // The stops, probes and idle timers still running end before the pool goes.
  background_.Join();
}

// Detaches p only if the slot still holds it; if a newer process has taken its place, the slot is
// left alone and only p is stopped. The stop task captures the timer and place, so they live until
// p has stopped.
void Pool::Retire(Slot& slot, const std::shared_ptr<Process>& p) {
  std::shared_ptr<IdleTimer> timer;
  std::shared_ptr<WorkerLimit::Ticket> place;
  {
    std::lock_guard l(slot.Mu);
    if (slot.Process == p) {
      slot.Process.reset();
      timer = std::move(slot.Timer);
      place = std::move(slot.Place);
    }
  }
  if (timer) timer->Disarm();
  // The place is given back once the process has ended; until then no other worker need stop
  // for it.
  if (place) place->Stopping();
  background_.Go([p, timer, place] { p->Stop(); });
}

// Copies the slots under mu_, then checks each without it. A slot is idle when no one holds or
// waits for its token and it has a process. The result is sorted by last use, oldest first. It can
// be stale by the time it's used, which is why StopIdle takes the token again.
std::vector<std::pair<base::Clock::time_point, std::shared_ptr<Pool::Slot>>> Pool::IdleSlots() {
  std::vector<std::shared_ptr<Slot>> slots;
  {
    std::lock_guard lock(mu_);
    if (closed_) return {};
    for (const auto& [key, slot] : slots_) slots.push_back(slot);
  }
  std::vector<std::pair<base::Clock::time_point, std::shared_ptr<Slot>>> idle;
  for (const auto& slot : slots) {
    {
      std::lock_guard l(slot->TokenMu);
      if (slot->Held || !slot->Queue.empty()) continue;
    }
    std::lock_guard l(slot->Mu);
    if (slot->Process) idle.emplace_back(slot->Process->last_used(), slot);
  }
  std::sort(idle.begin(), idle.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return idle;
}

std::optional<base::Clock::time_point> Pool::OldestIdle() {
  auto idle = IdleSlots();
  if (idle.empty()) return std::nullopt;
  return idle.front().first;
}

// Goes through the idle slots oldest first and stops the first whose token it can take at once;
// TryAdmit fails for a slot a request has reached since the snapshot. Returns whether a worker was
// stopped.
bool Pool::StopIdle() {
  for (const auto& [used, slot] : IdleSlots()) {
    if (!TryAdmit(*slot)) continue;
    std::shared_ptr<Process> p;
    {
      std::lock_guard l(slot->Mu);
      p = slot->Process;
    }
    if (p) {
      base::log::Info("stopping an idle OpenEdge worker to make room for another",
                      {{"pid", p->pid()}});
      Retire(*slot, p);
    }
    ReleaseToken(*slot);
    if (p) return true;
  }
  return false;
}

// Describes a request for the message other waiters get. {"op":"compile","files":["a.p","b.p"]}
// gives "compiling 2 files", and a files list with a non-string item gives "compiling".
// {"op":"query","tables":["Customer",{"table":"Order"}]} gives "querying Customer, Order". Other
// ops give the op itself, or "" when there is none.
std::string BusyText(const Value& request) {
  std::string op = request.is_object() && request.contains("op") && request["op"].is_string()
                       ? request["op"].get<std::string>()
                       : "";
  auto list = [&](const char* key) -> const Value* {
    const Value* v = base::json::FindKey(request, key);
    return v && v->is_array() ? v : nullptr;
  };
  if (op == "compile") {
    const Value* files = list("files");
    bool texts = files && std::all_of(files->begin(), files->end(),
                                      [](const Value& f) { return f.is_string(); });
    if (!texts) return "compiling";
    return base::Format("compiling %d file%s", files->size(), files->size() == 1 ? "" : "s");
  }
  if (op == "describe-class") {
    const Value* classes = list("classes");
    return classes && classes->size() == 1 ? "describing class" : "describing classes";
  }
  if (op == "dump-schema") {
    const Value* dbs = list("databases");
    // Plural unless the list has exactly one database, also when the list is missing.
    return base::Format("dumping database schema%s", dbs && dbs->size() == 1 ? "" : "s");
  }
  if (op == "query") {
    std::string names;
    if (const Value* tables = list("tables")) {
      for (const auto& t : *tables) {
        // A table is a string or an object with "table" or, failing that, "name"; anything else is
        // skipped.
        std::string name = t.is_string() ? t.get<std::string>()
                           : t.is_object() && t.contains("table") && t["table"].is_string()
                               ? t["table"].get<std::string>()
                           : t.is_object() && t.contains("name") && t["name"].is_string()
                               ? t["name"].get<std::string>()
                               : "";
        if (name.empty()) continue;
        names += (names.empty() ? "" : ", ") + name;
      }
    }
    return "querying " + names;
  }
  if (op == "connect") return "checking its database connections";
  return op;
}

base::Error Pool::AskTrust(const PoolTarget& t) { return t.Refusal ? t.Refusal() : base::Error(); }

namespace {

// The newest answer of the trust gate for each project root, over every session of the process:
// its asking number (config::Trust::Asked) and its refusal, empty when trusted.
struct TrustAnswers {
  std::mutex Mu;
  std::map<std::string, std::pair<uint64_t, std::string>> ByRoot;
};

}  // namespace

// Reconciles answers from different sessions for one root. An answer at least as new replaces the
// kept one, and an older "trusted" answer can't override a newer refusal. Example: with (5, R)
// kept, asked 3 and own "" returns R, while asked 7 and own "" keeps (7, "") and returns no error.
// A root not seen before starts at (0, ""). A refusal stops that root's workers in every pool.
base::Error TrustGate(const std::string& root, uint64_t asked, const std::string& own) {
  static TrustAnswers answers;
  // The pools' slots are named by the session's root, which is cleaned.
  const std::string key = platform::Clean(root);
  std::string refusal = own;
  {
    std::lock_guard lock(answers.Mu);
    auto& newest = answers.ByRoot[key];
    // An answer at least as new as the one kept replaces it.
    if (asked >= newest.first) {
      newest = {asked, own};
    } else if (refusal.empty()) {
      refusal = newest.second;
    }
  }
  if (refusal.empty()) return {};
  {
    // answers.Mu is let go before Pools().Mu is taken, so the two are never held together.
    std::lock_guard lock(Pools().Mu);
    // Under Pools().Mu, which the destructor takes to unregister, so no pool goes away while it is
    // being told.
    for (Pool* pool : Pools().Pools) pool->StopProject(key);
  }
  return base::Error::Wrap(std::move(refusal), ErrUntrusted());
}

// Keys are root, NUL, environment, and the map is ordered, so lower_bound and a prefix test visit
// every environment of the root; the NUL keeps root "/p" from matching "/p2".
void Pool::StopProject(const std::string& root) {
  std::string prefix = root + std::string(1, '\0');
  std::vector<std::shared_ptr<Slot>> slots;
  {
    std::lock_guard lock(mu_);
    for (auto it = slots_.lower_bound(prefix); it != slots_.end() && it->first.starts_with(prefix);
         ++it) {
      slots.push_back(it->second);
    }
  }
  for (const auto& slot : slots) {
    {
      std::lock_guard l(slot->Mu);
      slot->Untrusted = true;
    }
    // A free slot is taken and let go at once, which stops its worker; a held one's holder stops
    // it when it lets go, whatever it started meanwhile.
    if (TryAdmit(*slot)) ReleaseToken(*slot);
  }
}

// Creates the slot on first use; slots stay until Close takes them all.
base::Result<std::shared_ptr<Pool::Slot>> Pool::LookUp(const PoolTarget& t) {
  std::lock_guard lock(mu_);
  if (closed_) return base::ErrShuttingDown();
  std::string key = t.Root + std::string(1, '\0') + t.Environment;
  auto& slot = slots_[key];
  if (!slot) slot = std::make_shared<Slot>();
  return slot;
}

// Takes the token only when it's free and nobody is queued, so it never goes ahead of waiting
// requests.
bool Pool::TryAdmit(Slot& slot) {
  std::lock_guard lock(slot.TokenMu);
  if (slot.Held || !slot.Queue.empty()) return false;
  slot.Held = true;
  return true;
}

// Waits, in ticket order, until the token is free and this ticket is at the front. The wait ends
// at limit from its start or at the context's deadline, whichever is earlier. A cancelled context
// returns its error. Running out of time returns a message naming the holder's work and how long
// it has held the slot.
base::Error Pool::Admit(const base::Context& ctx, Slot& slot, std::chrono::nanoseconds limit,
                        const std::string& busy) {
  auto began = base::Clock::now();
  bool waited = false;
  // Before the lock, so that it goes after it: its callback takes the lock, and runs at once, in
  // this thread, when the context has already ended.
  base::Subscription wake = ctx.OnDone([&slot] {
    std::lock_guard l(slot.TokenMu);
    slot.TokenCv.notify_all();
  });
  {
    std::unique_lock lock(slot.TokenMu);
    if (slot.Held || !slot.Queue.empty()) {
      waited = true;
      // The count includes this request: the first to queue gets 1.
      int ahead = ++slot.Waiting;
      RaiseQueuedBehind(ctx, ahead);
      uint64_t ticket = slot.NextTicket++;
      slot.Queue.push_back(ticket);
      auto until = began + std::chrono::duration_cast<base::Clock::duration>(limit);
      if (auto d = ctx.Deadline(); d && *d < until) until = *d;
      // The predicate can hold because the context ended, and at the deadline wait_until returns
      // the predicate's value, so the conditions are checked again below.
      bool got = slot.TokenCv.wait_until(
          lock, until, [&] { return (!slot.Held && slot.Queue.front() == ticket) || ctx.Done(); });
      got = got && !ctx.Done() && !slot.Held && slot.Queue.front() == ticket;
      // Erased wherever it stands, so a waiter giving up from mid-queue leaves the others in
      // order.
      slot.Queue.erase(std::find(slot.Queue.begin(), slot.Queue.end(), ticket));
      --slot.Waiting;
      if (!got) {
        slot.TokenCv.notify_all();  // the next in line may be free to go now
        lock.unlock();
        // A deadline, whether this limit's or the context's own, is reported as a busy timeout;
        // only other endings of the context return ctx.Err().
        if (ctx.Done() && !EndedByDeadline(ctx)) return ctx.Err();
        std::string holder;
        base::Clock::time_point since;
        {
          std::lock_guard l(slot.Mu);
          holder = slot.Busy;
          since = slot.Admitted;
        }
        auto now = base::Clock::now();
        return base::Errorf(
            "this request didn't run: it waited %s for the environment's OpenEdge session, busy "
            "%s for %s (%d more requests waiting).\n%s",
            Round(now - began, 1ms), holder, Round(now - since, 1s),
            std::max(0, slot.Waiting.load()), kHealthySentence);
      }
      slot.Held = true;
    } else {
      slot.Held = true;
    }
  }
  // Only a request that actually queued records wait time.
  if (waited) AddWait(ctx, base::Clock::now() - began);
  std::lock_guard l(slot.Mu);
  slot.Busy = busy;
  slot.Admitted = base::Clock::now();
  return {};
}

// The Untrusted flag is consumed here, so a refusal that came while the slot was held stops its
// worker once. The token is freed only after the retire, so the next holder finds no process, and
// GetProcess asks trust again before starting one.
void Pool::ReleaseToken(Slot& slot) {
  std::shared_ptr<Process> untrusted;
  {
    std::lock_guard l(slot.Mu);
    slot.Busy.clear();
    if (std::exchange(slot.Untrusted, false)) untrusted = slot.Process;
  }
  if (untrusted) {
    base::log::Info("stopping an OpenEdge worker whose project is no longer trusted",
                    {{"pid", untrusted->pid()}});
    Retire(slot, untrusted);
  }
  std::lock_guard lock(slot.TokenMu);
  slot.Held = false;
  // notify_all, because each waiter checks whether its own ticket is at the front.
  slot.TokenCv.notify_all();
}

void Pool::Release(Slot& slot) {
  ReleaseToken(slot);
  // Its worker may be idle now: a start waiting for a place may stop it.
  WorkerLimit::Shared().WentIdle();
}

// Holds a slot's token until destroyed.
struct Pool::Held {
  // Raw pointers: Do and Start keep the pool, and the slot's shared_ptr, alive for as long as this
  // object lives.
  worker::Pool* Pool;
  worker::Pool::Slot* Slot;
  ~Held() { Pool->Release(*Slot); }
};

// A last start of 1.26 s is shown as 1.3 s.
std::string Pool::StoppedSentence(Slot& slot) {
  std::chrono::nanoseconds last;
  {
    std::lock_guard l(slot.Mu);
    last = slot.LastStart;
  }
  return base::Format(
      "OpenEdge session: stopped; the next request starts a new one (the last start took %s).",
      Round(last, 100ms));
}

// Does nothing once the slot no longer holds p, so a retired process isn't timed again. The timer
// is made once per slot and re-armed on each call; Retire and Close take it away.
void Pool::ArmIdle(const std::shared_ptr<Slot>& slot, const std::shared_ptr<Process>& p,
                   std::chrono::nanoseconds after) {
  std::lock_guard l(slot->Mu);
  if (slot->Process != p) return;
  if (!slot->Timer) {
    // The timer's thread is the pool's own and is joined before the pool goes, so the callback
    // needs no reference to the pool (and can't be the one to destroy it).
    std::weak_ptr<Slot> weak_slot = slot;
    std::weak_ptr<Process> weak_p = p;
    slot->Timer = std::make_shared<IdleTimer>(
        [this, weak_slot, weak_p] {
          auto s = weak_slot.lock();
          auto proc = weak_p.lock();
          if (s && proc) OnIdle(s, proc);
        },
        background_);
  }
  slot->Timer->Arm(after);
}

// When the slot is held or has waiters, it checks again a full timeout later. Otherwise it
// measures the time since last use: with a 10-minute timeout and a last use 4 minutes ago it
// re-arms for 6 minutes, and at 10 or more it stops the worker. Holding the token throughout keeps
// requests from picking up the process as it stops.
void Pool::OnIdle(const std::shared_ptr<Slot>& slot, const std::shared_ptr<Process>& p) {
  if (!TryAdmit(*slot)) {
    ArmIdle(slot, p, idle_timeout_);
    return;
  }
  auto unused = base::Clock::now() - p->last_used();
  if (unused < idle_timeout_) {
    ArmIdle(slot, p, idle_timeout_ - unused);
    Release(*slot);
    return;
  }
  base::log::Info("stopping unused OpenEdge worker",
                  {{"pid", p->pid()}, {"unused", Round(unused, 1s)}});
  Retire(*slot, p);
  Release(*slot);
}

// Returns the slot's process when it is alive, started for the same key and not flagged for
// reconnection. Otherwise it retires that process and starts a new one, first taking a place from
// the shared WorkerLimit. Got's second field says whether this call started it.
base::Result<Pool::Got> Pool::GetProcess(const base::Context& ctx,
                                         const std::shared_ptr<Slot>& slot, const PoolTarget& t,
                                         std::chrono::nanoseconds limit) {
  // Asked again once the slot is held: trust may have been taken back while the request waited.
  if (base::Error refused = AskTrust(t)) return refused;
  std::shared_ptr<Process> p;
  bool reconnect;
  {
    std::lock_guard l(slot->Mu);
    p = slot->Process;
    reconnect = slot->Reconnect;
  }
  if (p && p->Alive() && p->key() == t.Key && !reconnect) return Got{p, false};
  if (p) Retire(*slot, p);
  // start_ctx bounds both the wait for a place and the start itself, by one limit counted from
  // here.
  auto [start_ctx, cancel] =
      base::WithTimeout(ctx, std::chrono::duration_cast<base::Clock::duration>(limit));
  auto place = WorkerLimit::Shared().Take(
      start_ctx, base::Clock::now() + std::chrono::duration_cast<base::Clock::duration>(limit));
  if (!place.ok()) {
    cancel();
    // The caller's own cancellation is reported as such, not as a failure to get a place.
    if (ctx.Done()) return ctx.Err();
    return place.error();
  }
  if (auto d = (*place)->Waited(); d > base::Clock::duration::zero()) AddWait(ctx, d);
  auto began = base::Clock::now();
  auto started = t.Start(start_ctx);
  auto took = base::Clock::now() - began;
  cancel();
  if (!started.ok()) {
    if (ctx.Done()) return ctx.Err();
    return base::Errorf("the environment's OpenEdge session couldn't start: %w\n%s",
                        started.error(), NoneCouldStart(t.Words));
  }
  std::shared_ptr<Process> np = *started;
  base::log::Info("OpenEdge worker started", {{"environment", t.Environment},
                                              {"project", t.Root},
                                              {"dlc", t.DLC},
                                              {"host", t.Remote},
                                              {"pid", np->pid()},
                                              {"duration", Round(took, 1ms)}});
  np->Touch();
  bool closed;
  {
    std::lock_guard lock(mu_);
    closed = closed_;
  }
  // Close has already taken the slots out, so the new process is stopped here and its place is
  // given back after it ends.
  if (closed) {
    (*place)->Stopping();
    background_.Go([np, place = *place] { np->Stop(); });
    return base::ErrShuttingDown();
  }
  {
    std::lock_guard l(slot->Mu);
    slot->Process = np;
    slot->Place = *place;
    slot->LastStart = took;
    // A new process has reported no databases yet, so the old missing list and reconnect flag are
    // cleared.
    slot->Missing.clear();
    slot->Reconnect = false;
  }
  // A Close between the check above and now found the slot still empty: stop the process here.
  {
    std::lock_guard lock(mu_);
    closed = closed_;
  }
  if (closed) {
    Retire(*slot, np);
    return base::ErrShuttingDown();
  }
  ArmIdle(slot, np, idle_timeout_);
  return Got{np, true};
}

// Records which databases the answer reports unconnected and decides how they come back. If
// t.CanCheck accepts the list, a background probe of up to 4 s sets Reconnect only if every server
// answers and databases are still missing. Otherwise Reconnect is set at once, so the next request
// restarts the worker. Each unconnected status gets the matching retry text, and the answer's
// "databases" is rewritten. Statuses that can't be read leave slot and answer as they are.
void Pool::NoteDatabases(const std::shared_ptr<Slot>& slot, const PoolTarget& t, Value& answer) {
  auto statuses = ReadDatabaseStatuses(answer, t.Remote, t.Words);
  if (!statuses.ok()) return;
  std::vector<std::string> missing;
  for (const auto& s : *statuses) {
    if (!s.Connected) missing.push_back(s.Name);
  }
  {
    std::lock_guard l(slot->Mu);
    slot->Missing = missing;
    if (missing.empty()) {
      slot->Reconnect = false;
      return;
    }
  }
  const char* retry;
  if (t.CanCheck && t.CanCheck(missing)) {
    retry = kRetryAfterProbe;
    bool start_probe = false;
    {
      std::lock_guard l(slot->Mu);
      // Probing stays true until the probe ends, so answers in the meantime start no second one.
      if (!slot->Probing) start_probe = slot->Probing = true;
    }
    if (start_probe) {
      background_.Go([slot, t, missing] {
        auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 4s);
        bool all = t.ServersAnswer ? t.ServersAnswer(ctx, missing) : false;
        cancel();
        std::lock_guard l(slot->Mu);
        slot->Probing = false;
        // A newer answer may have emptied Missing while the probe ran; then no reconnect is
        // needed.
        if (all && !slot->Missing.empty()) slot->Reconnect = true;
      });
    }
  } else {
    retry = kRetryNextRequest;
    std::lock_guard l(slot->Mu);
    slot->Reconnect = true;
  }
  for (auto& s : *statuses) {
    if (!s.Connected) s.Retry = retry;
  }
  if (answer.is_object()) answer["databases"] = base::json::Encode(*statuses);
}

// Admission, start and call each get the full limit on their own. The token is held from Admit
// until `held` goes out of scope, covering a restart and the retry below. A reused process that
// fails with ErrWorkerStopped on the first attempt gets one more pass through GetProcess. Other
// failures return with the stopped-session sentence.
base::Result<Value> Pool::Do(const base::Context& ctx, const PoolTarget& t, Value request,
                             std::chrono::nanoseconds limit, const AnswerReader& read) {
  if (base::Error refused = AskTrust(t)) return refused;
  auto slot = LookUp(t);
  if (!slot.ok()) return slot.error();
  std::string busy = BusyText(request);
  if (base::Error err = Admit(ctx, **slot, limit, busy)) return err;
  Held held{this, slot->get()};
  if (base::Error err = base::BeginWork(ctx)) return err;
  base::Result<Value> answer = base::Error();
  for (int attempt = 0;; ++attempt) {
    auto got = GetProcess(ctx, *slot, t, limit);
    if (!got.ok()) return got.error();
    std::shared_ptr<Process> p = got->Process;
    // Set on every attempt, since the process, and so its scratch(), may differ after a restart.
    request["saveInto"] = p->scratch();
    {
      std::lock_guard l((*slot)->Mu);
      // The idle timer is off while the call runs and is armed again with a full timeout after it.
      if ((*slot)->Timer) (*slot)->Timer->Disarm();
    }
    if (!got->Started) MarkReused(ctx);
    auto [call_ctx, cancel] =
        base::WithTimeout(ctx, std::chrono::duration_cast<base::Clock::duration>(limit));
    auto began = base::Clock::now();
    answer = p->Call(call_ctx, request, read);
    AddOpenEdge(ctx, base::Clock::now() - began);
    // True only when the call's own limit ran out, not the caller's context.
    bool past_limit = EndedByDeadline(call_ctx) && !ctx.Done();
    cancel();
    ArmIdle(*slot, p, idle_timeout_);
    if (answer.ok()) break;
    if (ctx.Done()) return ctx.Err();
    if (past_limit) {
      return base::Errorf("%w (%s, %s), so VE-XO stopped the environment's OpenEdge session.\n%s",
                          base::ErrTimeLimit(), busy, limit, StoppedSentence(**slot));
    }
    // Only a reused process on the first attempt is retried; a failure of a worker just started,
    // or a second failure, is returned.
    if (answer.error().Is(base::ErrWorkerStopped()) && !got->Started && attempt == 0) continue;
    return base::Errorf("%w\n%s", answer.error(), StoppedSentence(**slot));
  }
  Value raw = std::move(*answer);
  std::string fatal;
  // "fatal" must be a string or null. A non-empty string fails the request only after
  // NoteDatabases, so a fatal answer still updates the slot's database state.
  if (const Value* f = base::json::FindKey(raw, "fatal")) {
    if (!f->is_string() && !f->is_null()) return base::Errorf("fatal: expected string");
    if (f->is_string()) fatal = f->get<std::string>();
  }
  NoteDatabases(*slot, t, raw);
  if (!fatal.empty()) return base::Errorf("OpenEdge worker: %s", fatal);
  return raw;
}

// Admits like Do and makes sure a process is running, returning true when this call started it.
base::Result<bool> Pool::Start(const base::Context& ctx, const PoolTarget& t,
                               std::chrono::nanoseconds limit) {
  if (base::Error refused = AskTrust(t)) return refused;
  auto slot = LookUp(t);
  if (!slot.ok()) return slot.error();
  if (base::Error err = Admit(ctx, **slot, limit, "starting")) return err;
  Held held{this, slot->get()};
  if (base::Error err = base::BeginWork(ctx)) return err;
  auto got = GetProcess(ctx, *slot, t, limit);
  if (!got.ok()) return got.error();
  return got->Started;
}

// Marks the pool closed and takes every slot out of it, so LookUp fails and IdleSlots finds
// nothing from then on. Each process is stopped with grace on its own thread, and Close waits for
// them all, so it takes about as long as the slowest stop. A request still holding a slot keeps
// its shared_ptr, and a process it starts afterwards is stopped by GetProcess's closed checks.
void Pool::Close(std::chrono::nanoseconds grace) {
  std::map<std::string, std::shared_ptr<Slot>> slots;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    slots.swap(slots_);
  }
  std::vector<std::thread> stops;
  for (auto& [key, slot] : slots) {
    std::shared_ptr<Process> p;
    std::shared_ptr<IdleTimer> timer;
    std::shared_ptr<WorkerLimit::Ticket> place;
    {
      std::lock_guard l(slot->Mu);
      p = std::move(slot->Process);
      timer = std::move(slot->Timer);
      place = std::move(slot->Place);
    }
    if (timer) timer->Disarm();
    if (place) place->Stopping();
    if (p) stops.emplace_back([p, timer, place, grace] { p->Stop(grace); });
  }
  for (auto& s : stops) s.join();
}

}  // namespace vexo::worker
