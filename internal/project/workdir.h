// The per-user work root and each project's work folder under it.
//
// The work root set from the user configuration is the one process-wide value of this package;
// it sits behind a lock, so every function here is safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/platform/env.h"

namespace vexo::project {

/// Sets the work root named by the user configuration; an empty text clears it. The
/// configuration loader calls it on every successful read of the user configuration.
void SetWorkRoot(std::string path);

/// The work root in force, first that applies: `VEXO_WORK_ROOT` (unchanged), the value of
/// SetWorkRoot, `$LOCALAPPDATA/vexo/work`, `vexo/work` in the user's cache folder, and last
/// `vexo-<uid>/work` in the temporary folder. Never fails and creates nothing.
std::string WorkRoot(const platform::Environ& env = platform::ProcessEnviron());

/// The project's work folder under the work root, named by the root's safe base name, "-", and
/// the first 8 hex digits of the SHA-256 of its cleaned absolute path. A name that short can be
/// made to collide, so each work folder records the root it belongs to (the file "project-root":
/// the cleaned absolute path), and a project never uses one recorded for another root, nor one
/// without a record that holds anything (made before folders were recorded: whose it is can't be
/// told, and what it holds is rebuilt): it takes the next name, "-2" and on up to "-16". The first
/// name recorded for the root, else the first free one (absent, or an empty folder without a
/// record), as WorkDir would claim it. Creates nothing. Error: "the work folders %s to %s all
/// belong to other projects: ..." when every name is taken.
base::Result<std::string> WorkFolder(const std::string& root,
                                     const platform::Environ& env = platform::ProcessEnviron());

/// The folder `name` inside the project's work folder, made with every missing parent. A free
/// work folder is claimed first: made under a temporary name with its record inside and renamed
/// into place, so no folder of that name is ever seen without its record, and of two projects
/// claiming a name at once one gets it. The path is returned beside a creation failure too
/// (empty when no work folder could be named).
struct WorkDirResult {
  std::string Path;
  base::Error Err;
};
WorkDirResult WorkDir(const std::string& root, std::string_view name,
                      const platform::Environ& env = platform::ProcessEnviron());

/// The name a project folder gets in the work root: A-Z, a-z, 0-9, ".", "_" and "-" kept, every
/// other character (not byte) written "_".
std::string SafeBaseName(std::string_view name);

}  // namespace vexo::project
