// The tools that find dependents, usages, impact and web routes, and lint.
#include "internal/mcpserver/tools.h"

namespace vexo::mcpserver {

void AddNavigationTools(Server& server, Tools& tools) {
  (void)server;
  (void)tools;
}

}  // namespace vexo::mcpserver
