#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "internal/platform/process.h"
#include "internal/platform/signals.h"

namespace vexo::platform {
namespace {

// The write end of the self-pipe, read by the handler; -1 while no watcher runs.
volatile sig_atomic_t g_signal_fd = -1;

void OnSignal(int sig) {
  int saved = errno;
  int fd = g_signal_fd;
  if (fd >= 0) {
    unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t ignored = write(fd, &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

// The watcher's state. Never destroyed, so that signals during the program's exit find it;
// its threads are joined by ReleaseSignals or the next SignalContext.
struct Watcher {
  std::mutex Mu;
  std::thread Thread;
  std::thread Canceller;  // started by Thread on the first signal, joined after it
  int ReadFD = -1;
  int WriteFD = -1;
};

Watcher& TheWatcher() {
  static Watcher* w = new Watcher();
  return *w;
}

constexpr unsigned char kStop = 0;

void Watch(int read_fd, base::CancelFunc cancel, std::thread* canceller) {
  int seen = 0;
  for (;;) {
    unsigned char byte;
    ssize_t n = read(read_fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == kStop) return;
    if (++seen == 1) {
      // Cancelling runs the context's callbacks; off this thread, so that a slow one can't
      // keep a second signal from ending the process. Whoever stops this thread joins it.
      *canceller = std::thread(cancel);
      continue;
    }
    KillAllChildren();
    _exit(1);
  }
}

// Stops a running watcher; the caller holds the watcher's lock.
void StopLocked(Watcher& w) {
  if (w.WriteFD < 0) return;
  g_signal_fd = -1;
  unsigned char stop = kStop;
  ssize_t ignored = write(w.WriteFD, &stop, 1);
  (void)ignored;
  if (w.Thread.joinable()) w.Thread.join();
  if (w.Canceller.joinable()) w.Canceller.join();
  close(w.ReadFD);
  close(w.WriteFD);
  w.ReadFD = w.WriteFD = -1;
}

}  // namespace

void IgnoreSigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

base::Context SignalContext(const base::Context& parent) {
  auto [ctx, cancel] = base::WithCancel(parent);
  Watcher& w = TheWatcher();
  std::lock_guard lock(w.Mu);
  StopLocked(w);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return ctx;
  w.ReadFD = fds[0];
  w.WriteFD = fds[1];
  // A handler that meets a full pipe drops the byte rather than block.
  fcntl(w.WriteFD, F_SETFL, fcntl(w.WriteFD, F_GETFL) | O_NONBLOCK);
  w.Thread = std::thread(Watch, w.ReadFD, cancel, &w.Canceller);
  g_signal_fd = w.WriteFD;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  return ctx;
}

void ReleaseSignals() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  Watcher& w = TheWatcher();
  std::lock_guard lock(w.Mu);
  StopLocked(w);
}

}  // namespace vexo::platform
