#include "internal/mcpserver/transport.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "internal/base/format.h"

namespace vexo::mcpserver {

FdTransport::FdTransport(int in_fd, int out_fd, int wake_fd)
    : in_fd_(in_fd), out_fd_(out_fd), wake_fd_(wake_fd) {}

void FdTransport::Send(std::initializer_list<std::string_view> parts) {
  std::lock_guard lock(write_mu_);
  if (out_fd_ < 0) return;
  std::vector<iovec> left;
  for (std::string_view p : parts) {
    if (!p.empty()) left.push_back({const_cast<char*>(p.data()), p.size()});
  }
  for (size_t first = 0; first < left.size();) {
    ssize_t n = ::writev(out_fd_, left.data() + first,
                         static_cast<int>(std::min<size_t>(left.size() - first, IOV_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The client no longer reads (EPIPE when it closed its end): nothing more can reach it,
      // so give up the output and wake the reading loop.
      int err = n < 0 ? errno : EPIPE;
      write_err_ = base::Errorf("writing to the client: %s",
                                err == EPIPE ? std::string("broken pipe") : std::strerror(err));
      out_fd_ = -1;
      output_lost_ = true;
      if (wake_fd_ >= 0) {
        char c = 2;
        (void)!::write(wake_fd_, &c, 1);
      }
      return;
    }
    // Past what the pipe took: whole parts, then into the part it stopped in.
    for (auto got = static_cast<size_t>(n); got > 0;) {
      iovec& v = left[first];
      size_t step = std::min(got, v.iov_len);
      v.iov_base = static_cast<char*>(v.iov_base) + step;
      v.iov_len -= step;
      got -= step;
      if (v.iov_len == 0) ++first;
    }
  }
}

base::Error FdTransport::WriteError() {
  std::lock_guard lock(write_mu_);
  return write_err_;
}

void FdTransport::StopWaking() {
  std::lock_guard lock(write_mu_);
  wake_fd_ = -1;
}

bool FdTransport::Read(const Reader& reader) {
  char chunk[65536];
  ssize_t got = ::read(in_fd_, chunk, sizeof chunk);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (got <= 0) return false;  // the client closed its end
  std::string_view data(chunk, static_cast<size_t>(got));
  while (!data.empty()) {
    size_t nl = data.find('\n');
    std::string_view piece = data.substr(0, nl);
    if (discarding_) {
      if (nl != std::string_view::npos) discarding_ = false;
    } else if (buffer_.size() + piece.size() > kMaxMessageBytes) {
      buffer_.clear();
      buffer_.shrink_to_fit();
      reader.TooLong();
      discarding_ = nl == std::string_view::npos;
    } else {
      buffer_.append(piece);
      if (nl != std::string_view::npos) {
        std::string_view line = buffer_;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (!line.empty()) reader.Line(line);
        buffer_.clear();
      }
    }
    data = nl == std::string_view::npos ? std::string_view() : data.substr(nl + 1);
  }
  return true;
}

}  // namespace vexo::mcpserver
