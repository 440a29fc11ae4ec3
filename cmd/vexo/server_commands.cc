// The stdio command: the MCP server over standard input and output.
#include <algorithm>
#include <chrono>
#include <thread>

#include "cmd/vexo/cli.h"
#include "internal/mcpserver/tools.h"
#include "internal/platform/env.h"
#include "internal/project/root.h"
#include "internal/update/release.h"
#include "internal/update/upgrade.h"
#include "internal/worker/pool.h"
#include "internal/worker/session.h"

namespace vexo::cli {

namespace {

// How long idle workers may take to end after a stop. With the calls' grace (a second) the server
// is gone well within the 2 seconds that clients give it between their signal and the kill.
constexpr std::chrono::milliseconds kStoppedWorkersGrace{250};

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
  // Only calls that name no project and get no workspace roots work on it, and a folder that
  // isn't there (or can't be resolved, kept as given) is their error (Tools::Root): the server
  // still serves the others.
  opts.Root = project::FindRoot(*project);
  if (opts.Root.empty()) opts.Root = *project;
  opts.RootGiven = *project != ".";
  opts.ForcedDLC = *dlc;
  opts.Workers = tool_pool;
  opts.Queries = query_pool;
  opts.Usages = indexes;
  mcpserver::Tools tools(opts);
  auto server = mcpserver::New(tools);
  // What killed runs left in the temporary folder and an earlier upgrade left beside the
  // executable goes, then the release check; serving doesn't wait for it.
  auto [check_ctx, stop_check] = base::WithCancel(ctx);
  std::thread check([ctx = check_ctx] {
    worker::SweepTemporaryFolders(platform::ProcessEnviron());
    update::Cleanup();
    update::Refresh(ctx);  // bounded by its own time limit, and ends with the context
  });
  // The index builds are no call's: a stop ends them at once, so that they start no OpenEdge
  // client while the server goes.
  base::Subscription stop_builds = ctx.OnDone([indexes] { indexes->StopBuilds(); });
  base::Error err = server->Serve(ctx, 0, 1);
  stop_builds.Reset();
  // The session is closed now, so the fetches of its workspace roots end at once; they must end
  // before the server that holds the session goes.
  tools.JoinWorkspaceFetches();
  // After a stop, or with the client gone, the idle workers get little time to end on their own
  // before they are killed: a client kills the server soon after its signal.
  const bool stopped = ctx.Done() || err;
  const auto until =
      base::Clock::now() + (stopped ? kStoppedWorkersGrace : std::chrono::seconds(5));
  auto left = [until] {
    return std::max(base::Clock::duration::zero(), until - base::Clock::now());
  };
  indexes->Close(left());
  query_pool->Close(left());
  index_pool->Close(left());
  tool_pool->Close(left());
  // A check still running when the program exits would use what exit destroys: stop it and
  // wait for it.
  stop_check();
  check.join();
  return err;
}

}  // namespace

void AddServerCommands(CommandTable& table) { table.push_back({"stdio", {true, RunStdio, true}}); }

}  // namespace vexo::cli
