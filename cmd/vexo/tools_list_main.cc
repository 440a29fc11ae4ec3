// Writes the MCP server's tools/list answer to the file named by its argument. Run by the build:
// vexo carries the answer, so that its first tools/list doesn't wait for every tool's schemas to
// be made. The tool set and its schemas don't depend on the project or the environment.
#include <cstdio>

#include "internal/base/files.h"
#include "internal/mcpserver/tools.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vexo_tools_list FILE\n", stderr);
    return 2;
  }
  vexo::mcpserver::Tools tools(vexo::mcpserver::Options{});
  auto server = vexo::mcpserver::New(tools);
  if (vexo::base::Error err = vexo::base::WriteFileAtomic(argv[1], server->ListToolsText())) {
    std::fprintf(stderr, "vexo_tools_list: %s\n", err.message().c_str());
    return 1;
  }
  return 0;
}
