// Cancellation contexts: cancel, deadline, values and callbacks, passed down a call.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>
#include <utility>

#include "internal/base/error.h"

namespace vexo::base {

using Clock = std::chrono::steady_clock;

namespace detail {
struct ContextState;
}

/// Runs a callback when a context ends, until it is destroyed. Move-only.
class Subscription {
 public:
  Subscription() = default;
  Subscription(std::weak_ptr<detail::ContextState> state, uint64_t id)
      : state_(std::move(state)), id_(id) {}
  Subscription(Subscription&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) { o.id_ = 0; }
  Subscription& operator=(Subscription&& o) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { Reset(); }
  /// Unregisters the callback; after it returns the callback is not running and will not run.
  void Reset();

 private:
  std::weak_ptr<detail::ContextState> state_;
  uint64_t id_ = 0;
};

/// A context: ends when cancelled, when its deadline passes or when its parent ends, and carries
/// values keyed by type. Copies share one state; safe to share between threads.
class Context {
 public:
  /// A context that never ends.
  static Context Background();

  /// Whether the context has ended.
  bool Done() const;
  /// Why it ended: ErrCanceled() or ErrDeadlineExceeded(); no error while it runs.
  Error Err() const;
  /// The earliest deadline of this context and its parents.
  std::optional<Clock::time_point> Deadline() const;
  /// Waits until the context ends or `d` passes; true when it has ended.
  bool WaitFor(Clock::duration d) const;
  /// Waits until the context ends or `t` comes; true when it has ended.
  bool WaitUntil(Clock::time_point t) const;
  /// Runs `fn` once when the context ends (at once, in this thread, when it already has), else in
  /// the thread that cancels it, or that of the deadlines when its deadline passes (never in a
  /// thread that only asks Done). The callback must not block for long. Hold no lock that `fn`
  /// takes while calling this, nor while the Subscription is reset or destroyed: that waits for
  /// a run of `fn` in another thread to finish.
  [[nodiscard]] Subscription OnDone(std::function<void()> fn) const;

  /// The value of type T set on this context or a parent, or null.
  template <class T>
  std::shared_ptr<T> Value() const {
    return std::static_pointer_cast<T>(FindValue(std::type_index(typeid(T))));
  }

 private:
  friend std::pair<Context, std::function<void()>> WithCancel(const Context&);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context&, Clock::time_point);
  friend Context WithValueImpl(const Context&, std::type_index, std::shared_ptr<void>);
  explicit Context(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<void> FindValue(std::type_index key) const;
  std::shared_ptr<detail::ContextState> state_;
};

using CancelFunc = std::function<void()>;

/// A child context and the function that cancels it (and its children). Call cancel when done
/// with the child so that the parent forgets it.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
/// A child context that also ends at `deadline` with ErrDeadlineExceeded().
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
inline std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration d) {
  return WithDeadline(parent, Clock::now() + d);
}

Context WithValueImpl(const Context& parent, std::type_index key, std::shared_ptr<void> value);
/// A child context that carries `value`, found by Context::Value<T>().
template <class T>
Context WithValue(const Context& parent, std::shared_ptr<T> value) {
  return WithValueImpl(parent, std::type_index(typeid(T)), std::move(value));
}

/// The start of a call's work, carried by the call's context (WithValue) where the program may
/// stop taking work while the call waits: once the gate is shut, a call that hasn't begun its
/// work (started a process, taken an OpenEdge session) begins none, while work already begun
/// goes on. Safe to share between threads.
class WorkGate {
 public:
  /// Marks the call's work as begun; ErrShuttingDown() when the gate was shut before.
  Error Begin();
  /// From now on work that hasn't begun never will.
  void Shut();
  /// Whether a Begin was refused: the call gave up its work because of the shutdown.
  bool Refused() const;

 private:
  mutable std::mutex mu_;
  bool begun_ = false;
  bool shut_ = false;
  bool refused_ = false;
};

/// Begins the work of the call that `ctx` belongs to (WorkGate::Begin); no error when it carries
/// no gate.
Error BeginWork(const Context& ctx);

}  // namespace vexo::base
