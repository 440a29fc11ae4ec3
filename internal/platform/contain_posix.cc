#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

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

}  // namespace

base::Result<std::string> RealPath(std::string_view path) {
  if (!IsAbs(path)) return base::Errorf("%q is not an absolute path", path);
  std::vector<std::string> pending;
  PushElements(Clean(path), pending);
  std::string done = "/";
  bool missing = false;  // `done` names something that doesn't exist: no more links to follow
  int links = 0;
  while (!pending.empty()) {
    std::string element = std::move(pending.back());
    pending.pop_back();
    if (element == ".") continue;
    if (element == "..") {
      // Only a link's target brings ".." here (the path was cleaned); the system can't climb out
      // of a folder that isn't there, and guessing where it would lead is no check.
      if (missing) return base::Errorf("%q climbs out of a folder that does not exist", path);
      done = Parent(done);
      continue;
    }
    std::string next = Join(done, element);
    if (missing) {
      done = std::move(next);
      continue;
    }
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return detail::PathError("lstat", next, errno);
      missing = true;
      done = std::move(next);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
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

InsideCheck::InsideCheck(const std::vector<std::string>& dirs) {
  for (const auto& d : dirs) {
    if (auto real = RealPath(d); real.ok()) dirs_.push_back(std::move(*real));
  }
}

bool InsideCheck::Contains(std::string_view path) {
  if (!IsAbs(path) || dirs_.empty()) return false;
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
  if (clean == "/" || link) {
    auto full = RealPath(clean);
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
  if (!real) return false;
  for (const auto& d : dirs_) {
    if (HasPathPrefix(*real, d)) return true;
  }
  return false;
}

}  // namespace vexo::platform
