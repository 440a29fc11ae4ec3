#include "internal/project/root.h"

#include <filesystem>

#include "internal/base/format.h"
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

}  // namespace

std::string HostPath(std::string_view path) { return platform::HostPath(path); }

FindResult Find(std::string_view dir) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::string(HostPath(dir)), ec);
  if (ec) return {};
  const std::string start = platform::Clean(abs.string());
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

std::string FindRoot(std::string_view dir) { return Find(dir).Root; }

base::Error CheckFolder(std::string_view folder) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::string(HostPath(folder)), ec);
  const std::string shown = ec ? std::string(folder) : platform::Clean(abs.string());
  auto info = platform::Stat(shown);
  if (!info.ok()) return info.error();
  if (!info->Exists) return base::Errorf("project folder %q does not exist", shown);
  if (!info->IsDir) return base::Errorf("project folder %q is a file, not a folder", shown);
  return {};
}

base::Result<std::string> ExistingRoot(std::string_view dir) {
  if (base::Error err = CheckFolder(dir)) return err;
  return FindRoot(dir);
}

}  // namespace vexo::project
