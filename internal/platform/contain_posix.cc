#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>

#include "internal/base/format.h"
#include "internal/platform/contain.h"
#include "internal/platform/path.h"
#include "internal/platform/sys_error.h"

namespace vexo::platform {
namespace {

// As many links as the system follows in one lookup before it reports a loop.
constexpr int kMaxLinks = 40;

// Pushes the elements of `path` onto `pending` so that the first element is popped first.
void PushElements(std::string_view path, std::vector<std::string>& pending) {
  std::vector<std::string> elements;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) elements.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) pending.push_back(*it);
}

std::string Parent(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == 0 ? "/" : path.substr(0, cut);
}

base::Error ControlError(std::string_view path) {
  return base::Errorf("%q holds a control character: name the file without one", path);
}

// A descriptor closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The name under which the system reopens an open descriptor: the object itself, not a path
// looked up again.
std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The real path of the object an open descriptor holds, as the system names it; empty when it
// has none (a pipe or socket the descriptor reached through /proc).
std::string RealPathOf(int fd) {
  char target[PATH_MAX];
  ssize_t n = ::readlink(ProcName(fd).c_str(), target, sizeof target);
  if (n <= 0 || static_cast<size_t>(n) == sizeof target || target[0] != '/') return "";
  return std::string(target, static_cast<size_t>(n));
}

// The real paths of the folders (or files) that bound a read; one that can't be opened bounds
// nothing.
std::vector<std::string> RealRoots(const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  for (const auto& r : roots) {
    if (r.empty() || HasControlCharacter(r)) continue;
    Descriptor fd(::open(r.c_str(), O_PATH | O_CLOEXEC));
    if (fd.get() < 0) continue;
    if (std::string real = RealPathOf(fd.get()); !real.empty()) out.push_back(std::move(real));
  }
  return out;
}

// Whether the real path `real` (empty: none) lies in one of the real paths `real_roots`.
bool InRoots(const std::string& real, const std::vector<std::string>& real_roots) {
  return !real.empty() && std::any_of(real_roots.begin(), real_roots.end(),
                                      [&](const std::string& r) { return HasPathPrefix(real, r); });
}

const char* KindName(FileKind kind) {
  switch (kind) {
    case FileKind::kSource:
      return "source file";
    case FileKind::kSettings:
      return "settings file";
    case FileKind::kDocs:
      return "documentation file";
    case FileKind::kSchema:
      return "schema file";
    case FileKind::kArchive:
      return "help file or archive";
  }
  return "file";
}

// Gives `info`, when asked, what fstat told of an opened file, and its real path.
void Describe(const struct stat& st, std::string real, OpenedFile* info) {
  if (info == nullptr) return;
  info->RealPath = std::move(real);
  info->Size = static_cast<int64_t>(st.st_size);
  auto since_epoch =
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  info->Mtime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

// ReadInside's refusal of `path`, which lies outside `roots`.
base::Error OutsideError(std::string_view path, const std::vector<std::string>& roots) {
  std::string shown;
  for (const auto& r : roots) shown += (shown.empty() ? "" : ", ") + r;
  return base::Error::Wrap(
      base::Format("%s is outside %s: files are read only from there", base::Bounded(path),
                   shown.empty() ? "every folder it may be read from" : shown),
      ErrOutside());
}

// Opens for reading the regular file `path` names when it lies in one of `roots`, as
// ReadInside says; the descriptor and what fstat gave of it.
base::Result<int> OpenInside(std::string_view path, const std::vector<std::string>& roots,
                             struct stat* st, OpenedFile* info) {
  if (HasControlCharacter(path)) return ControlError(path);
  if (path.empty()) return detail::PathError("open", path, ENOENT);
  std::string name(path);
  // O_PATH resolves the name and holds the object without opening it for reading: a FIFO
  // doesn't block and a device isn't touched.
  Descriptor held(::open(name.c_str(), O_PATH | O_CLOEXEC));
  if (held.get() < 0) return detail::PathError("open", path, errno);
  if (::fstat(held.get(), st) != 0) return detail::PathError("stat", path, errno);
  std::string real = RealPathOf(held.get());
  if (!InRoots(real, RealRoots(roots))) return OutsideError(path, roots);
  if (S_ISDIR(st->st_mode)) return detail::PathError("read", path, EISDIR);
  if (!S_ISREG(st->st_mode)) {
    return base::Error::Wrap(
        base::Format("%s is not a regular file (a FIFO, device or socket): only regular files "
                     "are read",
                     path),
        ErrNotRegular());
  }
  // The object checked, reopened for reading through its descriptor: no name is looked up again.
  int fd = ::open(ProcName(held.get()).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return detail::PathError("open", path, errno);
  struct stat again;
  if (::fstat(fd, &again) != 0 || again.st_dev != st->st_dev || again.st_ino != st->st_ino) {
    ::close(fd);
    return base::Errorf("%s changed while it was opened: try again", path);
  }
  Describe(again, std::move(real), info);
  return fd;
}

// Reads at most `n` bytes of `fd` into `data` (its memory reused); `more` tells whether a byte
// lay beyond them.
base::Error ReadUpTo(int fd, std::string_view path, size_t n, size_t hint, bool* more,
                     std::string& data) {
  data.clear();
  data.reserve(std::min(n, hint));
  char buf[64 * 1024];
  *more = false;
  for (;;) {
    size_t want = std::min(sizeof buf, n - data.size() + 1);
    ssize_t got = ::read(fd, buf, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return detail::PathError("read", path, errno);
    }
    if (got == 0) break;
    size_t keep = std::min(static_cast<size_t>(got), n - data.size());
    data.append(buf, keep);
    if (keep < static_cast<size_t>(got)) {
      *more = true;
      break;
    }
  }
  return {};
}

}  // namespace

bool HasControlCharacter(std::string_view path) {
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

base::Error UnusableName(std::string_view path, std::string_view shown) {
  if (HasControlCharacter(path)) return ControlError(shown);
  for (size_t i = 0; i < path.size();) {
    size_t end = std::min(path.find('/', i), path.size());
    if (end - i > NAME_MAX) {
      return base::Errorf(
          "%q has a file or folder name of %d bytes, longer than the %d the system allows: "
          "shorten it",
          shown, end - i, NAME_MAX);
    }
    i = end + 1;
  }
  if (path.size() >= PATH_MAX) {
    return base::Errorf(
        "%q is too long for the system: its full path is %d bytes, longer than the %d it allows: "
        "shorten it",
        shown, path.size(), PATH_MAX - 1);
  }
  return {};
}

base::Error NotInside(std::string_view path, std::string_view shown, std::string_view where,
                      std::string_view note) {
  if (base::Error unusable = UnusableName(path, shown)) return unusable;
  return base::Errorf("%s is outside %s%s", base::Bounded(shown), where, note);
}

namespace {

// RealPath, asking `may_step` (when given) before it looks at each path on the way: a path it
// refuses is not looked at, and the walk ends there with `*left` set (and no error).
base::Result<std::string> Resolve(std::string_view path,
                                  const std::function<bool(const std::string&)>& may_step,
                                  bool* left) {
  if (!IsAbs(path)) return base::Errorf("%q is not an absolute path", path);
  if (HasControlCharacter(path)) return ControlError(path);
  std::vector<std::string> pending;
  PushElements(path, pending);
  std::string done = "/";
  bool missing = false;  // `done` names something that doesn't exist: no more links to follow
  bool not_dir = false;  // `done` is no folder: nothing lies under it
  int links = 0;
  while (!pending.empty()) {
    std::string element = std::move(pending.back());
    pending.pop_back();
    if (element == ".") continue;
    if (not_dir) missing = true;
    if (element == "..") {
      // The system takes ".." where it stands, after the links before it; it can't climb out of
      // a folder that isn't there, and guessing where it would lead is no check.
      if (missing) return base::Errorf("%q climbs out of a folder that does not exist", path);
      done = Parent(done);
      continue;
    }
    if (missing) {
      // Nothing past here is looked at: the rest is appended as it stands, in place, so that a
      // name of many elements costs time in proportion to its length.
      if (done.size() > 1) done += '/';
      done += element;
      continue;
    }
    std::string next = Join(done, element);
    if (may_step && !may_step(next)) {
      *left = true;
      return next;
    }
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return detail::PathError("lstat", next, errno);
      missing = true;
      done = std::move(next);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      not_dir = !S_ISDIR(st.st_mode);
      done = std::move(next);
      continue;
    }
    if (++links > kMaxLinks) return detail::PathError("resolve", path, ELOOP);
    char target[PATH_MAX];
    ssize_t n = ::readlink(next.c_str(), target, sizeof target);
    if (n < 0) return detail::PathError("readlink", next, errno);
    if (static_cast<size_t>(n) == sizeof target) {
      return detail::PathError("readlink", next, ENAMETOOLONG);
    }
    std::string_view to(target, static_cast<size_t>(n));
    if (IsAbs(to)) done = "/";
    PushElements(to, pending);
  }
  return done;
}

}  // namespace

base::Result<std::string> RealPath(std::string_view path) {
  return Resolve(path, nullptr, nullptr);
}

LookCheck::LookCheck(const std::vector<std::string>& roots) {
  // The roots as written and as they resolve: a path reaches a root through the folders above
  // either (a root written through a link is left through that link's own folders).
  for (const auto& r : roots) {
    auto resolved = RealPath(r);
    if (!resolved.ok()) continue;
    if (*resolved == "/") everywhere_ = true;
    way_.push_back(Clean(r));
    way_.push_back(*resolved);
    real_.push_back(std::move(*resolved));
  }
}

bool LookCheck::MayLook(std::string_view path) const {
  if (everywhere_) return IsAbs(path) && !HasControlCharacter(path);
  if (real_.empty()) return false;
  bool left = false;
  auto resolved = Resolve(
      path,
      [this](const std::string& next) {
        return std::any_of(way_.begin(), way_.end(), [&](const std::string& w) {
          return HasPathPrefix(next, w) || HasPathPrefix(w, next);
        });
      },
      &left);
  return resolved.ok() && !left && InRoots(*resolved, real_);
}

bool LeadsInto(std::string_view path, std::string_view dir) {
  bool left = false;
  auto resolved = Resolve(
      path, [&](const std::string& next) { return !HasPathPrefix(next, dir); }, &left);
  return resolved.ok() && (left || HasPathPrefix(*resolved, dir));
}

bool MayLook(std::string_view path, const std::vector<std::string>& roots) {
  return LookCheck(roots).MayLook(path);
}

std::string LinkOnPath(std::string_view path) {
  if (!IsAbs(path) || HasControlCharacter(path)) return "";
  std::string clean = Clean(path);
  for (size_t end = 1; end < clean.size();) {
    end = clean.find('/', end + 1);
    if (end == std::string::npos) end = clean.size();
    std::string at = clean.substr(0, end);
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) return "";
    if (S_ISLNK(st.st_mode)) return at;
  }
  return "";
}

bool ResolvesInside(std::string_view path, const std::vector<std::string>& dirs) {
  auto real = RealPath(path);
  if (!real.ok()) return false;
  for (const auto& d : dirs) {
    auto dir = RealPath(d);
    if (dir.ok() && HasPathPrefix(*real, *dir)) return true;
  }
  return false;
}

bool ResolvesInside(std::string_view path, std::string_view dir) {
  return ResolvesInside(path, std::vector<std::string>{std::string(dir)});
}

bool LiesIn(std::string_view path, std::string_view dir, bool follow_links) {
  return follow_links ? ResolvesInside(path, dir) : MayLook(path, {std::string(dir)});
}

base::Error RefuseGitWrite(std::string_view path, std::string_view root, std::string_view shown) {
  auto real = RealPath(path);
  auto real_root = RealPath(root);
  if (!real.ok() || !real_root.ok()) return {};
  auto rel = Rel(*real_root, *real);
  if (!rel.ok()) return {};
  for (size_t start = 0; start <= rel->size();) {
    size_t end = rel->find('/', start);
    if (end == std::string::npos) end = rel->size();
    if (std::string_view(*rel).substr(start, end - start) == ".git") {
      return base::Errorf("%s leads into %s, among git's own files: VE-XO never writes there",
                          base::Bounded(shown), base::Bounded(ToSlash(*real)));
    }
    start = end + 1;
  }
  return {};
}

InsideCheck::InsideCheck(const std::vector<std::string>& dirs) {
  for (const auto& d : dirs) {
    if (auto real = RealPath(d); real.ok()) dirs_.push_back(std::move(*real));
  }
}

bool InsideCheck::Contains(std::string_view path) {
  if (!IsAbs(path) || dirs_.empty() || HasControlCharacter(path)) return false;
  std::string clean = Clean(path);
  std::optional<std::string> real;
  struct stat st;
  size_t cut = clean.rfind('/');
  bool link = false;
  if (::lstat(clean.c_str(), &st) == 0) {
    link = S_ISLNK(st.st_mode);
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return false;  // RealPath fails on it too (a folder that can't be searched)
  }
  // A path that isn't clean may climb out of a link's target with "..": only the whole walk
  // places it.
  if (clean == "/" || link || clean != path) {
    auto full = RealPath(path);
    if (full.ok()) real = std::move(*full);
  } else {
    // The last element is no link (or does not exist, which RealPath takes as it stands), so
    // the path resolves to its parent's real path joined with that element.
    std::string parent = cut == 0 ? "/" : clean.substr(0, cut);
    auto [it, added] = parents_.try_emplace(parent);
    if (added) {
      auto resolved = RealPath(parent);
      if (resolved.ok()) it->second = std::move(*resolved);
    }
    if (it->second) real = Join(*it->second, std::string_view(clean).substr(cut + 1));
  }
  return real && InRoots(*real, dirs_);
}

int64_t ReadLimit(FileKind kind) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  switch (kind) {
    case FileKind::kSource:
      return 16 * kMiB;
    case FileKind::kSettings:
      return 4 * kMiB;
    case FileKind::kDocs:
      return 256 * kMiB;
    case FileKind::kSchema:
      return 512 * kMiB;
    case FileKind::kArchive:
      return 1024 * kMiB;
  }
  return 4 * kMiB;
}

const base::Error& ErrOutside() {
  static const base::Error err = base::Error::New("outside the folders it may be read from");
  return err;
}

const base::Error& ErrNotRegular() {
  static const base::Error err = base::Error::New("not a regular file");
  return err;
}

const base::Error& ErrTooLarge() {
  static const base::Error err = base::Error::New("larger than its kind of file may be");
  return err;
}

namespace {

// The refusal of the file `path`, of `size` bytes, past the limit of `kind`.
base::Error TooLarge(std::string_view path, int64_t size, FileKind kind) {
  return base::Error::Wrap(
      base::Format("%s is %d bytes, more than the %d a %s may hold: it is not read", path, size,
                   ReadLimit(kind), KindName(kind)),
      ErrTooLarge());
}

// The content of the open regular file `fd` (`st` what fstat gave of it), at most the limit of
// `kind`, into `data`; `path` names it in errors.
base::Error ReadOpened(int fd, const struct stat& st, std::string_view path, FileKind kind,
                       std::string& data) {
  Descriptor file(fd);
  auto limit = static_cast<size_t>(ReadLimit(kind));
  if (st.st_size > static_cast<off_t>(limit)) return TooLarge(path, st.st_size, kind);
  bool more = false;
  if (base::Error err =
          ReadUpTo(file.get(), path, limit, static_cast<size_t>(st.st_size), &more, data)) {
    return err;
  }
  if (more) {
    struct stat now;
    return TooLarge(path, ::fstat(file.get(), &now) == 0 ? now.st_size : st.st_size, kind);
  }
  return {};
}

base::Result<std::string> ReadOpened(int fd, const struct stat& st, std::string_view path,
                                     FileKind kind) {
  std::string data;
  if (base::Error err = ReadOpened(fd, st, path, kind, data)) return err;
  return data;
}

}  // namespace

base::Result<std::string> ReadInside(std::string_view path, const std::vector<std::string>& roots,
                                     FileKind kind, OpenedFile* info) {
  struct stat st;
  auto fd = OpenInside(path, roots, &st, info);
  if (!fd.ok()) return fd.error();
  return ReadOpened(*fd, st, path, kind);
}

base::Result<std::string> ReadInsideOnly(std::string_view path,
                                         const std::vector<std::string>& roots, FileKind kind,
                                         OpenedFile* info) {
  if (HasControlCharacter(path)) return ControlError(path);
  if (!MayLook(path, roots)) return OutsideError(path, roots);
  return ReadInside(path, roots, kind, info);
}

// A folder of InsideReader: held open, and whether its real path lies in the roots.
struct InsideReader::Folder {
  explicit Folder(int fd) : Handle(fd) {}
  ~Folder() {
    if (Handle >= 0) ::close(Handle);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  // Not a Descriptor: a type of this file's unnamed namespace can't be a member of a class
  // declared in the header.
  int Handle;
  std::string Real;
  bool Inside = false;
};

InsideReader::InsideReader(const std::vector<std::string>& roots)
    : roots_(roots), real_(RealRoots(roots)) {}

InsideReader::~InsideReader() = default;

std::shared_ptr<const InsideReader::Folder> InsideReader::FolderOf(const std::string& dir) {
  // Enough for the folders a pass meets at one time; past it the handles are let go (those in
  // use stay open until their reads end).
  constexpr size_t kHeld = 64;
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = folders_.find(dir); it != folders_.end()) return it->second;
  auto folder = std::make_shared<Folder>(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder->Handle >= 0) {
    folder->Real = RealPathOf(folder->Handle);
    folder->Inside = InRoots(folder->Real, real_);
  }
  if (folders_.size() >= kHeld) folders_.clear();
  folders_.emplace(dir, folder);
  return folder;
}

base::Result<std::string> InsideReader::Read(std::string_view path, FileKind kind,
                                             OpenedFile* info) {
  std::string text;
  if (base::Error err = ReadInto(path, kind, text, info)) return err;
  return text;
}

base::Error InsideReader::ReadInto(std::string_view path, FileKind kind, std::string& text,
                                   OpenedFile* info) {
  auto inside = [&]() -> base::Error {
    auto read = ReadInside(path, roots_, kind, info);
    if (!read.ok()) return read.error();
    text = std::move(*read);
    return {};
  };
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || !IsAbs(path) || HasControlCharacter(path) ||
      Clean(path) != path) {
    return inside();
  }
  const std::string name(path.substr(slash + 1));
  if (name.empty() || name == "." || name == "..") return inside();
  auto folder = FolderOf(slash == 0 ? "/" : std::string(path.substr(0, slash)));
  if (!folder->Inside) return inside();
  // A plain file of a checked folder lies where the folder does; a link is left to the full
  // check, and something that is no regular file is never opened for reading here.
  const int dir = folder->Handle;
  struct stat seen, st;
  if (::fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) {
    return inside();
  }
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return inside();
  if (::fstat(fd, &st) != 0 || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino ||
      !S_ISREG(st.st_mode)) {
    ::close(fd);  // replaced meanwhile
    return inside();
  }
  Describe(st, Join(folder->Real, name), info);
  return ReadOpened(fd, st, path, kind, text);
}

base::Result<std::string> ReadRegularFile(std::string_view path, FileKind kind, OpenedFile* info) {
  return ReadInside(path, {std::string(path)}, kind, info);
}

base::Error ReadRegularFileInPieces(std::string_view path, FileKind kind,
                                    const std::function<void(std::string_view)>& fn,
                                    OpenedFile* info) {
  struct stat st;
  auto fd = OpenInside(path, {std::string(path)}, &st, info);
  if (!fd.ok()) return fd.error();
  Descriptor file(*fd);
  const int64_t limit = ReadLimit(kind);
  if (st.st_size > limit) return TooLarge(path, st.st_size, kind);
  std::string buf(1 << 20, '\0');
  int64_t total = 0;
  for (;;) {
    ssize_t got = ::read(file.get(), buf.data(), buf.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return detail::PathError("read", path, errno);
    }
    if (got == 0) return {};
    total += got;
    if (total > limit) return TooLarge(path, total, kind);
    fn(std::string_view(buf.data(), static_cast<size_t>(got)));
  }
}

base::Result<std::string> ReadHeadInside(std::string_view path,
                                         const std::vector<std::string>& roots, size_t n) {
  struct stat st;
  auto fd = OpenInside(path, roots, &st, nullptr);
  if (!fd.ok()) return fd.error();
  Descriptor file(*fd);
  bool more = false;
  std::string data;
  if (base::Error err = ReadUpTo(file.get(), path, n, static_cast<size_t>(st.st_size), &more, data))
    return err;
  return data;
}

std::string WithheldText(std::string_view shown) {
  return base::Format(
      "text of %s withheld: it lies outside the project, the OpenEdge installation and the "
      "folders set by the user configuration file or the files of a trusted project",
      shown);
}

}  // namespace vexo::platform
