// The wire of the MCP server: messages as lines of text. A transport knows nothing of methods or
// ids; the dispatcher (dispatcher.h) gives meaning to what it reads and hands it what to write.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace vexo::mcpserver {

/// The largest incoming message; a longer line is refused while it is read, never buffered whole.
inline constexpr size_t kMaxMessageBytes = 16 << 20;
/// How much of a line too long to be read is handed over with the news: its head, where a
/// request's id usually stands.
inline constexpr size_t kTooLongHeadBytes = 4096;

/// Where outgoing messages go. Shared between threads: every implementation's Send is safe
/// to call from any thread.
class Transport {
 public:
  virtual ~Transport() = default;
  /// Writes one message: `parts` joined, ending with its line end, never interleaved with
  /// another message. Safe to call from any thread.
  virtual void Send(std::initializer_list<std::string_view> parts) = 0;
};

/// Lines on a pair of file descriptors (standard input and output). Safe to share between
/// threads for Send; Read is called by one thread at a time.
class FdTransport : public Transport {
 public:
  /// What Read hands over: each complete line (without its line end and trailing blanks), or
  /// the news that a line went past kMaxMessageBytes, with its first kTooLongHeadBytes at most
  /// (the rest of its bytes are dropped as they arrive).
  struct Reader {
    std::function<void(std::string_view line)> Line;
    std::function<void(std::string_view head)> TooLong;
  };

  /// The descriptors stay the caller's; `wake_fd`, when not -1, gets one byte when the output
  /// is given up, so that a reading loop blocked in poll sees it. An output that is a pipe or a
  /// socket is made non-blocking until the transport goes, so that a write the client doesn't
  /// take can be given up (GiveUpStuckWritesAfter).
  FdTransport(int in_fd, int out_fd, int wake_fd);
  ~FdTransport() override;
  FdTransport(const FdTransport&) = delete;
  FdTransport& operator=(const FdTransport&) = delete;

  void Send(std::initializer_list<std::string_view> parts) override;

  /// Reads what the peer has sent (one read) and hands over each complete line. False once the
  /// input has ended, after handing over the last line when it lacked its line end.
  bool Read(const Reader& reader);

  int in_fd() const { return in_fd_; }
  /// Whether a write failed (the peer closed its end); nothing is written after that.
  bool OutputLost() const { return output_lost_; }
  /// Why the output was given up; no error while it wasn't.
  base::Error WriteError();
  /// Stops waking anyone: the wake descriptor is about to close.
  void StopWaking();
  /// Gives the output up because the client closed its end (a poll of the output saw it before
  /// any write failed); nothing is written from now on.
  void ClientGone();
  /// From `after` on, a write that the client doesn't take (it stopped reading) gives the output
  /// up, as when the client closed its end; until then a write waits as long as the client
  /// does. A second call keeps the earlier time. Safe to call from any thread, also while a
  /// write waits.
  void GiveUpStuckWritesAfter(std::chrono::milliseconds after);

 private:
  const int in_fd_;
  std::string buffer_;
  bool discarding_ = false;  // inside a line longer than the limit

  // Hands over the line in buffer_ (unless blank) and empties it.
  void HandOver(const Reader& reader);

  // Waits until the output takes more; false once the time to give up has come.
  bool WaitWritable();

  const int given_out_fd_;
  int restore_flags_ = -1;  // the output's flags before it was made non-blocking; -1: unchanged
  std::atomic<base::Clock::rep> give_up_at_;  // a time of base::Clock; its max: never

  std::mutex write_mu_;  // guards what follows
  int out_fd_;
  int wake_fd_;
  base::Error write_err_;
  std::atomic<bool> output_lost_ = false;  // set with write_err_; read without the lock, which a
                                           // blocked write may hold
};

}  // namespace vexo::mcpserver
