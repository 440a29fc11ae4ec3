// Error values: a message and an optional wrapped cause that stays reachable.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vexo::base {

/// An error value. A default-constructed Error means "no error"; `if (err)` tests for one.
/// Cheap to copy (one shared immutable node) and safe to share between threads.
/// Identity: two errors are the same value when they share a node; `Is` walks the cause chain
/// looking for a given value, so fixed values such as `ErrWorkerStopped()` are tested by identity.
class [[nodiscard]] Error {
 public:
  Error() = default;

  /// A new error with this message and no cause.
  static Error New(std::string message);
  /// A new error with this message whose cause is `cause` (the message usually quotes it).
  static Error Wrap(std::string message, Error cause);

  explicit operator bool() const { return node_ != nullptr; }
  /// The message; empty when there is no error.
  const std::string& message() const;
  /// The wrapped cause, or no error.
  Error cause() const;
  /// Whether `target` is this error or anywhere in its cause chain.
  bool Is(const Error& target) const;

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string Message;
    std::shared_ptr<const Node> Cause;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// Fixed values that callers test by identity (with Error::Is).
const Error& ErrWorkerStopped();     // "OpenEdge worker stopped"
const Error& ErrTimeLimit();         // "the request ran past its time limit"
const Error& ErrNoResult();          // "OpenEdge session produced no result"
const Error& ErrClassNotFound();     // "class not found"
const Error& ErrNotFound();          // "not found"
const Error& ErrShuttingDown();      // "VE-XO is shutting down"
const Error& ErrNotInitialized();    // "not_initialized"
const Error& ErrNotCHM();            // "not a valid CHM file"
const Error& ErrInvalidLZX();        // "invalid LZX data"
const Error& ErrCanceled();          // "context canceled"
const Error& ErrDeadlineExceeded();  // "context deadline exceeded"

/// A value or an error. `Result<void>` is not used: functions with no value return Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : v_(std::move(err)) {}  // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  /// The error; no error when ok().
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace vexo::base
