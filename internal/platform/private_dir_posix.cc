#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <filesystem>

#include "internal/base/format.h"
#include "internal/platform/dirs.h"
#include "internal/platform/path.h"
#include "internal/platform/private_dir.h"
#include "internal/platform/sys_error.h"

namespace vexo::platform {
namespace {

// Whether a text is the six letters or digits that mkdtemp puts for "XXXXXX".
bool Random6(std::string_view text) {
  if (text.size() != 6) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// The process id in a name made by PrivateDir::Make for `prefix`: prefix, digits, "-", six
// letters or digits. Zero when the name isn't of that form.
pid_t OwnerOf(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return 0;
  name.remove_prefix(prefix.size());
  size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || !Random6(name.substr(dash + 1))) return 0;
  pid_t pid = 0;
  std::string_view digits = name.substr(0, dash);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return 0;
  return pid;
}

// Removes `path` with its contents. Another thread may remove entries of it meanwhile (a
// worker's r-code folder is cleared while its scratch folder goes): an entry gone from under the
// walk is no reason to stop it, so the folder goes whatever the order of the two.
void RemoveAll(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::directory) {
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      RemoveAll(it->path());
    }
  }
  fs::remove(path, ec);
}

}  // namespace

void SweepPrivateDirs(const Environ& env, std::string_view prefix) {
  std::string tmp = TempDir(env);
  DIR* d = opendir(tmp.c_str());
  if (d == nullptr) return;
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    pid_t pid = OwnerOf(e->d_name, prefix);
    if (pid == 0 || pid == getpid()) continue;
    // A live process (or one of another user) keeps its folder.
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    stale.emplace_back(e->d_name);
  }
  closedir(d);
  for (const std::string& name : stale) {
    std::string path = Join(tmp, name);
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // The lock shows a live owner whose id this process can't see (another pid namespace).
    bool ours = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    if (ours && flock(fd, LOCK_EX | LOCK_NB) == 0) RemoveAll(path);
    close(fd);
  }
}

void SweepAgedDirs(const Environ& env, std::string_view prefix, std::chrono::seconds age) {
  std::string tmp = TempDir(env);
  DIR* d = opendir(tmp.c_str());
  if (d == nullptr) return;
  std::vector<std::string> candidates;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name.starts_with(prefix) && Random6(name.substr(prefix.size()))) {
      candidates.emplace_back(name);
    }
  }
  closedir(d);
  const time_t before = time(nullptr) - static_cast<time_t>(age.count());
  for (const std::string& name : candidates) {
    std::string path = Join(tmp, name);
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    bool stale = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
                 st.st_mtime < before;
    if (stale && flock(fd, LOCK_EX | LOCK_NB) == 0) RemoveAll(path);
    close(fd);
  }
}

base::Result<std::unique_ptr<PrivateDir>> PrivateDir::Make(const Environ& env,
                                                           std::string_view prefix) {
  if (prefix.find('/') != std::string_view::npos) {
    return base::Errorf("temporary folder prefix %q holds a \"/\"", prefix);
  }
  SweepPrivateDirs(env, prefix);
  std::string pattern =
      Join(TempDir(env), base::Format("%s%d-XXXXXX", prefix, static_cast<int64_t>(getpid())));
  // mkdtemp makes the folder with mode 0700 and fails rather than reuse an existing name.
  if (mkdtemp(pattern.data()) == nullptr) return detail::PathError("mkdtemp", pattern, errno);
  // Until the lock is taken the folder's name shows this live process, so no sweep takes it.
  int fd = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || flock(fd, LOCK_EX) != 0) {
    int err = errno;
    if (fd >= 0) close(fd);
    RemoveAll(pattern);
    return detail::PathError("lock", pattern, err);
  }
  return std::unique_ptr<PrivateDir>(new PrivateDir(std::move(pattern), fd));
}

PrivateDir::~PrivateDir() {
  RemoveAll(path_);
  close(lock_fd_);
}

}  // namespace vexo::platform
