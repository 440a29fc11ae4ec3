// Child processes: one-shot runs with captured output and limits, and long-lived children.
//
// Every child starts in a process group of its own, with stdin from /dev/null unless a pipe or
// bytes are given, default signal handling, and no descriptor of this process but its three
// standard ones. A kill ends the whole group. Live groups are recorded process-wide so that
// KillAllChildren can end them all: children never outlive the program. Even when the program is
// killed outright (SIGKILL), each child gets SIGKILL from the kernel (a parent-death signal): the
// children are started by one thread that lives as long as the program, whatever thread asks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace vexo::platform {

/// What to start.
struct Command {
  /// The executable. A name without "/" is looked up in this process's PATH.
  std::string Path{};
  /// The arguments after the program name (which is `path`).
  std::vector<std::string> Args{};
  /// The child's whole environment as "NAME=value" entries (see EnvironWith); when absent the
  /// child inherits this process's environment.
  std::optional<std::vector<std::string>> Env{};
  /// The working folder; empty for this process's.
  std::string Dir{};
};

/// The bytes Run keeps of each captured stream unless told otherwise.
inline constexpr size_t kRunOutputLimit = 1 << 20;

/// How Run feeds and captures a process.
struct RunOptions {
  /// Bytes written to the child's stdin, which is then closed; when absent stdin is /dev/null.
  std::optional<std::string> StdinData{};
  /// Capture stderr into the same stream as stdout, in the order written.
  bool MergeOutput = false;
  /// Bytes kept of each captured stream: the first half and the last half (BoundedOutput).
  size_t OutputLimit = kRunOutputLimit;
  /// The time limit of the run; zero for none.
  std::chrono::nanoseconds Timeout{0};
};

/// One captured stream.
struct CapturedOutput {
  /// The head and the tail, with a line "... N bytes cut ..." between them when bytes were cut.
  std::string Text;
  /// The bytes dropped between head and tail.
  int64_t Cut = 0;
};

/// How a process ended.
struct ExitState {
  /// The exit code, or -1 when a signal ended the process.
  int Code = -1;
  /// The signal that ended the process, or 0.
  int Signal = 0;
};

/// The outcome of Run.
struct RunResult {
  int ExitCode = -1;                     ///< the exit code, or -1 when a signal ended the process
  int Signal = 0;                        ///< the signal that ended the process, or 0
  bool TimedOut = false;                 ///< the time limit passed and the group was killed
  bool Canceled = false;                 ///< the context ended and the group was killed
  CapturedOutput Output;                 ///< stdout, or stdout and stderr when merged
  CapturedOutput ErrorOutput;            ///< stderr; empty when merged
  std::chrono::nanoseconds Duration{0};  ///< from the start to the end of the process

  /// Exited by itself with code 0.
  bool Success() const { return ExitCode == 0 && !TimedOut && !Canceled; }
};

/// Runs a process to its end and captures its output. A non-zero exit, a signal, the time limit
/// and the end of `ctx` are reported in the result, not as errors: on the time limit or the
/// context's end the whole process group is killed with SIGKILL. Output is read until every
/// holder of the pipes has closed them; when the process has ended but a descendant still holds
/// them, Run waits a second more, then kills the group, reads for a short moment more and stops
/// reading, so a lingering grandchild can't hold it past its limit.
/// Errors: the context's error when it had ended before the start; ErrShuttingDown() when the
/// context's call may no longer begin its work (base::BeginWork); a start failure naming the
/// path ("start %q: No such file or directory", wrapping ErrNotExist(); "start %q: Permission
/// denied"); a missing working folder ("start %q: working folder %q: ...").
/// Safe to call from many threads at once.
base::Result<RunResult> Run(const base::Context& ctx, const Command& cmd,
                            const RunOptions& opts = {});

/// How Child::Start sets a long-lived process up.
struct ChildOptions {
  /// Give the child a stdin pipe (WriteStdin, CloseStdin) instead of /dev/null.
  bool StdinPipe = false;
  /// Bytes kept of the combined stdout and stderr: the first half and the last half.
  size_t OutputLimit = 64 * 1024;
};

/// A long-lived child process (a persistent OpenEdge worker). A reader thread captures stdout
/// and stderr together, in the order written, into a bounded buffer; the same thread notices the
/// exit, finishes reading (a descendant still holding the output after a second more is killed
/// with the group) and only then reaps the process, so the process id is never signalled after
/// it was reaped. All members are safe to call from any thread. Destroying a Child that is still
/// running kills its group and waits for it.
class Child {
 public:
  /// Starts the process. Errors as for Run.
  static base::Result<std::unique_ptr<Child>> Start(const Command& cmd,
                                                    const ChildOptions& opts = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  /// The process id (also the id of its process group).
  int pid() const;
  /// Writes all bytes to the stdin pipe, waiting while the pipe is full. Errors when there is no
  /// pipe, it was closed, or the child no longer reads ("write stdin: Broken pipe").
  base::Error WriteStdin(std::string_view bytes);
  /// Closes the stdin pipe (the child reads end of file); harmless when there is none.
  void CloseStdin();
  /// The last `n` bytes of the combined output kept so far.
  std::string OutputTail(size_t n) const;
  /// The combined output kept so far: head, the cut line when bytes were dropped, tail.
  std::string Output() const;
  /// Waits until the process has ended and its output was read; true when it has, false when
  /// `ctx` ended first.
  bool Wait(const base::Context& ctx) const;
  /// The same with a time limit instead of a context.
  bool WaitFor(std::chrono::nanoseconds limit) const;
  /// Whether the process has ended and been reaped.
  bool Exited() const;
  /// How it ended; nothing while it runs.
  std::optional<ExitState> ExitStatus() const;
  /// Asks the whole group to end (SIGTERM); does nothing once the process was reaped.
  void Terminate();
  /// Ends the whole group at once (SIGKILL); does nothing once the process was reaped. Does not
  /// wait.
  void Kill();

 private:
  struct Impl;
  explicit Child(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// Kills (SIGKILL) the process group of every child started by Run or Child that has not been
/// reaped yet. For the second interrupt signal and the program's exit; safe from any thread.
void KillAllChildren();

}  // namespace vexo::platform
