// The commands dependents, impact, usages and web-routes.
#include <cstdio>

#include "cmd/vexo/cli.h"
#include "cmd/vexo/indexed_pool.h"
#include "internal/base/format.h"
#include "internal/base/log.h"
#include "internal/config/load_environment.h"
#include "internal/deps/dependents.h"
#include "internal/impact/check.h"
#include "internal/mcpserver/class_catalog.h"
#include "internal/platform/system.h"
#include "internal/usages/indexes.h"
#include "internal/web/routes.h"
#include "internal/worker/pool.h"
#include "internal/worker/session.h"

namespace vexo::cli {
namespace {

// `dependents FILE|CLASS`.
Outcome RunDependents(const base::Context&, const std::vector<std::string>& args, std::FILE* out) {
  // This command needs only the loaded environment, never an OpenEdge session.
  base::FlagSet set("dependents");
  std::string* project = ProjectOption(set);
  std::string* env = EnvOption(set);
  DlcOption(set);  // accepted like on every project command; the graph needs no OpenEdge
  // The default 0 is passed on unchanged, and the option's help gives it as following all levels.
  int64_t* depth =
      set.Int("depth", 0, "levels of dependents to follow (1: direct only; default: all)");
  int64_t* limit = set.Int("limit", 200, "maximum dependents to list");
  std::vector<std::string> rest = ParseOptions(set, args);
  if (rest.size() != 1) return base::Error::New("dependents takes one file or class name");
  // Only the project's configuration is loaded here, with no session or worker pool.
  auto loaded = LoadEnvironment(*project, *env);
  if (!loaded.ok()) return loaded.error();
  const std::string& root = loaded->Model.Root;
  // Both the propath and the search scope come from the same root and settings, so a name is
  // resolved within the files that are searched.
  auto r = deps::Find(root, worker::LocalPropath(root, loaded->Env.Settings), rest[0],
                      static_cast<int>(*depth), static_cast<int>(*limit),
                      deps::ScopeFor(root, loaded->Env.Settings));
  if (!r.ok()) return r.error();
  return PrintJSON(out, base::json::Encode(*r));
}

// `impact FILE...`: what a change can break.
Outcome RunImpact(const base::Context& ctx, const std::vector<std::string>& args, std::FILE* out) {
  // Impact is set up the same way as lint: it opens a session, gives that session the
  // IndexedPool's pool, and reads the usage indexes.
  base::FlagSet set("impact");
  std::string* project = ProjectOption(set);
  std::string* env = EnvOption(set);
  std::string* dlc = DlcOption(set);
  bool* changed =
      set.Bool("changed", false, "the git working tree's changes (staged, unstaged, untracked)");
  std::string* since =
      set.String("since", "", "also the changes since this git ref (e.g. main): a whole branch");
  int64_t* max_files =
      set.Int("max-files", 500, "files to compile at most, nearest to the change first");
  std::vector<std::string> files = ParseOptions(set, args);
  auto session = NewSession(*project, *env, *dlc);
  if (!session.ok()) return session.error();
  // Closing the pool through this object's destructor also ends any index build that impact::Check
  // started, whichever way the function returns.
  IndexedPool ip;
  (*session)->Workers = ip.Pool;
  auto r = impact::Check(ctx, **session, ip.Indexes.get(), files, *changed, *since,
                         static_cast<int>(*max_files));
  if (!r.ok()) return r.error();
  if (base::Error err = PrintJSON(out, base::json::Encode(*r))) return err;
  // A check that finds breakage still prints its JSON, then exits with status 1 and no error line.
  return r->Success ? Outcome() : Outcome::Unsuccessful();
}

// `usages TARGET`: from the project's usage index, brought up to date first.
Outcome RunUsages(const base::Context& ctx, const std::vector<std::string>& args, std::FILE* out) {
  base::FlagSet set("usages");
  std::string* project = ProjectOption(set);
  std::string* env = EnvOption(set);
  std::string* dlc = DlcOption(set);
  std::vector<std::string>* uses =
      set.List("use", "only these uses, comma-separated (" + usages::UseNameList() + ")");
  std::string* in = set.String("in", "", "only usages in files whose path contains this text");
  int64_t* limit = set.Int("limit", 100, "maximum usages to list");
  std::vector<std::string> rest = ParseOptions(set, args);
  if (rest.size() != 1) {
    return base::Error::New("usages takes one table, field, program, class or member");
  }
  auto session = NewSession(*project, *env, *dlc);
  if (!session.ok()) return session.error();
  IndexedPool ip;
  (*session)->Workers = ip.Pool;
  // The progress line is ended before any log line the build writes, and once it is done.
  auto st = ip.Indexes->Update(ctx, **session, std::chrono::hours(24), [&](int done, int total) {
    // The callback may run many times during the build, and each call rewrites the one progress
    // line with the current counts.
    base::log::Progress(base::Format("indexing: %d/%d files", done, total));
  });
  // The progress line is ended before the status is checked, so an error from Update is printed on
  // a line of its own.
  base::log::EndProgress();
  if (!st.ok()) return st.error();
  // An Update that returns without error can still carry a Problem, and this is treated as a
  // failure rather than answering from an incomplete index.
  if (!st->Problem.empty()) return base::Errorf("building the usage index: %s", st->Problem);
  // The command has no wait option: should a file change after the build, Find waits for the
  // build it starts rather than answer from a partial index.
  auto r = ip.Indexes->Find(ctx, **session, rest[0], *uses, *in, 0, static_cast<int>(*limit),
                            std::chrono::hours(24));
  // Find reports the index state of the build it waited for, so a Problem there also fails the
  // command.
  if (!r.ok()) return r.error();
  if (!r->Index.Problem.empty()) {
    return base::Errorf("building the usage index: %s", r->Index.Problem);
  }
  return PrintJSON(out, base::json::Encode(*r));
}

// `web-routes`: the PASOE web routes the project declares.
Outcome RunWebRoutes(const base::Context&, const std::vector<std::string>& args, std::FILE* out) {
  base::FlagSet set("web-routes");
  std::string* project = ProjectOption(set);
  std::string* env = EnvOption(set);
  std::string* dlc = DlcOption(set);
  std::string* path = set.String("path", "", "only routes whose path contains this text");
  std::string* handler = set.String("handler", "", "only routes whose handler contains this text");
  int64_t* limit = set.Int("limit", 1000, "maximum routes to list");
  bool* follow = set.Bool(
      "follow", false, "follow each route's code to the methods it calls and the programs it runs");
  bool* include_ignored =
      set.Bool("include-ignored", false, "also read route files in folders git ignores");
  // The positional arguments are parsed but dropped, so only the options select routes.
  ParseOptions(set, args);  // arguments are ignored
  auto loaded = LoadEnvironment(*project, *env);
  if (!loaded.ok()) return loaded.error();
  const std::string& root = loaded->Model.Root;
  // The offset is fixed at 0, and the limit is narrowed to int without a clamp.
  web::Query q{*path,
               *handler,
               0,
               static_cast<int>(*limit),
               *include_ignored,
               loaded->Env.Settings.Origins.NoGit(web::kNoGitInstead),
               {mcpserver::CatalogTextRoots(root, *dlc, loaded->Env.Settings),
                mcpserver::OutsideRemedy(loaded->Env.Settings)},
               base::kCommandWords};
  auto r = web::Find(root, worker::LocalPropath(root, loaded->Env.Settings), q);
  if (!r.ok()) return r.error();
  // The class catalog is built only with --follow, because plain route listing never needs it.
  if (*follow) {
    // The catalog's own work runs to its end: this command runs without the signal context.
    base::Context background = base::Context::Background();
    auto cat = mcpserver::ClassCatalog(background, root, loaded->Env, *dlc, nullptr, false,
                                       base::kCommandWords);
    if (!cat.ok()) return cat.error();
    std::string note = web::Follow(*cat, r->Routes);
    // Any note that Follow returns is appended after the one web::Find set, separated by a space.
    if (!note.empty()) r->Note += " " + note;
  }
  return PrintJSON(out, base::json::Encode(*r));
}

}  // namespace

// Main searches the table in order and runs the first entry whose name matches, so a word added
// twice would only ever reach its earlier entry.
void AddNavigationCommands(CommandTable& table) {
  table.push_back({"dependents", {false, RunDependents}});
  table.push_back({"impact", {true, RunImpact}});
  table.push_back({"usages", {false, RunUsages}});
  table.push_back({"web-routes", {false, RunWebRoutes}});
}

}  // namespace vexo::cli
