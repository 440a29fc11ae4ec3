// Facts about the machine and the running program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace vexo::platform {

/// The number of processors this process may run on (its CPU affinity), at least 1.
int NumCPU();

/// The current user's login name without a domain part (a "DOMAIN\" prefix is dropped): from
/// the user database, else `$USER`, else `$LOGNAME`. Error "the current user's name is unknown"
/// when none gives one.
base::Result<std::string> CurrentUserName();

/// The absolute path of the running executable, symlinks resolved.
base::Result<std::string> ExecutablePath();

/// The names, in lower case, by which files of other tools mark what holds only for the operating
/// system this build runs on (the `platform` of a ".propath" entry): "unix" and "linux" here.
const std::vector<std::string>& PlatformNames();

/// The system's description of an errno value ("No such file or directory"); thread-safe.
std::string ErrnoText(int err);

/// The real user id of the process, which names folders that only this user may own.
int64_t UserID();

}  // namespace vexo::platform
