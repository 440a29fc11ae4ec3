// A byte sink that keeps the head and the tail of a stream up to a limit and counts the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace vexo::platform {

/// Keeps the first half of `limit` bytes written and the last half, and counts the bytes
/// between them that were dropped, so that a process printing without end costs bounded
/// memory yet its first and last lines survive. Safe to share between threads.
class BoundedOutput {
 public:
  explicit BoundedOutput(size_t limit);

  /// Appends bytes; never fails.
  void Write(std::string_view bytes);
  /// All bytes written so far.
  int64_t total() const;
  /// The bytes dropped between the head and the tail.
  int64_t cut() const;
  /// The head and the tail; when bytes were dropped, a line "... N bytes cut ..." stands
  /// between them (after a line end added to the head when it lacks one).
  std::string Text() const;
  /// The last `n` bytes kept (fewer when fewer are kept or bytes were cut within them).
  std::string Tail(size_t n) const;

 private:
  mutable std::mutex mu_;
  const size_t head_max_;
  const size_t tail_max_;
  std::string head_;
  std::string tail_;  // may hold more than tail_max_ bytes; only the last tail_max_ count
  int64_t total_ = 0;
};

}  // namespace vexo::platform
