// The command words of the command line.
#include "cmd/vexo/cli.h"
#include "internal/mcpserver/tools.h"
#include "internal/project/root.h"
#include "internal/worker/compile.h"
#include "internal/worker/pool.h"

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
  mcpserver::Options opts;
  opts.Root = project::FindRoot(*project);
  opts.ForcedDLC = *dlc;
  opts.Workers = tool_pool;
  opts.Queries = query_pool;
  mcpserver::Tools tools(opts);
  auto server = mcpserver::New(tools);
  base::Error err = server->Serve(ctx, 0, 1);
  query_pool->Close();
  index_pool->Close();
  tool_pool->Close();
  return err;
}

// `check-syntax`: the syntax check of the files given.
Outcome RunCheckSyntax(const base::Context& ctx, const std::vector<std::string>& args,
                       std::FILE* out) {
  base::FlagSet set("check-syntax");
  std::string* project = ProjectOption(set);
  std::string* env = EnvOption(set);
  std::string* dlc = DlcOption(set);
  std::vector<std::string> files = ParseOptions(set, args);
  auto session = NewSession(*project, *env, *dlc);
  if (!session.ok()) return session.error();
  (*session)->Workers = worker::NewPool();
  auto result = worker::CheckSyntax(ctx, **session, files);
  (*session)->Workers->Close();
  if (!result.ok()) return result.error();
  if (base::Error err = PrintJSON(out, base::json::Encode(*result))) return err;
  return result->success ? Outcome() : Outcome::Unsuccessful();
}

}  // namespace

const std::vector<std::pair<std::string_view, Command>>& Commands() {
  static const std::vector<std::pair<std::string_view, Command>> commands = {
      {"stdio", {true, RunStdio}},
      {"check-syntax", {true, RunCheckSyntax}},
  };
  return commands;
}

}  // namespace vexo::cli
