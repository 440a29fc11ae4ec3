// The command lint.
#include <algorithm>
#include <cstdio>

#include "cmd/vexo/cli.h"
#include "cmd/vexo/indexed_pool.h"
#include "internal/lint/lint.h"
#include "internal/usages/indexes.h"
#include "internal/worker/pool.h"

namespace vexo::cli {
namespace {

// `lint PATH...`: the lint findings of files and folders.
Outcome RunLint(const base::Context& ctx, const std::vector<std::string>& args, std::FILE* out) {
  base::FlagSet set("lint");
  std::string* project = ProjectOption(set);
  std::string* env = EnvOption(set);
  std::string* dlc = DlcOption(set);
  // The --changed and --since options add files to the ones named as arguments, which are taken
  // below.
  bool* changed = set.Bool(
      "changed", false, "the files changed in the git working tree (staged, unstaged, untracked)");
  std::string* since =
      set.String("since", "", "also the files changed since this git ref (e.g. main)");
  std::vector<std::string>* rules =
      set.List("rules", "only these rules, comma-separated (default: all)");
  std::string* min =
      set.String("min-severity", "warning", "leave out findings below it: info, warning or error");
  int64_t* max_files =
      set.Int("max-files", 500, "files to compile at most (files from the lint cache don't count)");
  bool* fresh = set.Bool("fresh", false,
                         "clear the environment's lint cache first: every file is compiled again");
  // There is no count check here, unlike query, so an empty path list goes to lint::Lint as it is.
  std::vector<std::string> files = ParseOptions(set, args);
  auto session = NewSession(*project, *env, *dlc);
  if (!session.ok()) return session.error();
  // The pool is declared after the session, so it is destroyed first; its destructor closes the
  // index set and then the pool on every return below. The session keeps its own shared handle to
  // that closed pool.
  IndexedPool ip;
  (*session)->Workers = ip.Pool;
  // The max-files value is clamped before it is narrowed to int, so 5000000000 becomes 1073741824
  // instead of a wrapped value, and -7 becomes -1.
  lint::Request req{
      files,  *changed, *since,
      *rules, *min,     static_cast<int>(std::clamp<int64_t>(*max_files, -1, 1 << 30)),
      *fresh, 0,        1000};
  auto r = lint::Lint(ctx, **session, ip.Indexes.get(), req);
  if (!r.ok()) return r.error();
  if (base::Error err = PrintJSON(out, base::json::Encode(*r))) return err;
  // When findings make the run unsuccessful, the JSON is still printed first. Unsuccessful then
  // gives exit status 1 with no error line.
  return r->Success ? Outcome() : Outcome::Unsuccessful();
}

}  // namespace

void AddLintCommands(CommandTable& table) { table.push_back({"lint", {true, RunLint}}); }

}  // namespace vexo::cli
