#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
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
  std::mutex Mu;  // held by the program's calls, never by the watching thread
  std::thread Thread;
  std::thread Canceller;  // started by Thread on the first signal, joined after it
  int ReadFD = -1;
  int WriteFD = -1;
  // Who ends the watch: the program releasing the signals, or the watcher ending the process.
  std::atomic<int> Outcome{0};
  // What EndAfterSignal set: the grace (negative: none) and the last words.
  std::mutex EndMu;
  std::chrono::milliseconds Grace{-1};
  std::string LastWords;
};

Watcher& TheWatcher() {
  static Watcher* w = new Watcher();
  return *w;
}

// The bytes of the self-pipe besides the signals' numbers.
constexpr unsigned char kStop = 0;    // the program releases the signals
constexpr unsigned char kWake = 255;  // EndAfterSignal changed the grace

// Watcher::Outcome.
constexpr int kWatching = 0, kReleased = 1, kEnding = 2;

// Ends the process, unless the program released the signals first: the last words, then every
// child, then status 1.
void EndProcess(Watcher& w) {
  int watching = kWatching;
  if (!w.Outcome.compare_exchange_strong(watching, kEnding)) return;
  std::string words;
  {
    std::lock_guard lock(w.EndMu);
    words = w.LastWords;
  }
  // Not through stdio: the program may be held up inside it, its lock taken.
  for (size_t done = 0; done < words.size();) {
    ssize_t n = write(STDERR_FILENO, words.data() + done, words.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  KillAllChildren();
  _exit(1);
}

void Watch(Watcher& w, int read_fd, base::CancelFunc cancel) {
  std::optional<base::Clock::time_point> first;  // of the first signal
  for (;;) {
    int timeout = -1;
    if (first) {
      std::lock_guard lock(w.EndMu);
      if (w.Grace.count() >= 0) {
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*first + w.Grace - base::Clock::now());
        timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
      }
    }
    pollfd fd{read_fd, POLLIN, 0};
    int ready = poll(&fd, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      EndProcess(w);  // the grace is over
      return;
    }
    unsigned char byte;
    ssize_t n = read(read_fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == kStop) return;
    if (byte == kWake) continue;
    if (!first) {
      first = base::Clock::now();
      // Cancelling runs the context's callbacks; off this thread, so that a slow one can't
      // keep a second signal or the grace's end from ending the process. Whoever stops this
      // thread joins it.
      w.Canceller = std::thread(cancel);
      continue;
    }
    EndProcess(w);
    return;
  }
}

// Stops a running watcher; the caller holds the watcher's lock.
void StopLocked(Watcher& w) {
  if (w.WriteFD < 0) return;
  int watching = kWatching;
  if (!w.Outcome.compare_exchange_strong(watching, kReleased) && watching == kEnding) {
    // The watcher is ending the process: the program must not go on meanwhile.
    for (;;) pause();
  }
  g_signal_fd = -1;
  unsigned char stop = kStop;
  ssize_t ignored = write(w.WriteFD, &stop, 1);
  (void)ignored;
  if (w.Thread.joinable()) w.Thread.join();
  if (w.Canceller.joinable()) w.Canceller.join();
  close(w.ReadFD);
  close(w.WriteFD);
  w.ReadFD = w.WriteFD = -1;
  std::lock_guard lock(w.EndMu);
  w.Grace = std::chrono::milliseconds(-1);
  w.LastWords.clear();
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
  w.Outcome = kWatching;
  w.Thread = std::thread(Watch, std::ref(w), w.ReadFD, cancel);
  g_signal_fd = w.WriteFD;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  return ctx;
}

void EndAfterSignal(std::chrono::milliseconds grace, std::string last_words) {
  Watcher& w = TheWatcher();
  std::lock_guard lock(w.Mu);
  if (w.WriteFD < 0) return;
  {
    std::lock_guard end_lock(w.EndMu);
    w.Grace = std::max(grace, std::chrono::milliseconds(0));
    w.LastWords = std::move(last_words);
  }
  unsigned char wake = kWake;
  ssize_t ignored = write(w.WriteFD, &wake, 1);
  (void)ignored;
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
