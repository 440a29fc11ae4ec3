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

struct Fds {
  int out = -1;
  int err = -1;
  int in = -1;
  int wake = -1;
  ~Fds() {
    detail::CloseFd(out);
    detail::CloseFd(err);
    detail::CloseFd(in);
    detail::CloseFd(wake);
  }
};

}  // namespace

base::Result<RunResult> Run(const base::Context& ctx, const Command& cmd, const RunOptions& opts) {
  if (ctx.Done()) return ctx.Err();
  Fds fds;
  int child_in = -1, child_out = -1, child_err = -1;
  auto close_child_ends = [&] {
    detail::CloseFd(child_in);
    detail::CloseFd(child_out);
    detail::CloseFd(child_err);
  };
  base::Result<detail::Pipe> out = detail::MakePipe();
  if (!out) return out.error();
  fds.out = out->read;
  child_out = out->write;
  if (!opts.merge_output) {
    base::Result<detail::Pipe> err = detail::MakePipe();
    if (!err) {
      close_child_ends();
      return err.error();
    }
    fds.err = err->read;
    child_err = err->write;
  }
  if (opts.stdin_data) {
    base::Result<detail::Pipe> in = detail::MakePipe();
    if (!in) {
      close_child_ends();
      return in.error();
    }
    fds.in = in->write;
    child_in = in->read;
  }
  fds.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fds.wake < 0) {
    int err = errno;
    close_child_ends();
    return base::Errorf("start %q: eventfd: %s", cmd.path, detail::ErrnoText(err));
  }

  Clock::time_point start = Clock::now();
  auto proc = detail::Spawn(cmd, child_in, child_out, opts.merge_output ? child_out : child_err);
  close_child_ends();
  if (!proc) return proc.error();

  for (int fd : {fds.out, fds.err, fds.in}) {
    if (fd >= 0) detail::SetNonBlocking(fd);
  }
  if (fds.in >= 0 && opts.stdin_data->empty()) detail::CloseFd(fds.in);
  // The context's end wakes the poll below.
  int wake = fds.wake;
  base::Subscription on_done = ctx.OnDone([wake] {
    uint64_t one = 1;
    ssize_t ignored = write(wake, &one, sizeof one);
    (void)ignored;
  });

  BoundedOutput out_sink(opts.output_limit);
  BoundedOutput err_sink(opts.output_limit);
  std::string_view to_write = opts.stdin_data ? std::string_view(*opts.stdin_data) : "";
  const Clock::time_point deadline =
      opts.timeout > opts.timeout.zero() ? start + opts.timeout : Clock::time_point::max();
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
    if (exited && fds.out < 0 && fds.err < 0) break;
    Clock::time_point now = Clock::now();
    bool ctx_done = ctx.Done();
    if (!killed) {
      if (!exited) {
        if (now >= deadline) {
          result.timed_out = true;
          kill_group(now);
        } else if (ctx_done) {
          result.canceled = true;
          kill_group(now);
        }
      } else if (now >= exit_time + kExitDrain || now >= deadline || ctx_done) {
        // The process ended but a descendant still holds its output: end that group too.
        kill_group(now);
      }
    }
    if (killed && now >= kill_time + kKillDrain) break;

    Clock::time_point wake_at = killed   ? kill_time + kKillDrain
                                : exited ? std::min(exit_time + kExitDrain, deadline)
                                         : deadline;
    pollfd pfds[5];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1, exit_i = -1;
    if (fds.out >= 0) out_i = n, pfds[n++] = {fds.out, POLLIN, 0};
    if (fds.err >= 0) err_i = n, pfds[n++] = {fds.err, POLLIN, 0};
    if (fds.in >= 0) in_i = n, pfds[n++] = {fds.in, POLLOUT, 0};
    if (!exited) exit_i = n, pfds[n++] = {(*proc)->exit_fd(), POLLIN, 0};
    if (!ctx_done) pfds[n++] = {fds.wake, POLLIN, 0};
    int timeout_ms = wake_at == Clock::time_point::max() ? -1 : detail::PollMillis(wake_at);
    if (poll(pfds, static_cast<nfds_t>(n), timeout_ms) < 0) {
      if (errno == EINTR) continue;
      if (!killed) kill_group(now);
      break;
    }

    if (out_i >= 0 && pfds[out_i].revents != 0) ReadAvailable(fds.out, out_sink);
    if (err_i >= 0 && pfds[err_i].revents != 0) ReadAvailable(fds.err, err_sink);
    if (in_i >= 0 && pfds[in_i].revents != 0) {
      ssize_t w = detail::WriteNoSigpipe(fds.in, to_write);
      if (w > 0) to_write.remove_prefix(static_cast<size_t>(w));
      // Done, or the child stopped reading: either way it gets end of file.
      if (to_write.empty() || (w < 0 && errno != EAGAIN)) detail::CloseFd(fds.in);
    }
    if (exit_i >= 0 && pfds[exit_i].revents != 0) {
      exited = true;
      exit_time = Clock::now();
    }
  }
  on_done.Reset();

  // Stop reading whatever is left, then reap.
  detail::CloseFd(fds.out);
  detail::CloseFd(fds.err);
  detail::CloseFd(fds.in);
  ExitState state = (*proc)->Reap();
  result.duration = Clock::now() - start;
  result.exit_code = state.code;
  result.signal = state.signal;
  result.output = {out_sink.Text(), out_sink.cut()};
  result.error_output = {err_sink.Text(), err_sink.cut()};
  return result;
}

}  // namespace vexo::platform
