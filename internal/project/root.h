// Finding the project root: the nearest folder, from a given one upwards, that holds a marker.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vexo::project {

/// The root markers, looked for in this order in each folder: the state folder, the shared
/// configuration file and the VS Code ABL extension's project file.
inline constexpr std::string_view kRootMarkers[] = {".vexo", ".vexo.yaml", "openedge-project.json"};

/// What Find answers.
struct FindResult {
  std::string Root;    // absolute; empty when the folder has no absolute form
  bool Found = false;  // a marker was met
};

/// The nearest folder, from `dir` upwards, that holds one of the root markers (a file or folder
/// of that name), with Found set; else the absolute form of `dir` with Found false; else (no
/// absolute form) empty text and false.
FindResult Find(std::string_view dir);

/// The root of Find without the flag: the project a command or tool works on.
std::string FindRoot(std::string_view dir);

/// The project a command or tool works on: FindRoot of `dir`, which must be an existing folder
/// (links followed), so that a mistyped folder never becomes a project of its own. Errors (those
/// of CheckFolder) name the folder's absolute form.
base::Result<std::string> ExistingRoot(std::string_view dir);

/// No error when `folder` is an existing folder (links followed); else "project folder %q does
/// not exist", "project folder %q is a file, not a folder", or the error met looking.
base::Error CheckFolder(std::string_view folder);

/// The path as this machine names it (the identity here; Windows maps /mnt/<drive> paths).
std::string HostPath(std::string_view path);

}  // namespace vexo::project
