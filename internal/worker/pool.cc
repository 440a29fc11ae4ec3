#include "internal/worker/pool.h"

#include <algorithm>
#include <cmath>

#include "internal/base/format.h"
#include "internal/base/log.h"
#include "internal/worker/database_status.h"
#include "internal/worker/idle_timer.h"
#include "internal/worker/timing.h"

namespace vexo::worker {
namespace {

using namespace std::chrono_literals;
using base::json::Value;

constexpr const char* kHealthySentence =
    "OpenEdge session: running and healthy, busy with the requests above; retry once they're done.";
constexpr const char* kNoneCouldStart =
    "OpenEdge session: none could start. VE-XO tries again on the next request, but this needs "
    "fixing first: vexo-status with check: true times each step.";
constexpr const char* kRetryAfterProbe =
    "VE-XO checks its server in the background after each request; the first request after it "
    "accepts connections starts a new OpenEdge session, which connects it. Until then, requests "
    "run without it, without waiting.";
constexpr const char* kRetryNextRequest =
    "the next request starts a new OpenEdge session, which connects it again.";

template <class D>
std::chrono::nanoseconds Round(D d, std::chrono::nanoseconds unit) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d);
  return unit * static_cast<int64_t>(std::llround(static_cast<double>(ns.count()) /
                                                  static_cast<double>(unit.count())));
}

bool EndedByDeadline(const base::Context& ctx) {
  return ctx.Done() && ctx.Err().Is(base::ErrDeadlineExceeded());
}

}  // namespace

struct Pool::Slot {
  // The admission token, handed over in the order the requests began to wait.
  std::mutex token_mu;
  std::condition_variable token_cv;
  bool held = false;
  uint64_t next_ticket = 0;
  std::deque<uint64_t> queue;
  std::atomic<int> waiting{0};

  std::mutex mu;  // guards what follows
  std::shared_ptr<Process> process;
  std::shared_ptr<IdleTimer> timer;
  std::string busy;
  base::Clock::time_point admitted;
  std::chrono::nanoseconds last_start{0};
  std::vector<std::string> missing;
  bool reconnect = false;
  bool probing = false;
};

std::shared_ptr<Pool> NewPool(std::chrono::nanoseconds idle_timeout) {
  return std::shared_ptr<Pool>(new Pool(idle_timeout));
}

Pool::~Pool() {
  Close();
  std::unique_lock lock(bg_mu_);
  bg_cv_.wait(lock, [&] { return bg_running_ == 0; });
}

void Pool::Background(std::function<void()> fn) {
  {
    std::lock_guard lock(bg_mu_);
    ++bg_running_;
  }
  std::thread([this, fn = std::move(fn)] {
    fn();
    std::lock_guard lock(bg_mu_);
    --bg_running_;
    bg_cv_.notify_all();
  }).detach();
}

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
    return base::Format("dumping database schema%s", dbs && dbs->size() == 1 ? "" : "s");
  }
  if (op == "query") {
    std::string names;
    if (const Value* tables = list("tables")) {
      for (const auto& t : *tables) {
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

base::Result<std::shared_ptr<Pool::Slot>> Pool::LookUp(const PoolTarget& t) {
  std::lock_guard lock(mu_);
  if (closed_) return base::ErrShuttingDown();
  std::string key = t.root + std::string(1, '\0') + t.environment;
  auto& slot = slots_[key];
  if (!slot) slot = std::make_shared<Slot>();
  return slot;
}

bool Pool::TryAdmit(Slot& slot) {
  std::lock_guard lock(slot.token_mu);
  if (slot.held || !slot.queue.empty()) return false;
  slot.held = true;
  return true;
}

base::Error Pool::Admit(const base::Context& ctx, Slot& slot, std::chrono::nanoseconds limit,
                        const std::string& busy) {
  auto began = base::Clock::now();
  bool waited = false;
  {
    std::unique_lock lock(slot.token_mu);
    if (slot.held || !slot.queue.empty()) {
      waited = true;
      int ahead = ++slot.waiting;
      RaiseQueuedBehind(ctx, ahead);
      uint64_t ticket = slot.next_ticket++;
      slot.queue.push_back(ticket);
      base::Subscription wake = ctx.OnDone([&slot] {
        std::lock_guard l(slot.token_mu);
        slot.token_cv.notify_all();
      });
      auto until = began + std::chrono::duration_cast<base::Clock::duration>(limit);
      if (auto d = ctx.Deadline(); d && *d < until) until = *d;
      bool got = slot.token_cv.wait_until(
          lock, until, [&] { return (!slot.held && slot.queue.front() == ticket) || ctx.Done(); });
      got = got && !ctx.Done() && !slot.held && slot.queue.front() == ticket;
      slot.queue.erase(std::find(slot.queue.begin(), slot.queue.end(), ticket));
      --slot.waiting;
      if (!got) {
        slot.token_cv.notify_all();  // the next in line may be free to go now
        lock.unlock();
        wake.Reset();
        if (ctx.Done() && !EndedByDeadline(ctx)) return ctx.Err();
        std::string holder;
        base::Clock::time_point since;
        {
          std::lock_guard l(slot.mu);
          holder = slot.busy;
          since = slot.admitted;
        }
        auto now = base::Clock::now();
        return base::Errorf(
            "this request didn't run: it waited %s for the environment's OpenEdge session, busy "
            "%s for %s (%d more requests waiting).\n%s",
            Round(now - began, 1ms), holder, Round(now - since, 1s),
            std::max(0, slot.waiting.load()), kHealthySentence);
      }
      slot.held = true;
    } else {
      slot.held = true;
    }
  }
  if (waited) AddWait(ctx, base::Clock::now() - began);
  std::lock_guard l(slot.mu);
  slot.busy = busy;
  slot.admitted = base::Clock::now();
  return {};
}

void Pool::Release(Slot& slot) {
  {
    std::lock_guard l(slot.mu);
    slot.busy.clear();
  }
  std::lock_guard lock(slot.token_mu);
  slot.held = false;
  slot.token_cv.notify_all();
}

// Holds a slot's token until destroyed.
struct Pool::Held {
  Pool* pool;
  Slot* slot;
  ~Held() { pool->Release(*slot); }
};

std::string Pool::StoppedSentence(Slot& slot) {
  std::chrono::nanoseconds last;
  {
    std::lock_guard l(slot.mu);
    last = slot.last_start;
  }
  return base::Format(
      "OpenEdge session: stopped; the next request starts a new one (the last start took %s).",
      Round(last, 100ms));
}

void Pool::ArmIdle(const std::shared_ptr<Slot>& slot, const std::shared_ptr<Process>& p,
                   std::chrono::nanoseconds after) {
  std::shared_ptr<IdleTimer> timer;
  {
    std::lock_guard l(slot->mu);
    if (slot->process != p) return;
    if (!slot->timer) {
      std::weak_ptr<Pool> pool = weak_from_this();
      std::weak_ptr<Slot> weak_slot = slot;
      std::weak_ptr<Process> weak_p = p;
      slot->timer = std::make_shared<IdleTimer>([pool, weak_slot, weak_p] {
        auto self = pool.lock();
        auto s = weak_slot.lock();
        auto proc = weak_p.lock();
        if (self && s && proc) self->OnIdle(s, proc);
      });
    }
    timer = slot->timer;
  }
  timer->Arm(after);
}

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
  std::shared_ptr<IdleTimer> timer;
  {
    std::lock_guard l(slot->mu);
    if (slot->process == p) {
      slot->process.reset();
      timer = std::move(slot->timer);
    }
  }
  if (timer) timer->Disarm();
  Background([p, timer] { p->Stop(); });
  Release(*slot);
}

base::Result<Pool::Got> Pool::GetProcess(const base::Context& ctx,
                                         const std::shared_ptr<Slot>& slot, const PoolTarget& t,
                                         std::chrono::nanoseconds limit) {
  std::shared_ptr<Process> p;
  bool reconnect;
  {
    std::lock_guard l(slot->mu);
    p = slot->process;
    reconnect = slot->reconnect;
  }
  if (p && p->Alive() && p->key() == t.key && !reconnect) return Got{p, false};
  if (p) {
    std::shared_ptr<IdleTimer> timer;
    {
      std::lock_guard l(slot->mu);
      if (slot->process == p) {
        slot->process.reset();
        timer = std::move(slot->timer);
      }
    }
    if (timer) timer->Disarm();
    Background([p, timer] { p->Stop(); });
  }
  auto [start_ctx, cancel] =
      base::WithTimeout(ctx, std::chrono::duration_cast<base::Clock::duration>(limit));
  auto began = base::Clock::now();
  auto started = t.start(start_ctx);
  auto took = base::Clock::now() - began;
  cancel();
  if (!started.ok()) {
    if (ctx.Done()) return ctx.Err();
    return base::Errorf("the environment's OpenEdge session couldn't start: %w\n%s",
                        started.error(), kNoneCouldStart);
  }
  std::shared_ptr<Process> np = *started;
  base::log::Info("OpenEdge worker started", {{"environment", t.environment},
                                              {"project", t.root},
                                              {"dlc", t.dlc},
                                              {"host", t.remote},
                                              {"pid", np->pid()},
                                              {"duration", Round(took, 1ms)}});
  np->Touch();
  bool closed;
  {
    std::lock_guard lock(mu_);
    closed = closed_;
  }
  if (closed) {
    Background([np] { np->Stop(); });
    return base::ErrShuttingDown();
  }
  {
    std::lock_guard l(slot->mu);
    slot->process = np;
    slot->last_start = took;
    slot->missing.clear();
    slot->reconnect = false;
  }
  // A Close between the check above and now found the slot still empty: stop the process here.
  {
    std::lock_guard lock(mu_);
    closed = closed_;
  }
  if (closed) {
    {
      std::lock_guard l(slot->mu);
      if (slot->process == np) slot->process.reset();
    }
    Background([np] { np->Stop(); });
    return base::ErrShuttingDown();
  }
  ArmIdle(slot, np, idle_timeout_);
  return Got{np, true};
}

void Pool::NoteDatabases(const std::shared_ptr<Slot>& slot, const PoolTarget& t, Value& answer) {
  auto statuses = ReadDatabaseStatuses(answer, t.remote);
  if (!statuses.ok()) return;
  std::vector<std::string> missing;
  for (const auto& s : *statuses) {
    if (!s.connected) missing.push_back(s.name);
  }
  {
    std::lock_guard l(slot->mu);
    slot->missing = missing;
    if (missing.empty()) {
      slot->reconnect = false;
      return;
    }
  }
  const char* retry;
  if (t.can_check && t.can_check(missing)) {
    retry = kRetryAfterProbe;
    bool start_probe = false;
    {
      std::lock_guard l(slot->mu);
      if (!slot->probing) start_probe = slot->probing = true;
    }
    if (start_probe) {
      Background([slot, t, missing] {
        auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 4s);
        bool all = t.servers_answer ? t.servers_answer(ctx, missing) : false;
        cancel();
        std::lock_guard l(slot->mu);
        slot->probing = false;
        if (all && !slot->missing.empty()) slot->reconnect = true;
      });
    }
  } else {
    retry = kRetryNextRequest;
    std::lock_guard l(slot->mu);
    slot->reconnect = true;
  }
  for (auto& s : *statuses) {
    if (!s.connected) s.retry = retry;
  }
  if (answer.is_object()) answer["databases"] = base::json::Encode(*statuses);
}

base::Result<Value> Pool::Do(const base::Context& ctx, const PoolTarget& t, Value request,
                             std::chrono::nanoseconds limit) {
  auto slot = LookUp(t);
  if (!slot.ok()) return slot.error();
  std::string busy = BusyText(request);
  if (base::Error err = Admit(ctx, **slot, limit, busy)) return err;
  Held held{this, slot->get()};
  base::Result<Value> answer = base::Error();
  for (int attempt = 0;; ++attempt) {
    auto got = GetProcess(ctx, *slot, t, limit);
    if (!got.ok()) return got.error();
    std::shared_ptr<Process> p = got->process;
    request["saveInto"] = p->scratch();
    {
      std::shared_ptr<IdleTimer> timer;
      {
        std::lock_guard l((*slot)->mu);
        timer = (*slot)->timer;
      }
      if (timer) timer->Disarm();
    }
    if (!got->started) MarkReused(ctx);
    auto [call_ctx, cancel] =
        base::WithTimeout(ctx, std::chrono::duration_cast<base::Clock::duration>(limit));
    auto began = base::Clock::now();
    answer = p->Call(call_ctx, request);
    AddOpenEdge(ctx, base::Clock::now() - began);
    bool past_limit = EndedByDeadline(call_ctx) && !ctx.Done();
    cancel();
    ArmIdle(*slot, p, idle_timeout_);
    if (answer.ok()) break;
    if (ctx.Done()) return ctx.Err();
    if (past_limit) {
      return base::Errorf("%w (%s, %s), so VE-XO stopped the environment's OpenEdge session.\n%s",
                          base::ErrTimeLimit(), busy, limit, StoppedSentence(**slot));
    }
    if (answer.error().Is(base::ErrWorkerStopped()) && !got->started && attempt == 0) continue;
    return base::Errorf("%w\n%s", answer.error(), StoppedSentence(**slot));
  }
  Value raw = std::move(*answer);
  std::string fatal;
  if (const Value* f = base::json::FindKey(raw, "fatal")) {
    if (!f->is_string() && !f->is_null()) return base::Errorf("fatal: expected string");
    if (f->is_string()) fatal = f->get<std::string>();
  }
  NoteDatabases(*slot, t, raw);
  if (!fatal.empty()) return base::Errorf("OpenEdge worker: %s", fatal);
  return raw;
}

base::Result<bool> Pool::Start(const base::Context& ctx, const PoolTarget& t,
                               std::chrono::nanoseconds limit) {
  auto slot = LookUp(t);
  if (!slot.ok()) return slot.error();
  if (base::Error err = Admit(ctx, **slot, limit, "starting")) return err;
  Held held{this, slot->get()};
  auto got = GetProcess(ctx, *slot, t, limit);
  if (!got.ok()) return got.error();
  return got->started;
}

void Pool::Close() {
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
    {
      std::lock_guard l(slot->mu);
      p = std::move(slot->process);
      timer = std::move(slot->timer);
    }
    if (timer) timer->Disarm();
    if (p) stops.emplace_back([p, timer] { p->Stop(); });
  }
  for (auto& s : stops) s.join();
}

}  // namespace vexo::worker
