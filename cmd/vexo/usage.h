// The usage text of the command line.
#pragma once

#include <string_view>

#include "internal/base/version.h"

namespace vexo::cli {

/// The fixed usage text, printed as it stands by `help` and on a missing or unknown command.
extern const std::string_view kUsage;

using base::kVersion;

}  // namespace vexo::cli
