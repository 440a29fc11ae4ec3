// The commands ref.
#include "cmd/vexo/cli.h"

namespace vexo::cli {

void AddReferenceCommands(CommandTable& table) { (void)table; }

}  // namespace vexo::cli
