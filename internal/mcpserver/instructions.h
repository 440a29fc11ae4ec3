// The instructions text the server gives the agent at initialize.
#pragma once

#include <string_view>

namespace vexo::mcpserver {

extern const std::string_view kInstructions;

}  // namespace vexo::mcpserver
