/*
 * Builds loopback listeners, outgoing connections and the connections themselves on non-blocking
 * sockets, and waits on each with poll. Each TcpConn and TcpListener owns a pipe. Close sets an
 * atomic flag and writes a byte to the pipe, so a thread polling the pipe's read end wakes and
 * finds the flag. A connection's deadline is held as steady-clock nanoseconds that WaitFor reads
 * before each poll. Dial resolves with getaddrinfo and tries each address in turn until one
 * connects.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "internal/base/format.h"
#include "internal/platform/net.h"
#include "internal/platform/sys_error.h"

namespace vexo::platform {
namespace {

int64_t SteadyNs(base::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Both ends are non-blocking, so Wake never blocks however many bytes wait unread.
bool MakeWakePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0; }

// The byte is never read back, so the read end stays readable and every later poll returns at
// once. The closed flag, checked first in each loop, then ends the wait.
void Wake(int fd) {
  char c = 1;
  (void)!::write(fd, &c, 1);
}

}  // namespace

const base::Error& ErrHostLookup() {
  static const base::Error err = base::Error::New("host name look-up failed");
  return err;
}

// --- TcpConn ---

TcpConn::TcpConn(int fd) : fd_(fd) { MakeWakePipe(wake_); }

TcpConn::~TcpConn() {
  ::close(fd_);
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
}

void TcpConn::Close() {
  // exchange makes a second Close do nothing. shutdown keeps the descriptor valid for a thread
  // still in poll or recv, and the destructor releases it.
  if (closed_.exchange(true)) return;
  ::shutdown(fd_, SHUT_RDWR);
  if (wake_[1] >= 0) Wake(wake_[1]);
}

void TcpConn::SetDeadline(std::optional<base::Clock::time_point> deadline) {
  deadline_ns_ = deadline ? SteadyNs(*deadline) : 0;
}

base::Error TcpConn::WaitFor(short events) {
  for (;;) {
    if (closed_) return base::Error::New("use of closed network connection");
    int timeout_ms = -1;
    if (int64_t d = deadline_ns_.load(); d != 0) {
      int64_t left = d - SteadyNs(base::Clock::now());
      if (left <= 0) return base::Error::New("i/o timeout");
      // The time left is rounded up to whole milliseconds so poll does not return just short of
      // the deadline and loop again; 1.2 ms left gives 2. The cap keeps the value inside an int.
      timeout_ms = static_cast<int>(std::min<int64_t>((left + 999999) / 1000000, 1 << 30));
    }
    pollfd fds[2] = {{fd_, events, 0}, {wake_[0], POLLIN, 0}};
    // Without a wake pipe only the socket is polled, and Close then ends a wait only through
    // shutdown.
    int n = ::poll(fds, wake_[0] >= 0 ? 2 : 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Errorf("poll: %s", ErrnoText(errno));
    if (n == 0) continue;          // the deadline check above decides
    if (fds[1].revents) continue;  // woken by Close
    return {};
  }
}

base::Error TcpConn::ReadFull(char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (base::Error err = WaitFor(POLLIN)) return err;
    ssize_t got = ::recv(fd_, buf + done, n - done, 0);
    // An interrupted call or a readiness report with no data goes back to waiting.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return base::Errorf("read: %s", ErrnoText(errno));
    if (got == 0) {
      // An end at the very start of the read is reported as "EOF", one part-way through as
      // "unexpected EOF".
      return base::Error::New(done == 0 ? "EOF" : "unexpected EOF");
    }
    done += static_cast<size_t>(got);
  }
  return {};
}

base::Error TcpConn::WriteAll(std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    if (base::Error err = WaitFor(POLLOUT)) return err;
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
    ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return base::Errorf("write: %s", ErrnoText(errno));
    done += static_cast<size_t>(n);
  }
  return {};
}

// --- TcpListener ---

TcpListener::TcpListener(int fd, int port) : fd_(fd), port_(port) { MakeWakePipe(wake_); }

TcpListener::~TcpListener() {
  ::close(fd_);
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
}

base::Result<std::unique_ptr<TcpListener>> TcpListener::ListenLoopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return base::Errorf("listen: %s", ErrnoText(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  // Port 0 lets the system choose, and getsockname reads back the port it bound. errno is saved
  // before close can change it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(fd);
    return base::Errorf("listen tcp 127.0.0.1:0: %s", ErrnoText(err));
  }
  return std::unique_ptr<TcpListener>(new TcpListener(fd, ntohs(addr.sin_port)));
}

void TcpListener::Close() {
  // Unlike TcpConn::Close, this leaves the socket open: only the flag and the pipe end a blocked
  // Accept.
  if (closed_.exchange(true)) return;
  if (wake_[1] >= 0) Wake(wake_[1]);
}

base::Result<std::unique_ptr<TcpConn>> TcpListener::Accept() {
  for (;;) {
    if (closed_) return base::Error::New("listener closed");
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // There is no timeout, so only a connection or Close ends the wait.
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Errorf("accept: %s", ErrnoText(errno));
    // A wake is checked before accept, and the loop head then returns "listener closed".
    if (fds[1].revents) continue;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) {
      // The listening socket is non-blocking, so a connection gone between poll and accept gives
      // EAGAIN or ECONNABORTED instead of blocking, and the loop polls again.
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      return base::Errorf("accept: %s", ErrnoText(errno));
    }
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::make_unique<TcpConn>(c);
  }
}

// --- Dial ---

base::Result<std::unique_ptr<TcpConn>> Dial(const base::Context& ctx, const std::string& host,
                                            int port, std::chrono::milliseconds timeout) {
  auto deadline = base::Clock::now() + timeout;
  // The earlier of the timeout and the context's deadline bounds the connect waits of all
  // addresses together.
  if (auto d = ctx.Deadline(); d && *d < deadline) deadline = *d;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) {
    // %w wraps ErrHostLookup so that callers can test the result with Is.
    return base::Errorf("dial tcp %s:%d: lookup %s: %s: %w", host, port, host, gai_strerror(rc),
                        ErrHostLookup());
  }
  base::Error last;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    // A non-blocking connect reports EINPROGRESS while the handshake runs. Any other error is kept
    // in last, and the next address is tried.
    if (r != 0 && errno != EINPROGRESS) {
      last = base::Errorf("dial tcp %s:%d: connect: %s", host, port, ErrnoText(errno));
      ::close(fd);
      continue;
    }
    // Wait for the connection within the deadline, waking every 50 ms to notice cancellation.
    bool connected = r == 0;
    while (!connected) {
      if (ctx.Done()) {
        ::close(fd);
        ::freeaddrinfo(res);
        return ctx.Err();
      }
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - base::Clock::now());
      if (left.count() <= 0) {
        last = base::Errorf("dial tcp %s:%d: i/o timeout", host, port);
        break;
      }
      pollfd p = {fd, POLLOUT, 0};
      // Each wait lasts at most 50 ms so that ctx.Done is checked at that rate: 120 ms left polls
      // for 50, 50, then 20.
      int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 50)));
      // A poll error other than EINTR abandons this address and leaves last unchanged.
      if (n < 0 && errno != EINTR) break;
      if (n > 0) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
          last = base::Errorf("dial tcp %s:%d: connect: %s", host, port, ErrnoText(err));
          break;
        }
        connected = true;
      }
    }
    if (connected) {
      ::freeaddrinfo(res);
      return std::make_unique<TcpConn>(fd);
    }
    ::close(fd);
  }
  ::freeaddrinfo(res);
  // last is still empty when no attempt recorded an error, for example when every socket call
  // failed.
  if (!last) last = base::Errorf("dial tcp %s:%d: no address", host, port);
  return last;
}

std::optional<int> LookupTcpPort(std::string_view service) {
  if (service.empty()) return std::nullopt;
  int port = 0;
  // Text counts as a number only when from_chars consumes all of it; "80x" falls through to the
  // services look-up.
  auto [p, ec] = std::from_chars(service.data(), service.data() + service.size(), port);
  if (ec == std::errc() && p == service.data() + service.size()) {
    // "70000" parses as a number but is out of range, so no name look-up is tried.
    if (port < 0 || port > 65535) return std::nullopt;
    return port;
  }
  std::string name(service);
  servent entry;
  servent* found = nullptr;
  char buf[1024];
  // The reentrant form writes into entry and buf. found stays null when no service has that name.
  if (::getservbyname_r(name.c_str(), "tcp", &entry, buf, sizeof buf, &found) != 0 || !found) {
    return std::nullopt;
  }
  // s_port holds the port in network byte order, narrowed to 16 bits before ntohs swaps it.
  return ntohs(static_cast<uint16_t>(found->s_port));
}

}  // namespace vexo::platform
