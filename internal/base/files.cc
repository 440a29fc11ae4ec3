#include "internal/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "internal/base/format.h"
#include "internal/base/random.h"
#include "internal/base/sha256.h"
#include "internal/base/utf8.h"

namespace vexo::base {
namespace {

// A fresh suffix for a temporary name; without a random source the pid and a counter still make
// it unique on this machine.
std::string RandomSuffix() {
  if (auto hex = RandomHex(8); hex.ok()) return *hex;
  static std::atomic<uint64_t> counter{0};
  return Format("%d-%d", getpid(), ++counter);
}

Error SysError(std::string_view op, const std::string& path, int err) {
  return Errorf("%s %q: %s", op, path, std::strerror(err));
}

}  // namespace

Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = path + ".tmp-" + RandomSuffix();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return SysError("create", tmp, errno);
  }
  if (fd < 0) return SysError("create", tmp, EEXIST);
  auto fail = [&](std::string_view op, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return SysError(op, tmp, err);
  };
  for (size_t done = 0; done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) return fail("chmod", errno);
  if (::fsync(fd) != 0) return fail("sync", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return SysError("close", tmp, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return SysError("rename to", path, err);
  }
  return {};
}

namespace {

constexpr size_t kNameHashDigits = 16;

// Whether the name ends like the suffix SafeName adds: "-" and 16 lower-case hex digits.
bool EndsLikeHashed(std::string_view name) {
  if (name.size() <= kNameHashDigits) return false;
  if (name[name.size() - kNameHashDigits - 1] != '-') return false;
  for (char c : name.substr(name.size() - kNameHashDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string SafeName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    char c = name[i];
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_' || c == '-';
    out.push_back(keep ? c : '_');
    // One "_" for each character, whatever its length in bytes.
    i += keep ? 1 : DecodeRune(name.substr(i)).second;
  }
  // A name that had to change, or that would name the folder itself or its parent, gets the hash
  // of what it was: "a b" and "a_b" stay two files, and ".." never climbs. A kept name never
  // ends like that suffix, so no kept name equals a changed one.
  if (out == name && out != "" && out != "." && out != ".." && !EndsLikeHashed(out)) return out;
  return out + "-" + Sha256Hex(name).substr(0, kNameHashDigits);
}

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out += "'";
  return out;
}

}  // namespace vexo::base
