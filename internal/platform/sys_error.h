// Errors from system calls, worded the same way everywhere in this package. Private to it.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vexo::platform::detail {

/// The system's description of an errno value ("No such file or directory"); thread-safe.
std::string ErrnoText(int err);

/// "<op> "<path>": <description>"; wraps ErrNotExist() when err is ENOENT.
base::Error PathError(std::string_view op, std::string_view path, int err);

}  // namespace vexo::platform::detail
