// The table of command words, put together from each area's own.
#include "cmd/vexo/cli.h"

namespace vexo::cli {

const CommandTable& Commands() {
  static const CommandTable table = [] {
    CommandTable t;
    AddServerCommands(t);
    AddSetupCommands(t);
    AddRemoteCommands(t);
    AddCodeCommands(t);
    AddDatabaseCommands(t);
    AddNavigationCommands(t);
    AddLintCommands(t);
    AddClassCommands(t);
    AddReferenceCommands(t);
    return t;
  }();
  return table;
}

}  // namespace vexo::cli
