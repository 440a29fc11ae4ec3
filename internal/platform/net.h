// TCP on the loopback interface and outgoing connections, with deadlines and a Close that wakes
// a thread blocked in Accept or Read.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace vexo::platform {

/// One TCP connection. Read and Write may run in different threads; Close may be called from
/// any thread and makes a blocked Read or Write fail. The descriptor is released on destruction.
class TcpConn {
 public:
  explicit TcpConn(int fd);
  ~TcpConn();
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;

  /// Reads exactly `n` bytes; fails on the end of the connection, a deadline or Close.
  base::Error ReadFull(char* buf, size_t n);
  /// Writes all bytes in one go (as far as the system allows); never raises SIGPIPE.
  base::Error WriteAll(std::string_view data);
  /// The time after which reads and writes fail with "i/o timeout"; none by default.
  void SetDeadline(std::optional<base::Clock::time_point> deadline);
  void Close();

 private:
  base::Error WaitFor(short events);
  int fd_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> closed_{false};
  std::atomic<int64_t> deadline_ns_{0};  // steady-clock nanoseconds; 0 means none
};

/// A TCP listener. Close from any thread makes a blocked Accept fail with "listener closed".
class TcpListener {
 public:
  /// Listens on 127.0.0.1 with a port the system chooses.
  static base::Result<std::unique_ptr<TcpListener>> ListenLoopback();
  ~TcpListener();
  int port() const { return port_; }
  base::Result<std::unique_ptr<TcpConn>> Accept();
  void Close();

 private:
  TcpListener(int fd, int port);
  int fd_;
  int port_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> closed_{false};
};

/// Connects to host:port within `timeout` and `ctx`. A failed name look-up wraps
/// ErrHostLookup().
base::Result<std::unique_ptr<TcpConn>> Dial(const base::Context& ctx, const std::string& host,
                                            int port, std::chrono::milliseconds timeout);

/// The error that a failed host name look-up wraps.
const base::Error& ErrHostLookup();

/// The port of a TCP service: a number stands for itself, a name is looked up in the system's
/// services database. Nothing when neither works.
std::optional<int> LookupTcpPort(std::string_view service);

}  // namespace vexo::platform
