// The lifecycle tools: status, init and show-config.
#include "internal/mcpserver/tools.h"

namespace vexo::mcpserver {

void AddLifecycleTools(Server& server, Tools& tools) {
  (void)server;
  (void)tools;
}

}  // namespace vexo::mcpserver
