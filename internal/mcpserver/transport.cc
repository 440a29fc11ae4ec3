#include "internal/mcpserver/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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
    : in_fd_(in_fd),
      given_out_fd_(out_fd),
      give_up_at_(base::Clock::time_point::max().time_since_epoch().count()),
      out_fd_(out_fd),
      wake_fd_(wake_fd) {
  // Only a pipe or a socket can keep a write waiting for good (a client that no longer reads);
  // a terminal or a file is left as it is, since its flags may be shared with others.
  struct stat st {};
  if (out_fd < 0 || ::fstat(out_fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    return;
  }
  int flags = ::fcntl(out_fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK) && ::fcntl(out_fd, F_SETFL, flags | O_NONBLOCK) == 0) {
    restore_flags_ = flags;
  }
}

FdTransport::~FdTransport() {
  if (restore_flags_ >= 0) (void)::fcntl(given_out_fd_, F_SETFL, restore_flags_);
}

void FdTransport::GiveUpStuckWritesAfter(std::chrono::milliseconds after) {
  base::Clock::rep at = (base::Clock::now() + after).time_since_epoch().count();
  base::Clock::rep was = give_up_at_.load();
  while (at < was && !give_up_at_.compare_exchange_weak(was, at)) {
  }
}

bool FdTransport::WaitWritable() {
  using std::chrono::milliseconds;
  for (;;) {
    auto at = base::Clock::time_point(base::Clock::duration(give_up_at_.load()));
    auto now = base::Clock::now();
    if (now >= at) return false;
    // Looks again now and then: the time to give up may be set while this waits.
    milliseconds wait(100);
    if (at - now < wait) wait = std::chrono::ceil<milliseconds>(at - now);
    pollfd fd = {out_fd_, POLLOUT, 0};
    int n = ::poll(&fd, 1, static_cast<int>(wait.count()));
    // Room, or an error that the next write reports.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;
  }
}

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
    bool stuck = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (stuck && WaitWritable()) continue;
    if (n <= 0) {
      // The client no longer reads (EPIPE when it closed its end, nothing taken in time once
      // the server ends): nothing more can reach it, so give up the output and wake the reading
      // loop.
      int err = n < 0 ? errno : EPIPE;
      write_err_ = base::Errorf("writing to the client: %s",
                                stuck          ? std::string("the client stopped reading")
                                : err == EPIPE ? std::string("broken pipe")
                                               : std::strerror(err));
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

void FdTransport::ClientGone() {
  std::lock_guard lock(write_mu_);
  if (out_fd_ < 0) return;
  write_err_ = base::Errorf("writing to the client: the client closed its end of the output");
  out_fd_ = -1;
  output_lost_ = true;
}

bool FdTransport::Read(const Reader& reader) {
  char chunk[65536];
  ssize_t got = ::read(in_fd_, chunk, sizeof chunk);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (got <= 0) {
    // The client closed its end: a last line it left without its line end is read all the same.
    if (!discarding_) HandOver(reader);
    buffer_.clear();
    buffer_.shrink_to_fit();
    discarding_ = false;
    return false;
  }
  std::string_view data(chunk, static_cast<size_t>(got));
  while (!data.empty()) {
    size_t nl = data.find('\n');
    std::string_view piece = data.substr(0, nl);
    if (discarding_) {
      if (nl != std::string_view::npos) discarding_ = false;
    } else if (buffer_.size() + piece.size() > kMaxMessageBytes) {
      std::string_view head = buffer_.empty() ? piece : std::string_view(buffer_);
      reader.TooLong(head.substr(0, kTooLongHeadBytes));
      buffer_.clear();
      buffer_.shrink_to_fit();
      discarding_ = nl == std::string_view::npos;
    } else {
      buffer_.append(piece);
      if (nl != std::string_view::npos) HandOver(reader);
    }
    data = nl == std::string_view::npos ? std::string_view() : data.substr(nl + 1);
  }
  return true;
}

void FdTransport::HandOver(const Reader& reader) {
  std::string_view line = buffer_;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  if (!line.empty()) reader.Line(line);
  buffer_.clear();
}

}  // namespace vexo::mcpserver
