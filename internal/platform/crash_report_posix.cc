#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "internal/platform/crash_report.h"

namespace vexo::platform {
namespace {

// The handler may only make async-signal-safe calls: it writes with write(2), reads what the
// program prepared beforehand, and takes no lock.

// The context text, in two buffers: a writer fills the one the handler doesn't read and then
// publishes it. A writer that sees a report under way writes nothing, so that the buffer the
// handler reads is never changed under it (see SetCrashContext).
struct ContextBuffers {
  char Text[2][kCrashContextBytes];
  std::atomic<size_t> Size[2] = {0, 0};
  std::atomic<int> Published = 0;
  std::atomic<bool> Reporting = false;
  std::mutex WriterMu;  // one writer at a time; never taken by the handler
};

ContextBuffers& Buffers() {
  static ContextBuffers* b = new ContextBuffers();  // never destroyed: a crash may come at exit
  return *b;
}

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kCrashStackBytes = 64 * 1024;
constexpr int kMaxFrames = 64;

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV (invalid memory access)";
    case SIGBUS:
      return "SIGBUS (bus error)";
    case SIGFPE:
      return "SIGFPE (arithmetic error)";
    case SIGILL:
      return "SIGILL (illegal instruction)";
    case SIGABRT:
      return "SIGABRT (aborted)";
    default:
      return "unknown";
  }
}

void ReportBytes(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(STDERR_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void ReportText(const char* text) { ReportBytes(text, strlen(text)); }

std::atomic<bool> g_crashed = false;

void OnFatalSignal(int sig, siginfo_t*, void*) {
  int saved = errno;
  // A second thread's fault while the first reports: its signal meets the default handling
  // (the handler resets itself), or it waits here for the first report to end the process.
  if (!g_crashed.exchange(true)) {
    ContextBuffers& b = Buffers();
    b.Reporting.store(true);
    int published = b.Published.load();
    ReportText("vexo: fatal signal ");
    ReportText(SignalName(sig));
    ReportText("\n");
    ReportBytes(b.Text[published], b.Size[published].load());
    ReportText("stack:\n");
    void* frames[kMaxFrames];
    int n = backtrace(frames, kMaxFrames);
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
  }
  // The handler was reset to the default on entry: the signal sent again stays blocked until the
  // handler returns and then ends the process the default way, whether it came from a fault or
  // from outside (kill).
  raise(sig);
  errno = saved;
}

// The calling thread's alternate stack, freed when the thread ends.
struct CrashStack {
  void* Memory = nullptr;
  ~CrashStack() {
    if (!Memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    std::free(Memory);
  }
};

}  // namespace

void UseCrashStack() {
  thread_local CrashStack stack;
  if (stack.Memory) return;
  void* memory = std::malloc(kCrashStackBytes);
  if (!memory) return;
  stack_t ss{};
  ss.ss_sp = memory;
  ss.ss_size = kCrashStackBytes;
  if (sigaltstack(&ss, nullptr) != 0) {
    std::free(memory);
    return;
  }
  stack.Memory = memory;
}

void InstallCrashReport() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)Buffers();
    // The first backtrace loads the unwinder, which allocates: done here, not in the handler.
    void* frames[1];
    (void)backtrace(frames, 1);
    UseCrashStack();
    struct sigaction sa {};
    sa.sa_sigaction = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
  });
}

void SetCrashContext(std::string_view text) {
  ContextBuffers& b = Buffers();
  std::lock_guard lock(b.WriterMu);
  if (b.Reporting.load()) return;
  int next = 1 - b.Published.load();
  size_t size = std::min(text.size(), kCrashContextBytes);
  std::memcpy(b.Text[next], text.data(), size);
  b.Size[next].store(size);
  b.Published.store(next);
}

}  // namespace vexo::platform
