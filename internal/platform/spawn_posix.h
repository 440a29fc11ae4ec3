// Starting, signalling and reaping child processes; shared by Run and Child. Private to the
// package.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

#include "internal/base/error.h"
#include "internal/platform/process.h"

namespace vexo::platform::detail {

// How long output is still read after the process ended while a descendant holds its pipes, and
// after the group was then killed: bounds every capture.
inline constexpr std::chrono::seconds kExitDrain{1};
inline constexpr std::chrono::milliseconds kKillDrain{500};

/// One started process, the leader of its own process group. Registered in the process-wide
/// list of live groups from its start until it is reaped. Safe to share between threads: the
/// lock orders signals against the reap, so a reaped id is never signalled.
class Proc {
 public:
  Proc(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~Proc();
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;

  pid_t pid() const { return pid_; }
  /// A descriptor that polls readable once the process has ended (a pidfd).
  int exit_fd() const { return pidfd_; }
  /// Sends `sig` to the process and its whole group, unless it was reaped.
  void SignalGroup(int sig);
  /// Waits for the process to end, reaps it, takes it off the list of live groups and returns
  /// how it ended. Called once.
  ExitState Reap();

 private:
  std::mutex mu_;
  const pid_t pid_;
  const int pidfd_;
  bool reaped_ = false;
};

/// Starts `cmd` in a new process group with the given descriptors as its stdin (-1 for
/// /dev/null), stdout and stderr, default signal handling and no other descriptor; registers it.
/// Starts are made one at a time: one that `ctx` no longer wants when its turn comes (it ended,
/// or its work may no longer begin: base::BeginWork) is not made, and that is its error.
base::Result<std::shared_ptr<Proc>> Spawn(const Command& cmd, int stdin_fd, int stdout_fd,
                                          int stderr_fd,
                                          const base::Context& ctx = base::Context::Background());

/// A close-on-exec pipe whose two descriptors are above the standard three.
struct Pipe {
  int Read = -1;
  int Write = -1;
};
base::Result<Pipe> MakePipe();

/// Closes the descriptor if it is open and sets it to -1.
void CloseFd(int& fd);
/// Makes a descriptor non-blocking.
void SetNonBlocking(int fd);
/// Writes all bytes (waiting when the descriptor is full); a reader that went away gives EPIPE
/// as an error value, never a SIGPIPE.
base::Error WriteAll(int fd, std::string_view bytes);
/// Writes what it can without waiting; returns the bytes written, or -1 with errno set.
ssize_t WriteNoSigpipe(int fd, std::string_view bytes);

/// Milliseconds for poll until `t` (rounded up), 0 when it has passed.
int PollMillis(std::chrono::steady_clock::time_point t);

}  // namespace vexo::platform::detail
