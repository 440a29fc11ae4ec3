// The class, procedure and class-documentation tools.
#include "internal/mcpserver/tools.h"

namespace vexo::mcpserver {

void AddClassTools(Server& server, Tools& tools) {
  (void)server;
  (void)tools;
}

}  // namespace vexo::mcpserver
