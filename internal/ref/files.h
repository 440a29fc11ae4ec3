// Whole-file reads for the help and message files.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace vexo::ref {

/// The whole content of a file. Errors read "open %s: %s" or "read %s: %s" with the path and
/// the system's reason; `missing` (when given) tells whether the file does not exist.
base::Result<std::string> ReadFile(const std::string& path, bool* missing = nullptr);

}  // namespace vexo::ref
