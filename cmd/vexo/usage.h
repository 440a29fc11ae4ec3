// The usage text of the command line.
#pragma once

#include <string_view>

namespace vexo::cli {

/// The fixed usage text, printed as it stands by `help` and on a missing or unknown command.
extern const std::string_view kUsage;

/// The version that `version` prints and the MCP server announces.
inline constexpr std::string_view kVersion = "1.3.0";

}  // namespace vexo::cli
