// Whole-file reads for the help and message files.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace vexo::ref {

/// The whole content of a regular file (platform::ReadRegularFile, as large as an archive may
/// be). Errors are its errors; `missing` (when given) tells whether the file does not exist.
base::Result<std::string> ReadFile(const std::string& path, bool* missing = nullptr);

}  // namespace vexo::ref
