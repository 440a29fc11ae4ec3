// The commands that work on a project's ABL source.
#include "cmd/vexo/cli.h"
#include "internal/worker/compile.h"
#include "internal/worker/pool.h"

namespace vexo::cli {
namespace {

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

void AddCodeCommands(CommandTable& table) {
  table.push_back({"check-syntax", {true, RunCheckSyntax}});
}

}  // namespace vexo::cli
