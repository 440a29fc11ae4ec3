// The user's folders (home, configuration, cache, VS Code settings) and temporary folders.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/env.h"

namespace vexo::platform {

/// The user's home folder: `$HOME` when set and not empty, else the home folder of the user
/// database entry of this process's user. Error "the home folder is unknown: $HOME is not set
/// and user %d has no entry" when neither gives one.
base::Result<std::string> HomeDir(const Environ& env);

/// The user's configuration folder: `$XDG_CONFIG_HOME` when it is an absolute path (a relative
/// value is ignored, as the XDG rules say), else ".config" in the home folder. The user
/// configuration is "vexo/config.yaml" inside it.
base::Result<std::string> UserConfigDir(const Environ& env);

/// The user's cache folder: `$XDG_CACHE_HOME` when it is an absolute path, else ".cache" in the
/// home folder. The per-user cache is "vexo" inside it.
base::Result<std::string> UserCacheDir(const Environ& env);

/// The folders that hold VS Code's user "settings.json", in this order: "Code/User" and
/// "Code - Insiders/User" in the configuration folder. They may not exist.
base::Result<std::vector<std::string>> VSCodeUserDirs(const Environ& env);

/// The folder for temporary files: `$TMPDIR` when set and not empty, else "/tmp".
std::string TempDir(const Environ& env);

/// Makes a new folder in TempDir(env) named `prefix` followed by six random characters (for
/// example "vexo-worker-" gives "vexo-worker-a8Zk2Q"), accessible to its owner only (mode 0700),
/// and returns its path. The caller removes it. `prefix` must not hold "/".
base::Result<std::string> MakeTempDir(const Environ& env, std::string_view prefix);

}  // namespace vexo::platform
