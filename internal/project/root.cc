#include "internal/project/root.h"

#include <filesystem>

#include "internal/base/format.h"
#include "internal/platform/contain.h"
#include "internal/platform/file_io.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::project {
namespace {

// Anything of that name counts, even a dangling symlink: the marker is the name.
bool Present(const std::string& path) {
  base::Result<platform::LinkInfo> info = platform::Lstat(path);
  return info.ok() && info->Exists;
}

// The absolute form of `dir` as the system takes it: not cleaned, since a ".." after a link
// climbs out of the link's target.
base::Result<std::string> Absolute(std::string_view dir) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::string(HostPath(dir)), ec);
  if (ec) return base::Errorf("project folder %q: %s", dir, ec.message());
  return abs.string();
}

// The real folder of `dir`: its absolute form with every link followed.
base::Result<std::string> RealFolder(std::string_view dir) {
  auto abs = Absolute(dir);
  if (!abs.ok()) return abs.error();
  return platform::RealPath(*abs);
}

// The nearest folder from the real folder `start` upwards that holds a marker. Its parents are
// real folders too, so the walk is lexical.
FindResult Walk(const std::string& start) {
  std::string current = start;
  for (;;) {
    for (std::string_view marker : kRootMarkers) {
      if (Present(platform::Join(current, marker))) return {current, true};
    }
    std::string parent = platform::Clean(current + "/..");
    if (parent == current) return {start, false};
    current = parent;
  }
}

}  // namespace

std::string HostPath(std::string_view path) { return platform::HostPath(path); }

FindResult Find(std::string_view dir) {
  auto real = RealFolder(dir);
  if (!real.ok()) return {};
  return Walk(*real);
}

std::string FindRoot(std::string_view dir) { return Find(dir).Root; }

base::Error CheckFolder(std::string_view folder) {
  auto abs = Absolute(folder);
  const std::string given = abs.ok() ? *abs : std::string(folder);
  auto info = platform::Stat(given);
  if (!info.ok()) return info.error();
  if (info->Exists && info->IsDir) return {};
  // Named as the system resolves it: a ".." after a link climbs out of the link's target, so the
  // cleaned text may name another folder, one that exists.
  auto real = platform::RealPath(given);
  if (!real.ok()) return base::Errorf("project folder %q does not exist: %v", given, real.error());
  const std::string via =
      *real == platform::Clean(given) ? "" : base::Format(" (%s leads there)", given);
  if (!info->Exists) return base::Errorf("project folder %q does not exist%s", *real, via);
  return base::Errorf("project folder %q is a file, not a folder%s", *real, via);
}

base::Result<std::string> ExistingRoot(std::string_view dir) {
  if (base::Error err = CheckFolder(dir)) return err;
  auto real = RealFolder(dir);
  if (!real.ok()) return real.error();
  return Walk(*real).Root;
}

std::string UnderRoot(std::string_view root, std::string_view path) {
  std::string clean = platform::Clean(path);
  if (!platform::IsAbs(clean) || platform::HasPathPrefix(clean, root)) return clean;
  // Most paths outside the root are the installation's or another folder's: one resolution
  // tells them apart, and only a path that leads into the project is looked at further.
  auto real = platform::RealPath(clean);
  if (!real.ok() || !platform::HasPathPrefix(*real, root)) return clean;
  // The first folders that lead into the project, as short as they come; what follows keeps
  // its names, links inside the project included.
  for (size_t end = clean.find('/', 1);; end = clean.find('/', end + 1)) {
    std::string_view head = std::string_view(clean).substr(0, end);
    auto resolved = platform::RealPath(head);
    if (resolved.ok() && platform::HasPathPrefix(*resolved, root)) {
      return end == std::string::npos ? *resolved
                                      : platform::Join(*resolved, clean.substr(end + 1));
    }
    if (end == std::string::npos) return clean;
  }
}

}  // namespace vexo::project
