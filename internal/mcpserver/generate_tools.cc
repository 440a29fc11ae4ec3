// The generate tool.
#include "internal/mcpserver/tools.h"

namespace vexo::mcpserver {

void AddGenerateTool(Server& server, Tools& tools) {
  (void)server;
  (void)tools;
}

}  // namespace vexo::mcpserver
