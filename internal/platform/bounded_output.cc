/*
 * Write fills the head first and keeps the remainder in a tail buffer that may grow to twice its
 * limit. Every reader takes only the last tail_max_ bytes of that buffer and derives the cut from
 * total_. All members are read and changed under mu_.
 */
#include "internal/platform/bounded_output.h"

#include <algorithm>

#include "internal/base/format.h"

namespace vexo::platform {

// An odd limit gives the extra byte to the tail: a limit of 5 gives a head of 2 and a tail of 3,
// and a limit of 0 keeps nothing.
BoundedOutput::BoundedOutput(size_t limit) : head_max_(limit / 2), tail_max_(limit - limit / 2) {}

void BoundedOutput::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  total_ += static_cast<int64_t>(bytes.size());
  if (head_.size() < head_max_) {
    size_t n = std::min(bytes.size(), head_max_ - head_.size());
    head_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  // A write at least as long as the tail replaces the tail outright. With a tail size of 0 this
  // clears the tail on every write.
  if (bytes.size() >= tail_max_) {
    tail_.assign(bytes.substr(bytes.size() - tail_max_));
    return;
  }
  tail_.append(bytes);
  // Trim only once the spare room is used up, so that trimming stays amortised.
  if (tail_.size() > 2 * tail_max_) tail_.erase(0, tail_.size() - tail_max_);
}

int64_t BoundedOutput::total() const {
  std::lock_guard lock(mu_);
  return total_;
}

int64_t BoundedOutput::cut() const {
  std::lock_guard lock(mu_);
  // This is the total minus the bytes kept. For a limit of 8 and 1000 bytes written, 1000 - (4 +
  // 4) = 992.
  return total_ - static_cast<int64_t>(head_.size() + std::min(tail_.size(), tail_max_));
}

std::string BoundedOutput::Text() const {
  std::lock_guard lock(mu_);
  size_t kept_tail = std::min(tail_.size(), tail_max_);
  int64_t cut = total_ - static_cast<int64_t>(head_.size() + kept_tail);
  std::string out = head_;
  if (cut > 0) {
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
    out += base::Format("... %d bytes cut ...\n", cut);
  }
  out.append(tail_, tail_.size() - kept_tail, kept_tail);
  return out;
}

std::string BoundedOutput::Tail(size_t n) const {
  std::lock_guard lock(mu_);
  size_t kept_tail = std::min(tail_.size(), tail_max_);
  std::string_view tail(tail_);
  tail.remove_prefix(tail_.size() - kept_tail);
  if (n <= tail.size()) return std::string(tail.substr(tail.size() - n));
  int64_t cut = total_ - static_cast<int64_t>(head_.size() + kept_tail);
  // Bytes are joined from the head only when nothing was cut, so a result never spans a gap.
  if (cut > 0) return std::string(tail);
  size_t from_head = std::min(n - tail.size(), head_.size());
  return head_.substr(head_.size() - from_head) + std::string(tail);
}

}  // namespace vexo::platform
