// The commands dependents, impact, lint, usages and web-routes.
#include "cmd/vexo/cli.h"

namespace vexo::cli {

void AddNavigationCommands(CommandTable& table) { (void)table; }

}  // namespace vexo::cli
