// The commands ssh-trust.
#include "cmd/vexo/cli.h"

namespace vexo::cli {

void AddRemoteCommands(CommandTable& table) { (void)table; }

}  // namespace vexo::cli
