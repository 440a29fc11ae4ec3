// Finding an executable on PATH.
#pragma once

#include <string>

#include "internal/platform/env.h"

namespace vexo::platform {

/// The executable a command name gives, as the shell would find it: a name with "/" when it is a
/// regular file (links followed) that this process may execute, else the first such file of that
/// name in a folder of the environment's PATH (an empty entry being the working folder); "" when
/// there is none.
std::string LookPath(const std::string& name, const Environ& env = ProcessEnviron());

}  // namespace vexo::platform
