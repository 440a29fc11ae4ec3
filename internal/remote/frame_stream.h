// The cutting of a kept shell's streams into one frame per command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/bounded_output.h"

namespace vexo::remote::detail {

/// One stream of a kept shell, cut into frames as its bytes arrive: a frame is what comes before
/// the next marker, which is `mark` followed, for a stream with a status, by the status and a
/// line end. Only a frame's own bytes are kept (platform::BoundedOutput, by the limit given with
/// its first bytes), the marker taken off first, so what a frame keeps doesn't depend on how the
/// stream was split on the way. Not safe to share between threads.
class FrameStream {
 public:
  /// A frame: its head and tail (BoundedOutput::Text, saying what was cut between them), the
  /// bytes dropped from its middle, and the text of its status.
  struct Frame {
    std::string Text;
    int64_t Cut = 0;
    std::string Status;
  };

  FrameStream(std::string mark, bool with_status)
      : mark_(std::move(mark)), with_status_(with_status) {}

  /// Takes the next bytes of the stream; a frame's bytes are kept up to the `limit` given with
  /// its first ones.
  void Write(std::string_view bytes, size_t limit);
  /// Whether a whole frame is there to take.
  bool Ready() const { return !done_.empty(); }
  /// The oldest whole frame, taken out; none when none is whole yet.
  std::optional<Frame> Take();

 private:
  const std::string mark_;
  const bool with_status_;
  // Keeps bytes of the frame in progress.
  void Keep(std::string_view bytes, size_t limit);
  // Ends the frame in progress with its status.
  void EndFrame(std::string status);

  // Bytes that may begin a marker, or a marker whose status line is still to come.
  std::string pending_;
  // The frame in progress; none before its first byte.
  std::unique_ptr<platform::BoundedOutput> current_;
  std::deque<Frame> done_;
};

}  // namespace vexo::remote::detail
