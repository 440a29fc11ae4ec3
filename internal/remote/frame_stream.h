// The bounded capture of a command's output on the host, and the cutting of a kept shell's
// streams into one frame per command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::remote::detail {

/// Appends `bytes` to `buf`, which keeps the first half of `limit` and the last half: when the
/// tail has grown to twice its share, what lies between the two halves goes, counted in `cut`,
/// so that each byte is moved at most once more. TrimTo with the same or a smaller limit then
/// gives the first and the last bytes of everything appended, however it came in pieces.
void KeepBounded(std::string& buf, std::string_view bytes, size_t limit, int64_t& cut);

/// Cuts `buf` down to the first and last half of `limit`, counting what goes in `cut`.
void TrimTo(std::string& buf, size_t limit, int64_t& cut);

/// One stream of a kept shell, cut into frames as its bytes arrive: a frame is what comes before
/// the next marker, which is `mark` followed, for a stream with a status, by the status and a
/// line end. Only a frame's own bytes are kept (KeepBounded, by the limit given with them), the
/// marker taken off first, so what a frame keeps doesn't depend on how the stream was split on
/// the way. Not safe to share between threads.
class FrameStream {
 public:
  /// A frame: its bytes kept, the bytes dropped from its middle, and the text of its status.
  struct Frame {
    std::string Text;
    int64_t Cut = 0;
    std::string Status;
  };

  FrameStream(std::string mark, bool with_status)
      : mark_(std::move(mark)), with_status_(with_status) {}

  /// Takes the next bytes of the stream; a frame's bytes are kept up to `limit`.
  void Write(std::string_view bytes, size_t limit);
  /// Whether a whole frame is there to take.
  bool Ready() const { return !done_.empty(); }
  /// The oldest whole frame, taken out; none when none is whole yet.
  std::optional<Frame> Take();

 private:
  const std::string mark_;
  const bool with_status_;
  // Bytes that may begin a marker, or a marker whose status line is still to come.
  std::string pending_;
  Frame current_;
  std::deque<Frame> done_;
};

}  // namespace vexo::remote::detail
