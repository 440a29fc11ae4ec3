#include "internal/remote/frame_stream.h"

#include <algorithm>

namespace vexo::remote::detail {
namespace {

// The most bytes a marker's status takes before its line end; past them the status is cut, so
// that a stream that never ends its marker's line costs no more.
constexpr size_t kMaxStatus = 32;

}  // namespace

void FrameStream::Keep(std::string_view bytes, size_t limit) {
  if (bytes.empty()) return;
  if (!current_) current_ = std::make_unique<platform::BoundedOutput>(limit);
  current_->Write(bytes);
}

void FrameStream::EndFrame(std::string status) {
  Frame f;
  if (current_) {
    f.Text = current_->Text();
    f.Cut = current_->cut();
    current_.reset();
  }
  f.Status = std::move(status);
  done_.push_back(std::move(f));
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
      Keep(all.substr(at, end - at), limit);
      pending_.erase(0, end);
      return;
    }
    Keep(all.substr(at, m - at), limit);
    size_t end = m + mark_.size();
    std::string status;
    if (with_status_) {
      size_t nl = all.find('\n', end);
      if (nl == std::string_view::npos && all.size() - end <= kMaxStatus) {
        pending_.erase(0, m);  // the status is still to come
        return;
      }
      size_t stop = nl == std::string_view::npos ? end + kMaxStatus : nl;
      status = std::string(all.substr(end, stop - end));
      end = nl == std::string_view::npos ? stop : nl + 1;
    }
    EndFrame(std::move(status));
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
