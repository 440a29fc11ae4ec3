// Containment on the file system: whether a path, with its symbolic links followed, lies in a
// folder. Every check of a caller's path against the project (or its source, runnable or test
// roots) goes through here, so that a link inside the project can't lead a read, a compile or a
// write outside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/base/error.h"

namespace vexo::platform {

/// The real path of an absolute path: cleaned, then every symbolic link on the way resolved, as
/// the system would when opening it. The path need not exist, so that a file about to be written
/// can be checked: from the first element that does not exist on, the rest is appended as it
/// stands (a dangling link is still followed to where it points). Errors: "%q is not an absolute
/// path", a link loop or a folder that can't be searched (the system's error, naming the path),
/// and "%q climbs out of a folder that does not exist" for a link whose target does so.
base::Result<std::string> RealPath(std::string_view path);

/// Whether the absolute `path` lies in or under one of `dirs` (the folder itself counts), both
/// taken as RealPath gives them, compared as the platform compares paths. A path or folder that
/// can't be resolved, or is not absolute, is not inside.
bool ResolvesInside(std::string_view path, const std::vector<std::string>& dirs);

/// The same for one folder.
bool ResolvesInside(std::string_view path, std::string_view dir);

/// ResolvesInside for many paths against the same folders, as a walk of thousands of files asks
/// it: the folders are resolved once, and each path's parent folder once, so a path costs one
/// lstat of its last element (a link there is resolved in full, as ResolvesInside would). The
/// answers hold for the links as they were when each folder was first resolved, so keep one
/// check for one short task. Not safe to share between threads.
class InsideCheck {
 public:
  explicit InsideCheck(const std::vector<std::string>& dirs);

  /// ResolvesInside(path, dirs).
  bool Contains(std::string_view path);

 private:
  std::vector<std::string> dirs_;  // resolved; a folder that can't be resolved holds nothing
  std::unordered_map<std::string, std::optional<std::string>> parents_;  // real path or none
};

}  // namespace vexo::platform
