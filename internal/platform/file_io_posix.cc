// Single files read and written in place, the POSIX form.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/format.h"
#include "internal/platform/contain.h"
#include "internal/platform/file_io.h"
#include "internal/platform/sys_error.h"

namespace vexo::platform {

using detail::PathError;

base::Result<LinkInfo> Lstat(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return LinkInfo{};
    return PathError("lstat", path, errno);
  }
  LinkInfo fs;
  fs.Exists = true;
  fs.Regular = S_ISREG(st.st_mode);
  fs.Dir = S_ISDIR(st.st_mode);
  fs.Size = st.st_size;
  // Seconds and nanoseconds are joined into one count; for example, tv_sec 2 and tv_nsec 500 give
  // 2000000500.
  fs.MtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return fs;
}

base::Result<Snapshot> ReadSnapshot(const std::string& path) {
  // O_NOFOLLOW makes the open fail when the last element is a link. O_NONBLOCK keeps the open of a
  // FIFO from waiting for a writer. O_NOCTTY keeps a terminal from becoming the controlling one.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  // Every open failure, not only a missing file, gives a snapshot marked not opened, with no
  // error.
  if (fd < 0) return Snapshot{};
  struct stat st;
  if (fstat(fd, &st) != 0) {
    base::Error err = PathError("stat", path, errno);
    close(fd);
    return err;
  }
  if (!S_ISREG(st.st_mode)) {  // a FIFO or device: as good as gone, and never read
    close(fd);
    return Snapshot{};
  }
  Snapshot snap;
  snap.Opened = true;
  snap.Size = st.st_size;
  snap.MtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // The buffer is sized once from fstat, so a file that grows meanwhile has only its first Size
  // bytes read.
  snap.Data.resize(static_cast<size_t>(snap.Size));
  size_t got = 0;
  while (got < snap.Data.size()) {
    ssize_t r = read(fd, snap.Data.data() + got, snap.Data.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      base::Error err = PathError("read", path, errno);
      close(fd);
      return err;
    }
    // A zero read before Size bytes have come means the file shrank after fstat.
    if (r == 0) {
      close(fd);
      return base::Error::New("unexpected end of file");
    }
    got += static_cast<size_t>(r);
  }
  close(fd);
  return snap;
}

namespace {
base::Error WriteAllTo(int fd, const std::string& path, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = write(fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return PathError("write", path, errno);
    done += static_cast<size_t>(w);
  }
  return {};
}

base::Error OpenAndWrite(const std::string& path, std::string_view data, int flags, uint32_t mode) {
  // The mode only counts when O_CREAT makes the file; an existing file keeps its own mode.
  int fd = open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return PathError("open", path, errno);
  base::Error err = WriteAllTo(fd, path, data);
  // A close failure is reported only when the write succeeded, so the first failure is the one
  // returned.
  if (close(fd) != 0 && !err) err = PathError("close", path, errno);
  return err;
}
}  // namespace

base::Error WriteFile(const std::string& path, std::string_view data, uint32_t mode) {
  return OpenAndWrite(path, data, O_TRUNC, mode);
}

base::Error AppendFile(const std::string& path, std::string_view data, uint32_t mode) {
  return OpenAndWrite(path, data, O_APPEND, mode);
}

}  // namespace vexo::platform
