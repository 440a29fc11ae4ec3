#include "internal/platform/spawn_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "internal/base/format.h"
#include "internal/platform/sys_error.h"

namespace vexo::platform {
namespace detail {
namespace {

// The live process groups, by leader. Never destroyed, so that KillAllChildren works during
// the program's exit.
struct LiveGroups {
  std::mutex Mu;
  std::map<const Proc*, std::weak_ptr<Proc>> Procs;
};

LiveGroups& Live() {
  static LiveGroups* live = new LiveGroups();
  return *live;
}

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSendSignal(int pidfd, int sig) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// Moves a descriptor above 2 so that dup2 onto a standard descriptor never meets itself.
int AboveStandard(int fd) {
  if (fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  close(fd);
  errno = err;
  return moved;
}

}  // namespace

Proc::~Proc() {
  {
    LiveGroups& live = Live();
    std::lock_guard lock(live.Mu);
    live.Procs.erase(this);
  }
  if (pidfd_ >= 0) close(pidfd_);
}

void Proc::SignalGroup(int sig) {
  std::lock_guard lock(mu_);
  if (reaped_) return;
  // Until the leader is reaped its id can't be reused, neither as a process nor as a group.
  if (pidfd_ >= 0) PidfdSendSignal(pidfd_, sig);
  kill(-pid_, sig);
}

ExitState Proc::Reap() {
  // Wait without reaping and without the lock, so that signals can still reach the group.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  int status = 0;
  {
    std::lock_guard lock(mu_);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  {
    LiveGroups& live = Live();
    std::lock_guard lock(live.Mu);
    live.Procs.erase(this);
  }
  ExitState state;
  if (WIFEXITED(status)) {
    state.Code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    state.Signal = WTERMSIG(status);
  }
  return state;
}

namespace {

// Every child is started by this one thread, which lives as long as the program: the kernel sends
// a child's parent-death signal when the thread that started it ends, not the process, so a child
// started by a request's thread would be killed with that thread. For the same reason it is never
// joined: ending it would kill every child still running, and a child may be started (or still
// be needed) until the process exits.
class Spawner {
 public:
  // The stack a child runs on until its exec (StartChild): made once, since one child at a time
  // uses it, with a guard page below it.
  static constexpr size_t kChildStack = 256 * 1024;
  static constexpr size_t kGuard = 64 * 1024;

  Spawner() {
    void* mem = mmap(nullptr, kChildStack + kGuard, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mem != MAP_FAILED) {
      mprotect(mem, kGuard, PROT_NONE);
      child_stack_top_ = static_cast<char*>(mem) + kGuard + kChildStack;
    }
    std::thread([this] { Loop(); }).detach();
  }
  // The top of the child's stack; null when it couldn't be made.
  char* child_stack_top() const { return child_stack_top_; }
  // Runs `fn` on the spawner thread and waits for it.
  void Run(const std::function<void()>& fn) {
    Job job{&fn};
    std::unique_lock lock(mu_);
    jobs_.push_back(&job);
    cv_.notify_all();
    cv_.wait(lock, [&] { return job.Done; });
  }

 private:
  struct Job {
    const std::function<void()>* Fn;
    bool Done = false;
  };
  void Loop() {
    // Signals sent to the program are never this thread's to handle.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      (*job->Fn)();
      lock.lock();
      job->Done = true;
      cv_.notify_all();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job*> jobs_;
  char* child_stack_top_ = nullptr;
};

Spawner& TheSpawner() {
  static Spawner* spawner = new Spawner();  // never destroyed: its thread runs to the end
  return *spawner;
}

// Everything the child needs, made before it starts: until its exec the child runs in this
// process's memory and may only make system calls (another thread may hold the allocator's lock,
// and what the child changed would be this process's).
struct ChildPlan {
  pid_t Parent = 0;
  int StdinFD = -1;
  int StdoutFD = -1;
  int StderrFD = -1;
  int ReportFD = -1;  // write end of the pipe that carries an exec failure's errno
  const char* Dir = nullptr;
  std::vector<std::string> Candidates;  // the paths to try, in order
  char** Argv = nullptr;
  char** Envp = nullptr;
};

void CloseFrom(unsigned first, unsigned last) {
  if (first > last) return;
  if (syscall(SYS_close_range, first, last, 0) == 0) return;
  for (unsigned fd = first; fd <= last && fd < 65536; ++fd) close(static_cast<int>(fd));
}

// The child runs on a stack the address sanitizer doesn't know (StartChild): its checks would
// take it for a stack switch, and report falsely.
#if defined(__clang__) || defined(__GNUC__)
#define VEXO_CHILD_CODE __attribute__((no_sanitize("address")))
#else
#define VEXO_CHILD_CODE
#endif

[[noreturn]] VEXO_CHILD_CODE void ChildExec(const ChildPlan& p) {
  // Die with the program, and don't start at all when it already died between the start and here.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != p.Parent) _exit(127);
  setpgid(0, 0);
  int err = 0;
  if (dup2(p.StdinFD, 0) < 0 || dup2(p.StdoutFD, 1) < 0 || dup2(p.StderrFD, 2) < 0) {
    err = errno;
  }
  // No descriptor of this program but the report pipe (close-on-exec) reaches the child.
  CloseFrom(3, static_cast<unsigned>(p.ReportFD) - 1);
  CloseFrom(static_cast<unsigned>(p.ReportFD) + 1, ~0U);
  if (err == 0 && p.Dir != nullptr && chdir(p.Dir) != 0) err = errno;
  if (err == 0) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
      sigaction(sig, &dfl, nullptr);
    // No handler of this program may run in the child, whose memory is still this program's.
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction was {};
      if (sigaction(sig, nullptr, &was) != 0) continue;
      if ((was.sa_flags & SA_SIGINFO) != 0 ||
          (was.sa_handler != SIG_DFL && was.sa_handler != SIG_IGN)) {
        sigaction(sig, &dfl, nullptr);
      }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    bool denied = false;
    for (const std::string& c : p.Candidates) {
      execve(c.c_str(), p.Argv, p.Envp);
      err = errno;
      if (err == EACCES) denied = true;
      // As execvp does: a name that isn't there goes on to the next folder of PATH.
      if (err != EACCES && err != ENOENT && err != ENOTDIR && err != ESTALE && err != ELOOP &&
          err != ENAMETOOLONG) {
        break;
      }
    }
    if (denied && (err == ENOENT || err == ENOTDIR)) err = EACCES;
  }
  ssize_t ignored = write(p.ReportFD, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

VEXO_CHILD_CODE int ChildMain(void* plan) { ChildExec(*static_cast<const ChildPlan*>(plan)); }

// Starts the child as posix_spawn does: in this process's memory until its exec, while the
// calling thread waits (CLONE_VM | CLONE_VFORK). A fork would copy the page tables of this large
// process first, holding the lock of its memory map that every other thread's page faults and
// thread starts then wait for, and each page written afterwards would be copied again. A fork
// only when the stack couldn't be made.
pid_t StartChild(const ChildPlan& plan, char* stack_top) {
  if (stack_top == nullptr) {
    pid_t pid = fork();
    if (pid == 0) ChildExec(plan);
    return pid;
  }
  return clone(ChildMain, stack_top, CLONE_VM | CLONE_VFORK | SIGCHLD,
               const_cast<ChildPlan*>(&plan));
}

// The paths execvp would try for `path`: itself when it holds "/", else each folder of this
// process's PATH (an empty entry being the working folder) joined with it.
std::vector<std::string> Candidates(const std::string& path) {
  if (path.find('/') != std::string::npos) return {path};
  const char* env_path = getenv("PATH");
  std::string dirs = env_path != nullptr ? env_path : "/bin:/usr/bin";
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? colon : colon - start);
    out.push_back(dir.empty() ? path : dir + "/" + path);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

}  // namespace

base::Result<std::shared_ptr<Proc>> Spawn(const Command& cmd, int stdin_fd, int stdout_fd,
                                          int stderr_fd, const base::Context& ctx) {
  if (!cmd.Dir.empty()) {
    struct stat st;
    if (stat(cmd.Dir.c_str(), &st) != 0) {
      return base::Errorf("start %q: working folder %q: %s", cmd.Path, cmd.Dir, ErrnoText(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
      return base::Errorf("start %q: working folder %q: %s", cmd.Path, cmd.Dir, ErrnoText(ENOTDIR));
    }
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(cmd.Path.c_str()));
  for (const std::string& a : cmd.Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (cmd.Env) {
    for (const std::string& e : *cmd.Env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  int devnull = -1;
  if (stdin_fd < 0) {
    devnull = AboveStandard(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (devnull < 0)
      return base::Errorf("start %q: open /dev/null: %s", cmd.Path, ErrnoText(errno));
  }
  base::Result<Pipe> report = MakePipe();
  if (!report) {
    CloseFd(devnull);
    return report.error();
  }
  ChildPlan plan;
  plan.Parent = getpid();
  plan.StdinFD = stdin_fd >= 0 ? stdin_fd : devnull;
  plan.StdoutFD = stdout_fd;
  plan.StderrFD = stderr_fd;
  plan.ReportFD = report->Write;
  plan.Dir = cmd.Dir.empty() ? nullptr : cmd.Dir.c_str();
  plan.Candidates = Candidates(cmd.Path);
  plan.Argv = argv.data();
  plan.Envp = cmd.Env ? envp.data() : environ;

  pid_t pid = -1;
  int start_err = 0;
  base::Error unwanted;
  Spawner& spawner = TheSpawner();
  spawner.Run([&] {
    // Checked when the turn comes: starts queue here, and the wait may outlast what asked.
    unwanted = ctx.Done() ? ctx.Err() : base::BeginWork(ctx);
    if (unwanted) return;
    pid = StartChild(plan, spawner.child_stack_top());
    start_err = errno;
  });
  CloseFd(report->Write);
  CloseFd(devnull);
  if (unwanted) {
    CloseFd(report->Read);
    return unwanted;
  }
  if (pid < 0) {
    CloseFd(report->Read);
    return PathError("start", cmd.Path, start_err);
  }
  // The report pipe closes at the exec; before that, an errno comes through it.
  int child_err = 0;
  ssize_t got;
  do {
    got = read(report->Read, &child_err, sizeof child_err);
  } while (got < 0 && errno == EINTR);
  CloseFd(report->Read);
  if (got == static_cast<ssize_t>(sizeof child_err)) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return PathError("start", cmd.Path, child_err);
  }

  int pidfd = PidfdOpen(pid);
  auto proc = std::make_shared<Proc>(pid, pidfd);
  if (pidfd < 0) {
    int err = errno;
    proc->SignalGroup(SIGKILL);
    proc->Reap();
    return base::Errorf("start %q: pidfd_open: %s", cmd.Path, ErrnoText(err));
  }
  LiveGroups& live = Live();
  std::lock_guard lock(live.Mu);
  live.Procs.emplace(proc.get(), proc);
  return proc;
}

base::Result<Pipe> MakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return base::Errorf("pipe: %s", ErrnoText(errno));
  Pipe p;
  p.Read = AboveStandard(fds[0]);
  p.Write = AboveStandard(fds[1]);
  if (p.Read < 0 || p.Write < 0) {
    int err = errno;
    CloseFd(p.Read);
    CloseFd(p.Write);
    return base::Errorf("pipe: %s", ErrnoText(err));
  }
  return p;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

void SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

ssize_t WriteNoSigpipe(int fd, std::string_view bytes) {
  // Block SIGPIPE in this thread for the write and swallow the one it raises, so that a child
  // that stopped reading gives EPIPE instead of ending this process (when SIGPIPE isn't ignored).
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t n;
  do {
    n = write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  int err = errno;
  if (n < 0 && err == EPIPE && !was_pending) {
    struct timespec zero {};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
}

base::Error WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = WriteNoSigpipe(fd, bytes);
    if (n < 0) {
      if (errno == EAGAIN) {
        struct pollfd p {
          fd, POLLOUT, 0
        };
        poll(&p, 1, -1);
        continue;
      }
      return base::Errorf("write stdin: %s", ErrnoText(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

int PollMillis(std::chrono::steady_clock::time_point t) {
  auto left = t - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace detail

void KillAllChildren() {
  std::vector<std::shared_ptr<detail::Proc>> procs;
  {
    detail::LiveGroups& live = detail::Live();
    std::lock_guard lock(live.Mu);
    for (auto& [raw, weak] : live.Procs) {
      if (auto p = weak.lock()) procs.push_back(std::move(p));
    }
  }
  for (auto& p : procs) p->SignalGroup(SIGKILL);
}

}  // namespace vexo::platform
