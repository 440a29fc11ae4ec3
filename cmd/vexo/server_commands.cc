// The stdio command: the MCP server over standard input and output.
#include "cmd/vexo/cli.h"
#include "internal/mcpserver/tools.h"
#include "internal/project/root.h"
#include "internal/update/release.h"
#include "internal/update/upgrade.h"
#include "internal/worker/pool.h"

#include <thread>

namespace vexo::cli {
namespace {

// `stdio`: the MCP server over standard input and output.
Outcome RunStdio(const base::Context& ctx, const std::vector<std::string>& args, std::FILE*) {
  base::FlagSet set("stdio");
  std::string* project = ProjectOption(set);
  std::string* dlc = DlcOption(set);
  ParseOptions(set, args);  // arguments after the options are ignored

  auto tool_pool = worker::NewPool();
  auto index_pool = worker::NewPool();
  auto query_pool = worker::NewPool();
  auto indexes = usages::NewIndexes(index_pool);
  mcpserver::Options opts;
  opts.Root = project::FindRoot(*project);
  opts.ForcedDLC = *dlc;
  opts.Workers = tool_pool;
  opts.Queries = query_pool;
  opts.Usages = indexes;
  mcpserver::Tools tools(opts);
  auto server = mcpserver::New(tools);
  // What an earlier upgrade left beside the executable goes, then the release check; nobody
  // waits for it.
  std::thread([ctx] {
    update::Cleanup();
    update::Refresh(ctx);
  }).detach();
  base::Error err = server->Serve(ctx, 0, 1);
  indexes->Close();
  query_pool->Close();
  index_pool->Close();
  tool_pool->Close();
  return err;
}

}  // namespace

void AddServerCommands(CommandTable& table) { table.push_back({"stdio", {true, RunStdio}}); }

}  // namespace vexo::cli
