/*
 * Linux forms of the calls in sys.h, thin wrappers over sockets, pipes, poll and files that turn
 * errno into the package's errors or small integer codes. ConnectTcp resolves the name, then hands
 * each address to ConnectOne with one shared deadline. ConnectOne connects without blocking and
 * polls in short slices so that a timeout or an ended context stops it. The socket it gives back
 * is blocking again and has TCP_NODELAY set. UnnamedFile prefers O_TMPFILE and falls back to
 * creating a file and unlinking it at once.
 */
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "internal/base/format.h"
#include "internal/base/random.h"
#include "internal/platform/system.h"
#include "internal/remote/sys.h"

namespace vexo::remote::sys {
namespace {

// Only O_NONBLOCK is added and the other status flags are kept; false when either fcntl call
// fails.
bool SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool SetBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// NI_NUMERICHOST gives the address as digits with no reverse lookup; "" when getnameinfo fails, so
// Dialed.Peer can be empty.
std::string NumericHost(const sockaddr* sa, socklen_t len) {
  char host[NI_MAXHOST];
  if (getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return "";
  return host;
}

// One connection attempt to one address; the descriptor, or -1 and the error in `err`.
int ConnectOne(const base::Context& ctx, const addrinfo* ai, base::Clock::time_point deadline,
               base::Error* err) {
  // The socket starts non-blocking so that connect returns at once and the wait can be bounded by
  // poll; it is close-on-exec so child processes don't inherit it.
  int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) {
    *err = base::Error::New(platform::ErrnoText(errno));
    return -1;
  }
  // EINPROGRESS is the usual answer of a non-blocking connect; any other error fails this address
  // only.
  if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
    *err = base::Error::New(base::Format("connect: %s", platform::ErrnoText(errno)));
    close(fd);
    return -1;
  }
  for (;;) {
    if (ctx.Done()) {
      *err = ctx.Err();
      close(fd);
      return -1;
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - base::Clock::now());
    // The deadline is shared by all addresses. With a 3000 ms timeout, a first address that uses
    // all of it leaves the next one with left <= 0, so that one fails at once with "i/o timeout".
    if (left.count() <= 0) {
      *err = base::Error::New("connect: i/o timeout");
      close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    // Short slices so that the end of the context is noticed soon.
    int rc = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 50)));
    // On EINTR the loop goes round again and works out the time left afresh.
    if (rc < 0 && errno != EINTR) {
      *err = base::Error::New(platform::ErrnoText(errno));
      close(fd);
      return -1;
    }
    // Writable means only that the attempt has finished; whether it succeeded is read from
    // SO_ERROR below.
    if (rc > 0) break;
  }
  int soerr = 0;
  socklen_t len = sizeof soerr;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
  if (soerr != 0) {
    *err = base::Error::New(base::Format("connect: %s", platform::ErrnoText(soerr)));
    close(fd);
    return -1;
  }
  // Blocking again, as Dialed promises, before the descriptor goes to the SSH client.
  SetBlocking(fd);
  int one = 1;
  // Small SSH packets then leave at once rather than waiting for Nagle's algorithm.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

base::Result<Dialed> ConnectTcp(const base::Context& ctx, const std::string& host, int port,
                                std::chrono::milliseconds timeout) {
  if (ctx.Done()) return ctx.Err();
  auto deadline = base::Clock::now() + timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  // rc is a getaddrinfo code, not an errno, hence gai_strerror.
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    return base::Errorf("lookup %s: %s", host, gai_strerror(rc));
  }
  // Kept only when the list is empty; otherwise each failed attempt overwrites it, so the error
  // returned is that of the last address tried.
  base::Error err = base::Error::New("no address");
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    int fd = ConnectOne(ctx, ai, deadline, &err);
    if (fd >= 0) {
      Dialed d{fd, NumericHost(ai->ai_addr, ai->ai_addrlen)};
      freeaddrinfo(list);
      return d;
    }
    // Once the context has ended, the remaining addresses are not tried.
    if (ctx.Done()) break;
  }
  freeaddrinfo(list);
  return base::Errorf("dial tcp %s: %w", host + ":" + service, err);
}

int ConnectUnix(const std::string& path) {
  sockaddr_un addr{};
  // addr is zeroed and sun_path must keep a terminating zero, so a path as long as sun_path is
  // refused.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

base::Result<std::pair<int, int>> SocketPair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return base::Errorf("socketpair: %s", platform::ErrnoText(errno));
  }
  // Only the first end becomes non-blocking; the second stays blocking.
  SetNonBlocking(fds[0]);
  return std::pair{fds[0], fds[1]};
}

base::Result<std::pair<int, int>> WakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return base::Errorf("pipe: %s", platform::ErrnoText(errno));
  return std::pair{fds[0], fds[1]};
}

void Wake(int fd) {
  char c = 1;
  // A full pipe already wakes the poll.
  [[maybe_unused]] ssize_t n = write(fd, &c, 1);
}

void Drain(int fd) {
  char buf[256];
  // The read end is non-blocking, so the loop stops on EAGAIN once every pending byte is gone; the
  // next poll then waits again.
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

void Shutdown(int fd) {
  // Negative descriptors are ignored, so a -1 left by a failed open can be passed.
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void ShutdownWrite(int fd) {
  if (fd >= 0) shutdown(fd, SHUT_WR);
}

void Close(int fd) {
  if (fd >= 0) close(fd);
}

void Poll(std::vector<PollFd>& fds, int timeout_ms) {
  std::vector<pollfd> p(fds.size());
  for (size_t i = 0; i < fds.size(); ++i) {
    p[i].fd = fds[i].FD;
    p[i].events =
        static_cast<short>((fds[i].WantRead ? POLLIN : 0) | (fds[i].WantWrite ? POLLOUT : 0));
  }
  int rc = poll(p.data(), p.size(), timeout_ms);
  for (size_t i = 0; i < fds.size(); ++i) {
    // A timeout (rc 0) or a failed poll (rc -1, EINTR included) leaves every flag false.
    short r = rc > 0 ? p[i].revents : 0;
    // Hang-up and error count as readable, so the caller's next read meets the end or the error
    // instead of the poll waiting on it forever.
    fds[i].Readable = (r & (POLLIN | POLLHUP | POLLERR)) != 0;
    fds[i].Writable = (r & (POLLOUT | POLLERR)) != 0;
  }
}

long ReadSome(int fd, char* buf, size_t n) {
  for (;;) {
    ssize_t r = read(fd, buf, n);
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
  }
}

long WriteSome(int fd, const char* buf, size_t n) {
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE (-2) instead of SIGPIPE; send needs
    // fd to be a socket.
    ssize_t r = send(fd, buf, n, MSG_NOSIGNAL);
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
  }
}

base::Result<int> UnnamedFile(const std::string& dir) {
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // These three errno values are taken to mean that the file system lacks O_TMPFILE; any other
  // failure, such as a missing folder, is reported at once.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return base::Errorf("spool file in %s: %s", dir, platform::ErrnoText(errno));
  }
  // A file system without unnamed files: a fresh name, removed at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    // If RandomHex fails, the attempt number goes into the name instead.
    auto hex = base::RandomHex(8);
    std::string path = dir + "/.download-" + std::to_string(getpid()) + "-" +
                       (hex.ok() ? *hex : std::to_string(attempt));
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Once unlinked, the open descriptor alone keeps the file, so it ends up nameless as with
      // O_TMPFILE.
      unlink(path.c_str());
      return fd;
    }
    // Only a name clash is retried, up to 16 times; the error then reported is that of the last
    // open.
    if (errno != EEXIST) break;
  }
  return base::Errorf("spool file in %s: %s", dir, platform::ErrnoText(errno));
}

base::Error WriteAt(int fd, std::string_view data, int64_t offset) {
  // pwrite may write fewer bytes than asked. For 10 bytes at offset 100, a first call that writes
  // 6 is followed by one that writes the last 4 at offset 106.
  for (size_t done = 0; done < data.size();) {
    ssize_t n = pwrite(fd, data.data() + done, data.size() - done,
                       static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error::New(platform::ErrnoText(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace vexo::remote::sys
