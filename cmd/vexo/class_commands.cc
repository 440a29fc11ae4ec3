// The commands class, class-docs and procedure.
#include "cmd/vexo/cli.h"

namespace vexo::cli {

void AddClassCommands(CommandTable& table) { (void)table; }

}  // namespace vexo::cli
