// The commands status, init, show-config and upgrade.
#include "cmd/vexo/cli.h"

namespace vexo::cli {

void AddSetupCommands(CommandTable& table) { (void)table; }

}  // namespace vexo::cli
