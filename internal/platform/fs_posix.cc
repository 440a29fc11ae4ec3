#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/platform/sys_error.h"

namespace vexo::platform {

using detail::PathError;

const base::Error& ErrNotExist() {
  static const base::Error err = base::Error::New("file does not exist");
  return err;
}

const base::Error& ErrSkipDir() {
  static const base::Error err = base::Error::New("skip this folder");
  return err;
}

base::Result<std::string> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  std::string data;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      return PathError("read", path, err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

namespace {

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.Exists = true;
  info.IsDir = S_ISDIR(st.st_mode);
  info.IsRegular = S_ISREG(st.st_mode);
  info.Size = static_cast<int64_t>(st.st_size);
  auto since_epoch =
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  info.Mtime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
  return info;
}

// One name in a folder with its type as the folder lists it (DT_UNKNOWN when it doesn't).
struct Named {
  std::string Name;
  unsigned char Type = DT_UNKNOWN;
  bool operator<(const Named& o) const { return Name < o.Name; }
};

// The names in a folder, sorted by bytes, or the errno of the failure.
int ReadNames(const std::string& dir, std::vector<Named>& names) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    int err = errno;
    close(fd);
    return err;
  }
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(d);
    if (e == nullptr) {
      int err = errno;
      closedir(d);
      if (err != 0) return err;
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back({std::string(name), e->d_type});
  }
  // std::string compares as unsigned bytes, which is the order promised.
  std::sort(names.begin(), names.end());
  return 0;
}

// Walks what the folder holds (the folder itself was reported); an error stops the walk.
base::Error WalkFolder(const DirEntry& folder, const WalkFunc& fn) {
  std::vector<Named> names;
  if (int err = ReadNames(folder.Path, names); err != 0) {
    DirEntry failed = folder;
    failed.Error = PathError("open", folder.Path, err);
    base::Error stop = fn(failed);
    return stop.Is(ErrSkipDir()) ? base::Error() : stop;
  }
  for (const Named& named : names) {
    DirEntry entry;
    entry.Path = Join(folder.Path, named.Name);
    entry.Name = named.Name;
    if (named.Type != DT_UNKNOWN) {
      // The folder's listing gives the entry's own type (a link is not followed), as lstat
      // would, and spares one system call per entry of a large tree.
      entry.IsDir = named.Type == DT_DIR;
      entry.IsSymlink = named.Type == DT_LNK;
    } else {
      struct stat st;
      if (lstat(entry.Path.c_str(), &st) != 0) {
        if (errno == ENOENT) continue;  // removed while we walked
        entry.Error = PathError("lstat", entry.Path, errno);
        base::Error stop = fn(entry);
        if (stop && !stop.Is(ErrSkipDir())) return stop;
        continue;
      }
      entry.IsDir = S_ISDIR(st.st_mode);
      entry.IsSymlink = S_ISLNK(st.st_mode);
    }
    base::Error result = fn(entry);
    if (result.Is(ErrSkipDir())) continue;
    if (result) return result;
    if (entry.IsDir) {
      if (base::Error stop = WalkFolder(entry, fn)) return stop;
    }
  }
  return {};
}

}  // namespace

base::Result<FileInfo> Stat(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileInfo{};
    return PathError("stat", path, errno);
  }
  return InfoOf(st);
}

bool Exists(const std::string& path) {
  auto info = Stat(path);
  return info.ok() && info->Exists;
}

bool FileExists(const std::string& path) {
  auto info = Stat(path);
  return info.ok() && info->Exists && !info->IsDir;
}

bool DirExists(const std::string& path) {
  auto info = Stat(path);
  return info.ok() && info->Exists && info->IsDir;
}

void StatInFolder(const std::string& folder, std::span<const std::string> names,
                  const std::function<bool(ptrdiff_t, const base::Result<FileInfo>&)>& fn) {
  if (names.empty()) {  // a handle would cost two more calls
    fn(-1, Stat(folder));
    return;
  }
  // O_PATH needs no read permission on the folder, only what stat of a path through it needs.
  int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // A missing folder, or a file where it should be: Stat says what it is, and no name is
    // found in it, as for stat of a path through it.
    if (!fn(-1, Stat(folder))) return;
    for (size_t i = 0; i < names.size(); ++i) {
      std::string path = Join(folder, names[i]);
      base::Result<FileInfo> info = FileInfo{};
      if (err != ENOENT && err != ENOTDIR) info = PathError("stat", path, err);
      if (!fn(static_cast<ptrdiff_t>(i), info)) return;
    }
    return;
  }
  struct stat st;
  bool go_on = fstat(fd, &st) == 0 ? fn(-1, InfoOf(st)) : fn(-1, PathError("stat", folder, errno));
  for (size_t i = 0; go_on && i < names.size(); ++i) {
    if (fstatat(fd, names[i].c_str(), &st, 0) == 0) {
      go_on = fn(static_cast<ptrdiff_t>(i), InfoOf(st));
    } else if (errno == ENOENT || errno == ENOTDIR) {
      go_on = fn(static_cast<ptrdiff_t>(i), FileInfo{});
    } else {
      go_on = fn(static_cast<ptrdiff_t>(i), PathError("stat", Join(folder, names[i]), errno));
    }
  }
  close(fd);
}

base::Error WalkDir(const std::string& root, const WalkFunc& fn) {
  DirEntry entry;
  entry.Path = root;
  size_t slash = Clean(root).rfind('/');
  entry.Name = slash == std::string::npos ? Clean(root) : Clean(root).substr(slash + 1);
  struct stat st;
  if (lstat(root.c_str(), &st) == 0) entry.IsSymlink = S_ISLNK(st.st_mode);
  if (stat(root.c_str(), &st) != 0) {
    entry.Error = PathError("stat", root, errno);
    base::Error result = fn(entry);
    return result.Is(ErrSkipDir()) ? base::Error() : result;
  }
  entry.IsDir = S_ISDIR(st.st_mode);
  base::Error result = fn(entry);
  if (result.Is(ErrSkipDir())) return {};
  if (result) return result;
  if (!entry.IsDir) return {};
  return WalkFolder(entry, fn);
}

std::string Absolute(const std::string& path) {
  if (IsAbs(path)) return Clean(path);
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return Clean(path);
  return Join(buf, path);
}

bool FolderListings::FileExists(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || !IsAbs(path) || Clean(path) != path) {
    return platform::FileExists(path);
  }
  std::string_view name = std::string_view(path).substr(slash + 1);
  auto [it, added] = listings_.try_emplace(slash == 0 ? "/" : path.substr(0, slash));
  Listing& l = it->second;
  if (added) {
    std::vector<Named> names;
    int err = ReadNames(it->first, names);
    // A folder that isn't there holds nothing; one that can't be read may still be searched.
    l.Listed = err == 0 || err == ENOENT || err == ENOTDIR;
    for (Named& n : names) {
      l.Folded.insert(base::Lower(n.Name));
      l.Types.emplace(std::move(n.Name), n.Type);
    }
  }
  if (l.Listed) {
    // A name may be found under another case where the file system ignores case, or under
    // another form where it normalizes names: only an ASCII name missing in every case is sure.
    const bool ascii = std::none_of(name.begin(), name.end(),
                                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (ascii && !l.Folded.contains(base::Lower(name))) return false;
    // A listed name is what its type says (a link is followed by Stat) where the folder may be
    // searched, which a folder that can only be read may not.
    auto type = l.Types.find(std::string(name));
    if (l.Searched && type != l.Types.end() && type->second != DT_LNK &&
        type->second != DT_UNKNOWN) {
      return type->second != DT_DIR;
    }
  }
  auto info = Stat(path);
  if (info.ok() && info->Exists) l.Searched = true;
  return info.ok() && info->Exists && !info->IsDir;
}

base::Error MakeDirs(const std::string& path, uint32_t mode, std::string* made) {
  if (made != nullptr) made->clear();
  // The folders missing on the way, the deepest first.
  std::vector<std::string> missing;
  std::string at = path;
  struct stat st;
  bool found = false;
  while (!(found = stat(at.c_str(), &st) == 0)) {
    missing.push_back(at);
    if (missing.size() == 1) at = Clean(at);  // its parents are cleaned with it
    size_t slash = at.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    at.resize(slash);
  }
  if (found && !S_ISDIR(st.st_mode)) return PathError("mkdir", at, ENOTDIR);
  std::vector<std::string> ours;  // the outermost first
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (mkdir(it->c_str(), static_cast<mode_t>(mode)) == 0) {
      ours.push_back(*it);
      continue;
    }
    int err = errno;
    // Someone else may have made it meanwhile.
    if (err == EEXIST && stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // A failure leaves none of the folders made on the way (a name too long for the system
    // fails only thousands of folders deep).
    for (auto m = ours.rbegin(); m != ours.rend(); ++m) rmdir(m->c_str());
    return PathError("mkdir", *it, err);
  }
  if (made != nullptr && !ours.empty()) *made = ours.front();
  return {};
}

void RemoveMadeDirs(const std::string& path, const std::string& made) {
  if (made.empty()) return;
  const std::string last = Clean(made);
  std::string at = Clean(path);
  if (at != last && !at.starts_with(last + "/")) return;
  // rmdir removes only an empty folder: what another writer put there meanwhile stays.
  while (rmdir(at.c_str()) == 0 && at != last) {
    size_t slash = at.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    at.resize(slash);
  }
}

}  // namespace vexo::platform
