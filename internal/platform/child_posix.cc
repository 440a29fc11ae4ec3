#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <thread>

#include "internal/platform/bounded_output.h"
#include "internal/platform/process.h"
#include "internal/platform/spawn_posix.h"

namespace vexo::platform {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using detail::kExitDrain;
using detail::kKillDrain;


}  // namespace

struct Child::Impl {
  explicit Impl(size_t limit) : output(limit) {}

  std::shared_ptr<detail::Proc> proc;
  BoundedOutput output;
  int out_fd = -1;  // read end of the combined output; owned by the monitor thread

  std::mutex stdin_mu;
  int stdin_fd = -1;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool exited = false;
  ExitState state;

  std::thread monitor;

  // Reads the output until the process has ended and the pipe is closed (or abandoned), then
  // reaps the process.
  void Monitor() {
    bool ended = false;
    bool killed = false;
    Clock::time_point stop_at = Clock::time_point::max();
    char buf[64 * 1024];
    while (out_fd >= 0 || !ended) {
      pollfd pfds[2];
      int n = 0;
      int out_i = -1, exit_i = -1;
      if (out_fd >= 0) out_i = n, pfds[n++] = {out_fd, POLLIN, 0};
      if (!ended) exit_i = n, pfds[n++] = {proc->exit_fd(), POLLIN, 0};
      int timeout_ms = stop_at == Clock::time_point::max() ? -1 : detail::PollMillis(stop_at);
      int rc = poll(pfds, static_cast<nfds_t>(n), timeout_ms);
      if (rc < 0 && errno != EINTR) {
        proc->SignalGroup(SIGKILL);
        break;
      }
      if (out_i >= 0 && pfds[out_i].revents != 0) {
        ssize_t got = read(out_fd, buf, sizeof buf);
        if (got > 0) {
          output.Write(std::string_view(buf, static_cast<size_t>(got)));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          detail::CloseFd(out_fd);
        }
      }
      if (exit_i >= 0 && pfds[exit_i].revents != 0) {
        ended = true;
        stop_at = Clock::now() + kExitDrain;
      }
      if (out_fd >= 0 && ended && Clock::now() >= stop_at) {
        if (killed) break;
        // The process ended but a descendant still holds its output: end that group too.
        proc->SignalGroup(SIGKILL);
        killed = true;
        stop_at = Clock::now() + kKillDrain;
      }
    }
    detail::CloseFd(out_fd);
    ExitState s = proc->Reap();
    std::lock_guard lock(mu);
    state = s;
    exited = true;
    cv.notify_all();
  }
};

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Child::~Child() {
  if (!impl_) return;
  Kill();
  if (impl_->monitor.joinable()) impl_->monitor.join();
  CloseStdin();
}

base::Result<std::unique_ptr<Child>> Child::Start(const Command& cmd, const ChildOptions& opts) {
  auto impl = std::make_unique<Impl>(opts.output_limit);
  base::Result<detail::Pipe> out = detail::MakePipe();
  if (!out) return out.error();
  int child_in = -1;
  if (opts.stdin_pipe) {
    base::Result<detail::Pipe> in = detail::MakePipe();
    if (!in) {
      detail::CloseFd(out->read);
      detail::CloseFd(out->write);
      return in.error();
    }
    child_in = in->read;
    impl->stdin_fd = in->write;
  }
  auto proc = detail::Spawn(cmd, child_in, out->write, out->write);
  detail::CloseFd(child_in);
  detail::CloseFd(out->write);
  if (!proc) {
    detail::CloseFd(out->read);
    detail::CloseFd(impl->stdin_fd);
    return proc.error();
  }
  impl->proc = std::move(*proc);
  impl->out_fd = out->read;
  Impl* raw = impl.get();
  impl->monitor = std::thread([raw] { raw->Monitor(); });
  return std::unique_ptr<Child>(new Child(std::move(impl)));
}

int Child::pid() const { return impl_->proc->pid(); }

base::Error Child::WriteStdin(std::string_view bytes) {
  std::lock_guard lock(impl_->stdin_mu);
  if (impl_->stdin_fd < 0) return base::Error::New("write stdin: the child has no open stdin");
  return detail::WriteAll(impl_->stdin_fd, bytes);
}

void Child::CloseStdin() {
  std::lock_guard lock(impl_->stdin_mu);
  detail::CloseFd(impl_->stdin_fd);
}

std::string Child::OutputTail(size_t n) const { return impl_->output.Tail(n); }

std::string Child::Output() const { return impl_->output.Text(); }

bool Child::Wait(const base::Context& ctx) const {
  std::unique_lock lock(impl_->mu);
  if (impl_->exited) return true;
  bool ended = false;
  lock.unlock();
  base::Subscription sub = ctx.OnDone([this, &ended] {
    std::lock_guard l(impl_->mu);
    ended = true;
    impl_->cv.notify_all();
  });
  lock.lock();
  impl_->cv.wait(lock, [&] { return impl_->exited || ended; });
  bool exited = impl_->exited;
  lock.unlock();
  sub.Reset();
  return exited;
}

bool Child::WaitFor(std::chrono::nanoseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->exited; });
}

bool Child::Exited() const {
  std::lock_guard lock(impl_->mu);
  return impl_->exited;
}

std::optional<ExitState> Child::ExitStatus() const {
  std::lock_guard lock(impl_->mu);
  if (!impl_->exited) return std::nullopt;
  return impl_->state;
}

void Child::Terminate() { impl_->proc->SignalGroup(SIGTERM); }

void Child::Kill() { impl_->proc->SignalGroup(SIGKILL); }

}  // namespace vexo::platform
