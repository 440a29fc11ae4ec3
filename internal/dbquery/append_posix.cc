// Appending to a private file, the POSIX form.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/base/format.h"
#include "internal/dbquery/query_log.h"

namespace vexo::dbquery {

// Opens with mode 0600 and creates the file when it is absent (the umask may narrow the mode),
// then appends all of data; an empty data only opens or creates the file.
base::Error AppendPrivate(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::Errorf("open %q: %s", path, std::strerror(errno));
  size_t done = 0;
  base::Error err;
  while (done < data.size()) {
    // A short write advances done and the loop writes the rest; EINTR retries the same write, and
    // any other failure stops with err set.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = base::Errorf("write %q: %s", path, std::strerror(errno));
      break;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return err;
}

}  // namespace vexo::dbquery
