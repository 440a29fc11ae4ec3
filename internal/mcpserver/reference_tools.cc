// The ABL reference tools.
#include "internal/mcpserver/tools.h"

namespace vexo::mcpserver {

void AddReferenceTools(Server& server, Tools& tools) {
  (void)server;
  (void)tools;
}

}  // namespace vexo::mcpserver
