#include "internal/remote/frame_stream.h"

#include <algorithm>

namespace vexo::remote::detail {
namespace {

// The most bytes a marker's status takes before its line end; past them the status is cut, so
// that a stream that never ends its marker's line costs no more.
constexpr size_t kMaxStatus = 32;

}  // namespace

void KeepBounded(std::string& buf, std::string_view bytes, size_t limit, int64_t& cut) {
  buf.append(bytes);
  size_t head = limit / 2, tail = limit - head;
  if (buf.size() <= head + 2 * tail) return;
  size_t drop = buf.size() - head - tail;
  buf.erase(head, drop);
  cut += static_cast<int64_t>(drop);
}

void TrimTo(std::string& buf, size_t limit, int64_t& cut) {
  if (buf.size() <= limit) return;
  size_t head = limit / 2, drop = buf.size() - limit;
  buf.erase(head, drop);
  cut += static_cast<int64_t>(drop);
}

void FrameStream::Write(std::string_view bytes, size_t limit) {
  pending_.append(bytes);
  std::string_view all(pending_);
  size_t at = 0;
  for (;;) {
    size_t m = all.find(mark_, at);
    if (m == std::string_view::npos) {
      // The frame's bytes, but for those that may begin a marker.
      size_t end = all.size() - std::min(all.size() - at, mark_.size() - 1);
      KeepBounded(current_.Text, all.substr(at, end - at), limit, current_.Cut);
      pending_.erase(0, end);
      return;
    }
    KeepBounded(current_.Text, all.substr(at, m - at), limit, current_.Cut);
    size_t end = m + mark_.size();
    if (with_status_) {
      size_t nl = all.find('\n', end);
      if (nl == std::string_view::npos && all.size() - end <= kMaxStatus) {
        pending_.erase(0, m);  // the status is still to come
        return;
      }
      size_t stop = nl == std::string_view::npos ? end + kMaxStatus : nl;
      current_.Status = std::string(all.substr(end, stop - end));
      end = nl == std::string_view::npos ? stop : nl + 1;
    }
    done_.push_back(std::move(current_));
    current_ = Frame();
    at = end;
  }
}

std::optional<FrameStream::Frame> FrameStream::Take() {
  if (done_.empty()) return std::nullopt;
  Frame f = std::move(done_.front());
  done_.pop_front();
  return f;
}

}  // namespace vexo::remote::detail
