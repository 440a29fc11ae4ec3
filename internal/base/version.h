// The program's version, as `vexo version` prints it and the MCP server announces it.
#pragma once

#include <string_view>

namespace vexo::base {

inline constexpr std::string_view kVersion = "1.3.0";

}  // namespace vexo::base
