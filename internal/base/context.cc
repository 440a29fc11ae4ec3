#include "internal/base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vexo::base {
namespace detail {

struct ContextState : std::enable_shared_from_this<ContextState> {
  std::shared_ptr<ContextState> Parent;
  std::optional<Clock::time_point> Deadline;  // own or inherited, the earliest
  std::optional<std::type_index> Key;
  std::shared_ptr<void> Value;

  std::mutex Mu;
  std::condition_variable Cv;
  Error Err;
  uint64_t NextID = 1;
  std::map<uint64_t, std::function<void()>> Callbacks;
  uint64_t RunningID = 0;  // the callback being run by End, if any
  std::thread::id RunningThread;
  std::condition_variable CallbackDone;
  Subscription ParentLink;

  bool Ended() {
    std::lock_guard lock(Mu);
    return static_cast<bool>(Err);
  }

  // Marks the context ended; the callbacks are left to End.
  void MarkEnded(const Error& why) {
    std::lock_guard lock(Mu);
    if (Err) return;
    Err = why;
    Cv.notify_all();
  }

  // Marks the context ended and runs the callbacks not run yet, also those of a context that
  // Context::Done marked ended.
  void End(const Error& why) {
    std::unique_lock lock(Mu);
    if (!Err) {
      Err = why;
      Cv.notify_all();
    }
    while (!Callbacks.empty()) {
      auto it = Callbacks.begin();
      auto fn = std::move(it->second);
      RunningID = it->first;
      RunningThread = std::this_thread::get_id();
      Callbacks.erase(it);
      lock.unlock();
      fn();
      lock.lock();
      RunningID = 0;
      CallbackDone.notify_all();
    }
  }

  void Remove(uint64_t id) {
    std::unique_lock lock(Mu);
    Callbacks.erase(id);
    // A callback that is running elsewhere finishes before Remove returns.
    CallbackDone.wait(
        lock, [&] { return RunningID != id || RunningThread == std::this_thread::get_id(); });
  }
};

namespace {

// One thread ends contexts whose deadline passes, so that OnDone callbacks fire on time. It lives
// for the process and is never joined: any thread may make a context with a deadline until the
// very end, static destructors and other detached exits included, so there is no point at which
// stopping it would be safe; it holds nothing that needs tearing down.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* timer = new DeadlineTimer();  // never destroyed, see above
    return *timer;
  }
  void Add(Clock::time_point t, std::weak_ptr<ContextState> s) {
    std::lock_guard lock(mu_);
    queue_.emplace(t, std::move(s));
    cv_.notify_one();
  }

 private:
  DeadlineTimer() {
    std::thread([this] { Loop(); }).detach();
  }
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      if (Clock::now() < first->first) {
        cv_.wait_until(lock, first->first);
        continue;
      }
      auto weak = std::move(first->second);
      queue_.erase(first);
      lock.unlock();
      if (auto s = weak.lock()) s->End(ErrDeadlineExceeded());
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, std::weak_ptr<ContextState>> queue_;
};

std::shared_ptr<ContextState> NewChild(const std::shared_ptr<ContextState>& parent) {
  auto child = std::make_shared<ContextState>();
  child->Parent = parent;
  child->Deadline = parent->Deadline;
  return child;
}

// Ends the child when the parent ends; the child forgets the link when it is destroyed.
void Link(const std::shared_ptr<ContextState>& child) {
  std::weak_ptr<ContextState> weak = child;
  auto& parent = child->Parent;
  std::unique_lock lock(parent->Mu);
  if (parent->Err) {
    Error why = parent->Err;
    lock.unlock();
    child->End(why);
    return;
  }
  uint64_t id = parent->NextID++;
  parent->Callbacks.emplace(id, [weak, parent_raw = parent.get()] {
    if (auto c = weak.lock()) {
      Error why;
      {
        std::lock_guard l(parent_raw->Mu);
        why = parent_raw->Err;
      }
      c->End(why);
    }
  });
  child->ParentLink = Subscription(parent, id);
}

}  // namespace
}  // namespace detail

using detail::ContextState;

Subscription& Subscription::operator=(Subscription&& o) noexcept {
  if (this != &o) {
    Reset();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

void Subscription::Reset() {
  if (id_ == 0) return;
  if (auto s = state_.lock()) s->Remove(id_);
  state_.reset();
  id_ = 0;
}

Context Context::Background() {
  static const std::shared_ptr<ContextState> root = std::make_shared<ContextState>();
  return Context(root);
}

bool Context::Done() const {
  if (state_->Deadline && Clock::now() >= *state_->Deadline) {
    // The timer may not have run yet; end the context now so every waiter agrees. Its
    // callbacks stay with the timer's thread: the caller may hold a lock that one of them takes.
    state_->MarkEnded(ErrDeadlineExceeded());
  }
  return state_->Ended();
}

Error Context::Err() const {
  if (!Done()) return Error();
  std::lock_guard lock(state_->Mu);
  return state_->Err;
}

std::optional<Clock::time_point> Context::Deadline() const { return state_->Deadline; }

bool Context::WaitUntil(Clock::time_point t) const {
  if (state_->Deadline && *state_->Deadline < t) t = *state_->Deadline;
  {
    std::unique_lock lock(state_->Mu);
    state_->Cv.wait_until(lock, t, [&] { return static_cast<bool>(state_->Err); });
  }
  return Done();
}

bool Context::WaitFor(Clock::duration d) const { return WaitUntil(Clock::now() + d); }

Subscription Context::OnDone(std::function<void()> fn) const {
  if (Done()) {
    fn();
    return Subscription();
  }
  std::unique_lock lock(state_->Mu);
  if (state_->Err) {
    lock.unlock();
    fn();
    return Subscription();
  }
  uint64_t id = state_->NextID++;
  state_->Callbacks.emplace(id, std::move(fn));
  return Subscription(state_, id);
}

std::shared_ptr<void> Context::FindValue(std::type_index key) const {
  for (ContextState* s = state_.get(); s; s = s->Parent.get()) {
    if (s->Key && *s->Key == key) return s->Value;
  }
  return nullptr;
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto child = detail::NewChild(parent.state_);
  detail::Link(child);
  std::weak_ptr<ContextState> weak = child;
  return {Context(child), [weak] {
            if (auto c = weak.lock()) {
              c->End(ErrCanceled());
              c->ParentLink.Reset();
            }
          }};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto [ctx, cancel] = WithCancel(parent);
  auto& s = ctx.state_;
  if (!s->Deadline || deadline < *s->Deadline) {
    s->Deadline = deadline;
    detail::DeadlineTimer::Get().Add(deadline, s);
  }
  return {ctx, cancel};
}

Context WithValueImpl(const Context& parent, std::type_index key, std::shared_ptr<void> value) {
  auto child = detail::NewChild(parent.state_);
  child->Key = key;
  child->Value = std::move(value);
  detail::Link(child);
  return Context(child);
}

Error WorkGate::Begin() {
  std::lock_guard lock(mu_);
  if (shut_ && !begun_) {
    refused_ = true;
    return ErrShuttingDown();
  }
  begun_ = true;
  return {};
}

void WorkGate::Shut() {
  std::lock_guard lock(mu_);
  shut_ = true;
}

bool WorkGate::Refused() const {
  std::lock_guard lock(mu_);
  return refused_;
}

Error BeginWork(const Context& ctx) {
  auto gate = ctx.Value<WorkGate>();
  return gate ? gate->Begin() : Error();
}

}  // namespace vexo::base
