#include "internal/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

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

Result<AtomicFile> AtomicFile::Create(const std::string& path, mode_t mode) {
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
  return AtomicFile(path, std::move(tmp), fd, mode);
}

AtomicFile::AtomicFile(std::string path, std::string tmp, int fd, mode_t mode)
    : path_(std::move(path)), tmp_(std::move(tmp)), fd_(fd), mode_(mode) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      tmp_(std::move(other.tmp_)),
      fd_(std::exchange(other.fd_, -1)),
      mode_(other.mode_) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    Abort();
    path_ = std::move(other.path_);
    tmp_ = std::move(other.tmp_);
    fd_ = std::exchange(other.fd_, -1);
    mode_ = other.mode_;
  }
  return *this;
}

AtomicFile::~AtomicFile() { Abort(); }

void AtomicFile::Abort() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(tmp_.c_str());
  fd_ = -1;
}

Error AtomicFile::Write(std::string_view chunk) {
  if (fd_ < 0) return SysError("write", tmp_, EBADF);
  for (size_t done = 0; done < chunk.size();) {
    ssize_t n = ::write(fd_, chunk.data() + done, chunk.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      Abort();
      return SysError("write", tmp_, err);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Error AtomicFile::Commit() {
  if (fd_ < 0) return SysError("write", tmp_, EBADF);
  auto fail = [&](std::string_view op, const std::string& name, int err) {
    Abort();
    return SysError(op, name, err);
  };
  if (::fchmod(fd_, mode_) != 0) return fail("chmod", tmp_, errno);
  if (::fsync(fd_) != 0) return fail("sync", tmp_, errno);
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp_.c_str());
    return SysError("close", tmp_, err);
  }
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp_.c_str());
    return SysError("rename to", path_, err);
  }
  return {};
}

Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  auto file = AtomicFile::Create(path, mode);
  if (!file.ok()) return file.error();
  if (Error err = file->Write(data)) return err;
  return file->Commit();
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
