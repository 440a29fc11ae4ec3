// The few system calls of this package that the platform package doesn't offer: sockets handed
// to the SSH client, the local ends of forwarded connections, polling, file details, and the
// unnamed file that spools a download.
// Private to the package; the forms for Linux are in sys_posix.cc.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace vexo::remote::sys {

/// A connected TCP socket (close-on-exec, blocking) and the numeric address of its peer.
struct Dialed {
  int FD = -1;
  std::string Peer;
};

/// Connects to host:port, giving up after `timeout` or when `ctx` ends (with the context's
/// error). Every address of the name is tried in turn.
base::Result<Dialed> ConnectTcp(const base::Context& ctx, const std::string& host, int port,
                                std::chrono::milliseconds timeout);

/// Connects to a Unix socket; -1 when that fails.
int ConnectUnix(const std::string& path);

/// Two connected stream sockets, both close-on-exec, the first non-blocking.
base::Result<std::pair<int, int>> SocketPair();

/// A pipe (close-on-exec, both ends non-blocking) that wakes a poll.
base::Result<std::pair<int, int>> WakePipe();
/// Writes one byte to a wake pipe; drains one.
void Wake(int fd);
void Drain(int fd);

/// Ends both directions of a socket without releasing its descriptor.
void Shutdown(int fd);
/// Ends the sending direction of a socket: the peer reads the end of the stream.
void ShutdownWrite(int fd);
void Close(int fd);

/// One descriptor to poll and what it was found ready for.
struct PollFd {
  int FD = -1;
  bool WantRead = false;
  bool WantWrite = false;
  bool Readable = false;  // also set on the end of the stream and on errors
  bool Writable = false;
};
/// Waits until a descriptor is ready or `timeout_ms` passes (-1: no limit).
void Poll(std::vector<PollFd>& fds, int timeout_ms);

/// Non-blocking reads and writes: the byte count, 0 for the end of the stream (reads), -1 when
/// the call would block, -2 on an error.
long ReadSome(int fd, char* buf, size_t n);
long WriteSome(int fd, const char* buf, size_t n);

/// A new file in `dir` (which must exist) that has no name, opened for reading and writing:
/// the system frees it when the descriptor is closed, whatever ends the process. Error: "spool
/// file in %s: %s".
base::Result<int> UnnamedFile(const std::string& dir);
/// Writes all of `data` at `offset` of the file, leaving the descriptor's own offset where it
/// was. Error: the system's reason.
base::Error WriteAt(int fd, std::string_view data, int64_t offset);

}  // namespace vexo::remote::sys
