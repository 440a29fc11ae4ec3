// The commands query.
#include "cmd/vexo/cli.h"

namespace vexo::cli {

void AddDatabaseCommands(CommandTable& table) { (void)table; }

}  // namespace vexo::cli
