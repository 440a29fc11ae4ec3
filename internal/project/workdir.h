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

/// The project's work folder under the work root: the root's safe base name, "-", and the first
/// 8 hex digits of the SHA-256 of its cleaned absolute path. Creates nothing.
std::string WorkFolder(const std::string& root,
                       const platform::Environ& env = platform::ProcessEnviron());

/// The folder `name` inside the project's work folder, made with every missing parent. The path
/// is returned beside a creation failure too.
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
