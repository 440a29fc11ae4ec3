// Finding the project root: the nearest folder, from a given one upwards, that holds a marker.
//
// A project is its real folder: a root is resolved (every symbolic link followed) where it is
// found, before trust, configuration or any path is joined to it, so that a link to a project
// never lends the project's trust to the folders around the link.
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
  std::string Root;    // the real path; empty when the folder has none
  bool Found = false;  // a marker was met
};

/// The nearest folder, from the real folder of `dir` upwards, that holds one of the root markers
/// (a file or folder of that name, a dangling link too), with Found set; else the real folder
/// of `dir` with Found false; else (it has no real path: no absolute form, a link loop, a
/// folder that can't be searched) empty text and false. The real folder is the one the system
/// opens for `dir` (a relative `dir` taken from the working folder, links followed, ".." after
/// them), so a link to a folder elsewhere is that folder, wherever the link lies.
FindResult Find(std::string_view dir);

/// The root of Find without the flag: the project a command or tool works on.
std::string FindRoot(std::string_view dir);

/// The project a command or tool works on: FindRoot of `dir`, which must be an existing folder
/// (links followed), so that a mistyped folder never becomes a project of its own. Errors are
/// those of CheckFolder, then the error of resolving the folder.
base::Result<std::string> ExistingRoot(std::string_view dir);

/// No error when `folder` is an existing folder (links followed); else "project folder %q does
/// not exist", "project folder %q is a file, not a folder" (naming the folder's absolute form),
/// or the error met looking.
base::Error CheckFolder(std::string_view folder);

/// The absolute `path` as the project whose root is the real folder `root` names it. A path
/// that lies under `root` as written is returned cleaned, as is any path that doesn't lead into
/// the project. One that leads there through a symbolic link in its first folders
/// (`<clone>/app/src/a.p`, where `<clone>/app` is a link to the root) gets those folders
/// written as their real path (`<root>/src/a.p`), the rest as it stands: the file is then
/// shown, compared and kept as the project's own, whichever name the caller gave it.
std::string UnderRoot(std::string_view root, std::string_view path);

/// The path as this machine names it (the identity here; Windows maps /mnt/<drive> paths).
std::string HostPath(std::string_view path);

}  // namespace vexo::project
