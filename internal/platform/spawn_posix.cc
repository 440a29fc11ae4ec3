#include "internal/platform/spawn_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>
#include <vector>

#include "internal/base/format.h"
#include "internal/platform/sys_error.h"

namespace vexo::platform {
namespace detail {
namespace {

// The live process groups, by leader. Never destroyed, so that KillAllChildren works during
// the program's exit.
struct LiveGroups {
  std::mutex mu;
  std::map<const Proc*, std::weak_ptr<Proc>> procs;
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
    std::lock_guard lock(live.mu);
    live.procs.erase(this);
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
    std::lock_guard lock(live.mu);
    live.procs.erase(this);
  }
  ExitState state;
  if (WIFEXITED(status)) {
    state.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    state.signal = WTERMSIG(status);
  }
  return state;
}

base::Result<std::shared_ptr<Proc>> Spawn(const Command& cmd, int stdin_fd, int stdout_fd,
                                          int stderr_fd) {
  if (!cmd.dir.empty()) {
    struct stat st;
    if (stat(cmd.dir.c_str(), &st) != 0) {
      return base::Errorf("start %q: working folder %q: %s", cmd.path, cmd.dir, ErrnoText(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
      return base::Errorf("start %q: working folder %q: %s", cmd.path, cmd.dir, ErrnoText(ENOTDIR));
    }
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(cmd.path.c_str()));
  for (const std::string& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (cmd.env) {
    for (const std::string& e : *cmd.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
  // Descriptors that some library opened without close-on-exec must not leak either.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!cmd.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, cmd.dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  char** env = cmd.env ? envp.data() : environ;
  bool search = cmd.path.find('/') == std::string::npos;
  int rc = search ? posix_spawnp(&pid, cmd.path.c_str(), &actions, &attr, argv.data(), env)
                  : posix_spawn(&pid, cmd.path.c_str(), &actions, &attr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return PathError("start", cmd.path, rc);

  int pidfd = PidfdOpen(pid);
  auto proc = std::make_shared<Proc>(pid, pidfd);
  if (pidfd < 0) {
    int err = errno;
    proc->SignalGroup(SIGKILL);
    proc->Reap();
    return base::Errorf("start %q: pidfd_open: %s", cmd.path, ErrnoText(err));
  }
  LiveGroups& live = Live();
  std::lock_guard lock(live.mu);
  live.procs.emplace(proc.get(), proc);
  return proc;
}

base::Result<Pipe> MakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return base::Errorf("pipe: %s", ErrnoText(errno));
  Pipe p;
  p.read = AboveStandard(fds[0]);
  p.write = AboveStandard(fds[1]);
  if (p.read < 0 || p.write < 0) {
    int err = errno;
    CloseFd(p.read);
    CloseFd(p.write);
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
    std::lock_guard lock(live.mu);
    for (auto& [raw, weak] : live.procs) {
      if (auto p = weak.lock()) procs.push_back(std::move(p));
    }
  }
  for (auto& p : procs) p->SignalGroup(SIGKILL);
}

}  // namespace vexo::platform
