// Frames of the worker connection as the worker sends them: frames are read from a socket until
// the first error.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "internal/platform/net.h"
#include "internal/worker/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  // As much of the input as the socket holds without a reader (well past the inputs the fuzzer
  // makes), then the end of the stream.
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::send(fds[1], data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fds[1]);
  vexo::platform::TcpConn conn(fds[0]);
  for (int frames = 0; frames < 1000; ++frames) {
    if (!vexo::worker::ReadFrame(conn).ok()) break;
  }
  return 0;
}
