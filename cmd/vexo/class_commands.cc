// The commands class, class-docs and procedure.
#include "cmd/vexo/cli.h"
#include "internal/classdoc/refresh.h"
#include "internal/classes/procedure.h"
#include "internal/config/load_environment.h"
#include "internal/mcpserver/class_catalog.h"
#include "internal/worker/pool.h"
#include "internal/worker/session.h"

namespace vexo::cli {
namespace {

using base::json::Value;

// A command's worker pool, closed on every way out. Not shared between threads.
struct OwnPool {
  std::shared_ptr<worker::Pool> Pool = worker::NewPool();
  ~OwnPool() { Pool->Close(); }
};

// `class describe NAME` and `class search WORDS...`.
Outcome RunClass(const base::Context&, const std::vector<std::string>& args, std::FILE* out) {
  if (!args.empty() && IsHelp(args[0])) return PrintEntries(out, "class");
  if (args.empty() || (args[0] != "describe" && args[0] != "search")) {
    return base::Error::New("class takes describe or search");
  }
  const bool describe = args[0] == "describe";
  base::FlagSet set("class " + args[0]);
  std::string* project = ProjectOption(set);
  std::string* env = EnvOption(set);
  std::string* member = set.String(
      "member", "", "describe: only members with this name; search: classes having such members");
  bool no_inherited = false, no_openedge = false;
  int64_t no_limit = 0, no_offset = 0;
  bool* inherited = &no_inherited;
  bool* openedge = &no_openedge;
  int64_t* limit = &no_limit;
  int64_t* offset = &no_offset;
  if (describe) {
    inherited =
        set.Bool("inherited", false, "describe: add the members inherited from parent classes");
    offset = set.Int("offset", 0, "describe: members to skip");
    limit = set.Int(
        "limit", mcpserver::kMembersPage,
        "describe: maximum members (at most " + std::to_string(mcpserver::kMaxMembersPage) + ")");
  } else {
    openedge = set.Bool("openedge", false, "search: also OpenEdge's library classes");
    limit = set.Int("limit", 20, "search: maximum classes");
  }
  std::string* dlc = DlcOption(set);
  std::vector<std::string> rest =
      ParseOptions(set, std::vector<std::string>(args.begin() + 1, args.end()));

  auto loaded = LoadEnvironment(*project, *env);
  if (!loaded.ok()) return loaded.error();
  // Nothing cancels the catalog's own work here: the command runs without the signal context.
  OwnPool own;
  // Describing reads only the classes the answer needs; a search reads them all.
  auto cat = mcpserver::ClassCatalog(base::Context::Background(), loaded->Model.Root, loaded->Env,
                                     *dlc, own.Pool, describe, base::kCommandWords);
  if (!cat.ok()) return cat.error();

  if (!describe) {
    std::string query;
    for (size_t i = 0; i < rest.size(); ++i) query += (i ? " " : "") + rest[i];
    auto [hits, total] = cat->Search(query, *member, {}, static_cast<int>(*limit), *openedge);
    Value answer = Value::object();
    answer["classes"] = base::json::Encode(hits);
    if (total == 0) {
      auto [close, note] =
          cat->EmptySearch(query, *member, {}, static_cast<int>(*limit), *openedge);
      if (!close.empty()) answer["didYouMean"] = close;
      answer["note"] = note;
    }
    // As the tool lists them: a library that failed to load hides classes from the answer.
    if (auto problems = mcpserver::SearchProblems(*cat); !problems.empty()) {
      answer["problems"] = problems;
    }
    answer["scannedClasses"] = cat->Count();
    answer["total"] = total;
    return PrintJSON(out, answer);
  }
  if (rest.size() != 1) return base::Error::New("class describe takes one class name");
  classes::MemberPage page = mcpserver::MembersPage(*offset, *limit);
  auto d = cat->Describe(rest[0], *member, {}, *inherited, &page);
  if (!d.ok()) {
    if (!d.error().Is(base::ErrClassNotFound())) return d.error();
    // Where no OpenEdge session describes a built-in class, the reference's entry stands in.
    const config::Settings& settings = loaded->Env.Settings;
    if (worker::ClientRefusal(loaded->Model.Root, settings)) {
      auto builtin = mcpserver::DescribeBuiltIn(
          loaded->Model.Root, *dlc, settings, rest[0],
          [](const std::string& id) { return "vexo ref show " + id + " prints all of it"; });
      if (builtin) {
        Value answer = Value::object();
        answer["builtIn"] = std::move(builtin->Page.Page);
        answer["notes"] = builtin->Notes;
        return PrintJSON(out, answer);
      }
    }
    return mcpserver::ClassNotFound(*cat, rest[0], d.error());
  }
  // The class as the tool's `class` holds it, then its page as the tool gives it.
  Value answer = base::json::Encode(*d);
  answer["total"] = page.Total;
  answer["offset"] = page.Offset;
  if (int64_t next = mcpserver::NextMembersOffset(page)) answer["nextOffset"] = next;
  return PrintJSON(out, answer);
}

// `class-docs`: refreshes the class documentation files.
Outcome RunClassDocs(const base::Context& ctx, const std::vector<std::string>& args,
                     std::FILE* out) {
  base::FlagSet set("class-docs");
  std::string* project = ProjectOption(set);
  std::string* env = EnvOption(set);
  std::string* dlc = DlcOption(set);
  std::string* dir = set.String(
      "dir", "",
      "folder for new documentation files (default: the folder of the existing ones, or doc)");
  bool* add_keys = set.Bool("add-keys", false,
                            "add the documentation key of new files to openedge-project.json");
  bool* dry_run = set.Bool("dry-run", false, "write nothing: report what would be written");
  ParseOptions(set, args);
  auto loaded = LoadEnvironment(*project, *env);
  if (!loaded.ok()) return loaded.error();
  OwnPool own;
  const std::string& root = loaded->Model.Root;
  auto cat =
      mcpserver::ClassCatalog(ctx, root, loaded->Env, *dlc, own.Pool, false, base::kCommandWords);
  if (!cat.ok()) return cat.error();
  auto builtin = mcpserver::BuiltInClasses(root, *dlc, loaded->Env.Settings);
  auto r =
      classdoc::Refresh(root, loaded->Model, loaded->Env, *cat, builtin, *dir, *add_keys, *dry_run);
  if (!r.ok()) return r.error();
  return PrintJSON(out, base::json::Encode(*r));
}

// `procedure FILE`: describes a procedure file.
Outcome RunProcedure(const base::Context&, const std::vector<std::string>& args, std::FILE* out) {
  base::FlagSet set("procedure");
  std::string* project = ProjectOption(set);
  std::string* env = EnvOption(set);
  // Accepted like on every project command: the model needs no OpenEdge, but the
  // installation's files may be read.
  std::string* dlc = DlcOption(set);
  std::string* member = set.String(
      "member", "", "only the internal procedures, functions and definitions with this name");
  std::vector<std::string> rest = ParseOptions(set, args);
  if (rest.size() != 1) return base::Error::New("procedure takes one file");
  auto loaded = LoadEnvironment(*project, *env);
  if (!loaded.ok()) return loaded.error();
  auto p = classes::DescribeProcedure(
      rest[0], *member, {},
      mcpserver::ProcedureOptions(loaded->Model.Root, *dlc, loaded->Env.Settings,
                                  base::kCommandWords));
  if (!p.ok()) return p.error();
  return PrintJSON(out, base::json::Encode(*p));
}

}  // namespace

void AddClassCommands(CommandTable& table) {
  table.push_back({"class", {false, RunClass}});
  table.push_back({"class-docs", {true, RunClassDocs}});
  table.push_back({"procedure", {false, RunProcedure}});
}

}  // namespace vexo::cli
