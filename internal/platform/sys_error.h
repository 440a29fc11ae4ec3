// Errors from system calls, worded the same way everywhere in this package. Private to it.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/platform/system.h"

namespace vexo::platform::detail {

/// "<op> "<path>": <description>"; wraps ErrNotExist() when err is ENOENT.
base::Error PathError(std::string_view op, std::string_view path, int err);

}  // namespace vexo::platform::detail
