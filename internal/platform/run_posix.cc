/*
 * Runs a command to completion through pipes for its output, its error output and optional input.
 * One poll loop watches these pipes, the child's exit descriptor and an eventfd that the context's
 * end writes to. The loop feeds stdin and drains output into bounded sinks. It kills the child's
 * process group on timeout, on cancellation, or when output stays open too long after exit.
 * Afterwards the pipes are closed, the child reaped and a RunResult assembled.
 */
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/format.h"
#include "internal/platform/bounded_output.h"
#include "internal/platform/process.h"
#include "internal/platform/spawn_posix.h"
#include "internal/platform/sys_error.h"

namespace vexo::platform {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using detail::kExitDrain;
using detail::kKillDrain;

// Reads what is available; closes the descriptor at end of file or on an error.
void ReadAvailable(int& fd, BoundedOutput& sink) {
  // Reads until EAGAIN so that one poll wake-up drains everything buffered, which relies on the
  // descriptor being non-blocking.
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      sink.Write(std::string_view(buf, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    detail::CloseFd(fd);
    return;
  }
}

// Holds the parent's ends of the pipes and the eventfd, and closes each one on every return, early
// errors included.
struct Fds {
  int Out = -1;
  int Err = -1;
  int In = -1;
  int Wake = -1;
  ~Fds() {
    detail::CloseFd(Out);
    detail::CloseFd(Err);
    detail::CloseFd(In);
    detail::CloseFd(Wake);
  }
};

}  // namespace

base::Result<RunResult> Run(const base::Context& ctx, const Command& cmd, const RunOptions& opts) {
  if (ctx.Done()) return ctx.Err();
  Fds fds;
  int child_in = -1, child_out = -1, child_err = -1;
  // The parent must close the child's pipe ends both on error and after Spawn. Otherwise its own
  // copy of a write end would keep end of file from ever arriving on the output pipes.
  auto close_child_ends = [&] {
    detail::CloseFd(child_in);
    detail::CloseFd(child_out);
    detail::CloseFd(child_err);
  };
  base::Result<detail::Pipe> out = detail::MakePipe();
  if (!out) return out.error();
  fds.Out = out->Read;
  child_out = out->Write;
  if (!opts.MergeOutput) {
    base::Result<detail::Pipe> err = detail::MakePipe();
    if (!err) {
      close_child_ends();
      return err.error();
    }
    fds.Err = err->Read;
    child_err = err->Write;
  }
  if (opts.StdinData) {
    base::Result<detail::Pipe> in = detail::MakePipe();
    if (!in) {
      close_child_ends();
      return in.error();
    }
    fds.In = in->Write;
    child_in = in->Read;
  }
  fds.Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fds.Wake < 0) {
    int err = errno;
    close_child_ends();
    return base::Errorf("start %q: eventfd: %s", cmd.Path, ErrnoText(err));
  }

  Clock::time_point start = Clock::now();
  auto proc =
      detail::Spawn(cmd, child_in, child_out, opts.MergeOutput ? child_out : child_err, ctx);
  close_child_ends();
  if (!proc) return proc.error();

  for (int fd : {fds.Out, fds.Err, fds.In}) {
    if (fd >= 0) detail::SetNonBlocking(fd);
  }
  // Empty stdin data closes the pipe at once, so the child sees end of file instead of waiting for
  // input.
  if (fds.In >= 0 && opts.StdinData->empty()) detail::CloseFd(fds.In);
  // The context's end wakes the poll below.
  int wake = fds.Wake;
  base::Subscription on_done = ctx.OnDone([wake] {
    uint64_t one = 1;
    ssize_t ignored = write(wake, &one, sizeof one);
    (void)ignored;
  });

  BoundedOutput out_sink(opts.OutputLimit);
  BoundedOutput err_sink(opts.OutputLimit);
  std::string_view to_write = opts.StdinData ? std::string_view(*opts.StdinData) : "";
  // A zero or negative Timeout means no deadline. For example, a Timeout of 0 gives max(), and
  // poll then waits without limit unless a drain time applies.
  const Clock::time_point deadline =
      opts.Timeout > opts.Timeout.zero() ? start + opts.Timeout : Clock::time_point::max();
  RunResult result;
  bool exited = false;
  Clock::time_point exit_time;
  bool killed = false;
  Clock::time_point kill_time;
  auto kill_group = [&](Clock::time_point now) {
    (*proc)->SignalGroup(SIGKILL);
    killed = true;
    kill_time = now;
  };

  for (;;) {
    // The loop ends only once the process has exited and both output pipes have reached end of
    // file or were never made.
    if (exited && fds.Out < 0 && fds.Err < 0) break;
    Clock::time_point now = Clock::now();
    bool ctx_done = ctx.Done();
    if (!killed) {
      if (!exited) {
        if (now >= deadline) {
          result.TimedOut = true;
          kill_group(now);
        } else if (ctx_done) {
          result.Canceled = true;
          kill_group(now);
        }
      } else if (now >= exit_time + kExitDrain || now >= deadline || ctx_done) {
        // The process ended but a descendant still holds its output: end that group too.
        kill_group(now);
      }
    }
    if (killed && now >= kill_time + kKillDrain) break;

    // Poll sleeps only until the next moment a decision above can change. That is the kill drain's
    // end, the earlier of the exit drain and the deadline, or the deadline alone.
    Clock::time_point wake_at = killed   ? kill_time + kKillDrain
                                : exited ? std::min(exit_time + kExitDrain, deadline)
                                         : deadline;
    pollfd pfds[5];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1, exit_i = -1;
    if (fds.Out >= 0) out_i = n, pfds[n++] = {fds.Out, POLLIN, 0};
    if (fds.Err >= 0) err_i = n, pfds[n++] = {fds.Err, POLLIN, 0};
    if (fds.In >= 0) in_i = n, pfds[n++] = {fds.In, POLLOUT, 0};
    // The exit descriptor is dropped once it becomes readable, so a finished child does not make
    // poll return at once on every pass.
    if (!exited) exit_i = n, pfds[n++] = {(*proc)->exit_fd(), POLLIN, 0};
    // The eventfd is never read, so once the context is done it would stay readable and spin the
    // loop. ctx_done is checked on each pass instead.
    if (!ctx_done) pfds[n++] = {fds.Wake, POLLIN, 0};
    int timeout_ms = wake_at == Clock::time_point::max() ? -1 : detail::PollMillis(wake_at);
    // Any poll failure other than EINTR kills the group if that has not already happened, then
    // leaves the loop. The child is still reaped below.
    if (poll(pfds, static_cast<nfds_t>(n), timeout_ms) < 0) {
      if (errno == EINTR) continue;
      if (!killed) kill_group(now);
      break;
    }

    if (out_i >= 0 && pfds[out_i].revents != 0) ReadAvailable(fds.Out, out_sink);
    if (err_i >= 0 && pfds[err_i].revents != 0) ReadAvailable(fds.Err, err_sink);
    if (in_i >= 0 && pfds[in_i].revents != 0) {
      ssize_t w = detail::WriteNoSigpipe(fds.In, to_write);
      if (w > 0) to_write.remove_prefix(static_cast<size_t>(w));
      // Done, or the child stopped reading: either way it gets end of file.
      if (to_write.empty() || (w < 0 && errno != EAGAIN)) detail::CloseFd(fds.In);
    }
    if (exit_i >= 0 && pfds[exit_i].revents != 0) {
      exited = true;
      exit_time = Clock::now();
    }
  }
  // Drops the context callback before the destructor of Fds closes the eventfd it writes to.
  on_done.Reset();

  // Stop reading whatever is left, then reap.
  detail::CloseFd(fds.Out);
  detail::CloseFd(fds.Err);
  detail::CloseFd(fds.In);
  ExitState state = (*proc)->Reap();
  result.Duration = Clock::now() - start;
  result.ExitCode = state.Code;
  result.Signal = state.Signal;
  result.Output = {out_sink.Text(), out_sink.cut()};
  result.ErrorOutput = {err_sink.Text(), err_sink.cut()};
  return result;
}

}  // namespace vexo::platform
