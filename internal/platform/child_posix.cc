/*
 * Runs a child process whose stdout and stderr share one pipe. A monitor thread per child reads
 * that pipe into a BoundedOutput and then reaps the process. Start builds the pipes, spawns the
 * process and starts the thread, which publishes the exit state under Mu and wakes Wait and
 * WaitFor through Cv. Writes to stdin and its closing are serialised by StdinMu. The destructor
 * kills the process group and joins the thread before Impl is freed, because the thread holds a
 * raw pointer to Impl.
 */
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
  explicit Impl(size_t limit) : Output(limit) {}

  std::shared_ptr<detail::Proc> Proc;
  BoundedOutput Output;
  int OutFD = -1;  // read end of the combined output; owned by the monitor thread

  std::mutex StdinMu;
  // This is the write end of the child's stdin, or -1 when StdinPipe was not asked for; it is
  // guarded by StdinMu.
  int StdinFD = -1;

  mutable std::mutex Mu;
  mutable std::condition_variable Cv;
  bool Exited = false;
  // State is valid only once Exited is true, and the two are set together under Mu.
  ExitState State;

  std::thread MonitorThread;

  // Reads the output until the process has ended and the pipe is closed (or abandoned), then
  // reaps the process.
  void Monitor() {
    bool ended = false;
    bool killed = false;
    // There is no deadline until the exit is seen, so poll blocks without a timeout.
    Clock::time_point stop_at = Clock::time_point::max();
    char buf[64 * 1024];
    while (OutFD >= 0 || !ended) {
      pollfd pfds[2];
      int n = 0;
      int out_i = -1, exit_i = -1;
      if (OutFD >= 0) out_i = n, pfds[n++] = {OutFD, POLLIN, 0};
      if (!ended) exit_i = n, pfds[n++] = {Proc->exit_fd(), POLLIN, 0};
      int timeout_ms = stop_at == Clock::time_point::max() ? -1 : detail::PollMillis(stop_at);
      int rc = poll(pfds, static_cast<nfds_t>(n), timeout_ms);
      // Any poll failure other than an interrupted call kills the group and stops reading; the
      // process is still reaped below.
      if (rc < 0 && errno != EINTR) {
        Proc->SignalGroup(SIGKILL);
        break;
      }
      if (out_i >= 0 && pfds[out_i].revents != 0) {
        ssize_t got = read(OutFD, buf, sizeof buf);
        if (got > 0) {
          Output.Write(std::string_view(buf, static_cast<size_t>(got)));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          detail::CloseFd(OutFD);
        }
      }
      if (exit_i >= 0 && pfds[exit_i].revents != 0) {
        ended = true;
        // Once the exit is seen, output still on its way through the pipe gets kExitDrain to
        // arrive.
        stop_at = Clock::now() + kExitDrain;
      }
      if (OutFD >= 0 && ended && Clock::now() >= stop_at) {
        // When the second deadline has also passed, reading stops and the process is reaped even
        // though the pipe is still open.
        if (killed) break;
        // The process ended but a descendant still holds its output: end that group too.
        Proc->SignalGroup(SIGKILL);
        killed = true;
        stop_at = Clock::now() + kKillDrain;
      }
    }
    detail::CloseFd(OutFD);
    // The process is reaped only after reading stops, and the state is published last, so a waiter
    // sees it together with all the output kept.
    ExitState s = Proc->Reap();
    std::lock_guard lock(Mu);
    State = s;
    Exited = true;
    Cv.notify_all();
  }
};

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Child::~Child() {
  if (!impl_) return;
  // Killing first lets the monitor's pipe close or time out, so the join can end. The join must
  // finish before the Impl that the thread points to is freed.
  Kill();
  if (impl_->MonitorThread.joinable()) impl_->MonitorThread.join();
  CloseStdin();
}

base::Result<std::unique_ptr<Child>> Child::Start(const Command& cmd, const ChildOptions& opts) {
  auto impl = std::make_unique<Impl>(opts.OutputLimit);
  base::Result<detail::Pipe> out = detail::MakePipe();
  if (!out) return out.error();
  int child_in = -1;
  if (opts.StdinPipe) {
    base::Result<detail::Pipe> in = detail::MakePipe();
    if (!in) {
      detail::CloseFd(out->Read);
      detail::CloseFd(out->Write);
      return in.error();
    }
    child_in = in->Read;
    impl->StdinFD = in->Write;
  }
  // One pipe end serves as both stdout and stderr, so the two streams arrive interleaved in one
  // BoundedOutput.
  auto proc = detail::Spawn(cmd, child_in, out->Write, out->Write);
  detail::CloseFd(child_in);
  // The parent drops its copies of the child's pipe ends, so the read end sees end-of-file once
  // every holder of the output has closed it.
  detail::CloseFd(out->Write);
  if (!proc) {
    detail::CloseFd(out->Read);
    detail::CloseFd(impl->StdinFD);
    return proc.error();
  }
  impl->Proc = std::move(*proc);
  impl->OutFD = out->Read;
  Impl* raw = impl.get();
  // The thread gets a raw pointer, and the Child that owns impl joins the thread in its
  // destructor.
  impl->MonitorThread = std::thread([raw] { raw->Monitor(); });
  return std::unique_ptr<Child>(new Child(std::move(impl)));
}

int Child::pid() const { return impl_->Proc->pid(); }

base::Error Child::WriteStdin(std::string_view bytes) {
  std::lock_guard lock(impl_->StdinMu);
  if (impl_->StdinFD < 0) return base::Error::New("write stdin: the child has no open stdin");
  return detail::WriteAll(impl_->StdinFD, bytes);
}

void Child::CloseStdin() {
  std::lock_guard lock(impl_->StdinMu);
  detail::CloseFd(impl_->StdinFD);
}

std::string Child::OutputTail(size_t n) const { return impl_->Output.Tail(n); }

std::string Child::Output() const { return impl_->Output.Text(); }

bool Child::Wait(const base::Context& ctx) const {
  std::unique_lock lock(impl_->Mu);
  if (impl_->Exited) return true;
  bool ended = false;
  lock.unlock();
  // Mu is not held while subscribing, in case the callback runs at once on this thread and takes
  // Mu.
  base::Subscription sub = ctx.OnDone([this, &ended] {
    std::lock_guard l(impl_->Mu);
    ended = true;
    impl_->Cv.notify_all();
  });
  lock.lock();
  // This wakes on the monitor's exit notice or on the context's end, whichever comes first; the
  // return value tells which one happened.
  impl_->Cv.wait(lock, [&] { return impl_->Exited || ended; });
  bool exited = impl_->Exited;
  lock.unlock();
  // The subscription is ended before `ended`, which the callback refers to, goes out of scope.
  sub.Reset();
  return exited;
}

bool Child::WaitFor(std::chrono::nanoseconds limit) const {
  std::unique_lock lock(impl_->Mu);
  // Returns false when the limit passes before the exit is published.
  return impl_->Cv.wait_for(lock, limit, [&] { return impl_->Exited; });
}

bool Child::Exited() const {
  std::lock_guard lock(impl_->Mu);
  return impl_->Exited;
}

std::optional<ExitState> Child::ExitStatus() const {
  std::lock_guard lock(impl_->Mu);
  if (!impl_->Exited) return std::nullopt;
  return impl_->State;
}

// The signal goes to the whole process group, so descendants are reached too.
void Child::Terminate() { impl_->Proc->SignalGroup(SIGTERM); }

void Child::Kill() { impl_->Proc->SignalGroup(SIGKILL); }

}  // namespace vexo::platform
