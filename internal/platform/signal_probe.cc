// A small program for the signal tests: it sets signal handling up as asked and reports on
// stdout what it saw, so that the tests send their signals to it and not to themselves.
//   signal_probe cancel   the first signal cancels the context, the second ends it with 1
//   signal_probe release  after ReleaseSignals a signal ends it the default way
//   signal_probe held MS  given MS milliseconds after a signal (EndAfterSignal), then held up
//                         for good in the open of a FIFO that no one writes
//   signal_probe prompt   given a minute after a signal, releases the signals once cancelled
//   signal_probe sigpipe  writes to a closed pipe and checks what a child inherits
//   signal_probe orphan   starts a child from a thread that ends, then waits to be killed
//   signal_probe crash KIND  installs the crash report and, on a thread of its own, aborts
//                         (abort), overflows its stack (overflow) or gets SIGBUS (bus)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "internal/platform/crash_report.h"
#include "internal/platform/process.h"
#include "internal/platform/signals.h"

namespace {

using namespace std::chrono_literals;
using vexo::base::Context;
namespace platform = vexo::platform;

void Say(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}

int Cancel() {
  Context ctx = platform::SignalContext(Context::Background());
  auto child = platform::Child::Start({.Path = "sleep", .Args = {"30"}});
  if (!child.ok()) return 3;
  std::printf("child %d\n", (*child)->pid());
  Say("ready\n");
  if (!ctx.WaitFor(20s)) return 4;
  Say("canceled\n");
  std::this_thread::sleep_for(20s);
  return 0;
}

int Release() {
  platform::SignalContext(Context::Background());
  platform::ReleaseSignals();
  Say("ready\n");
  std::this_thread::sleep_for(20s);
  return 0;
}

// The last words of EndAfterSignal.
constexpr const char* kLastWords = "probe: ended after the grace\n";

int Held(int grace_ms) {
  Context ctx = platform::SignalContext(Context::Background());
  platform::EndAfterSignal(std::chrono::milliseconds(grace_ms), kLastWords);
  auto child = platform::Child::Start({.Path = "sleep", .Args = {"30"}});
  if (!child.ok()) return 3;
  char fifo[] = "/tmp/vexo-signal-probe-XXXXXX";
  if (mkdtemp(fifo) == nullptr) return 3;
  const std::string path = std::string(fifo) + "/fifo";
  if (mkfifo(path.c_str(), 0600) != 0) return 3;
  std::printf("child %d\n", (*child)->pid());
  Say("ready\n");
  // No writer ever comes: only the end of the grace ends this.
  int fd = open(path.c_str(), O_RDONLY);
  unlink(path.c_str());
  rmdir(fifo);
  if (fd >= 0) close(fd);
  return 0;
}

int Prompt() {
  Context ctx = platform::SignalContext(Context::Background());
  platform::EndAfterSignal(std::chrono::minutes(1), kLastWords);
  Say("ready\n");
  if (!ctx.WaitFor(20s)) return 4;
  platform::ReleaseSignals();
  Say("released\n");
  return 0;
}

int Sigpipe() {
  platform::IgnoreSigpipe();
  int fds[2];
  if (pipe(fds) != 0) return 3;
  close(fds[0]);
  if (write(fds[1], "x", 1) < 0 && errno == EPIPE) Say("epipe\n");
  // A child must start with the default handling, not the ignored one.
  auto run = platform::Run(Context::Background(),
                           {.Path = "sh", .Args = {"-c", "kill -PIPE $$; echo survived"}});
  if (!run.ok()) return 3;
  std::printf("child signal %d\n", run->Signal);
  return 0;
}

// The child must outlive the thread that asked for it, and die with this program.
int Orphan() {
  std::unique_ptr<platform::Child> child;
  std::thread([&] {
    auto c = platform::Child::Start({.Path = "sleep", .Args = {"60"}});
    if (c.ok()) child = std::move(*c);
  }).join();
  if (!child) return 3;
  std::this_thread::sleep_for(200ms);
  if (child->Exited()) return 4;
  std::printf("child %d\n", child->pid());
  Say("ready\n");
  std::this_thread::sleep_for(30s);
  return 0;
}

// Recurses until the stack runs out: `limit` is never reached.
int Deeper(int n, int limit) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(n);
  if (n == limit) return frame[0];
  return Deeper(n + 1, limit) + frame[0];
}

int Crash(std::string_view kind) {
  platform::InstallCrashReport();
  platform::SetCrashContext("an older context\n");
  platform::SetCrashContext("doing: the probe's work\n");
  std::thread([kind] {
    platform::UseCrashStack();
    if (kind == "abort") std::abort();
    if (kind == "overflow") std::printf("%d\n", Deeper(0, -1));
    if (kind == "bus") raise(SIGBUS);
  }).join();
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "cancel") return Cancel();
  if (mode == "release") return Release();
  if (mode == "held" && argc > 2) return Held(std::atoi(argv[2]));
  if (mode == "prompt") return Prompt();
  if (mode == "sigpipe") return Sigpipe();
  if (mode == "orphan") return Orphan();
  if (mode == "crash" && argc > 2) return Crash(argv[2]);
  return 2;
}
