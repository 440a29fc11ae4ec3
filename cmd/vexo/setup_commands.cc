// The commands status, init, show-config and upgrade.
#include <algorithm>

#include "cmd/vexo/cli.h"
#include "internal/config/load_environment.h"
#include "internal/project/root.h"
#include "internal/setup/init.h"
#include "internal/setup/status.h"
#include "internal/update/upgrade.h"
#include "internal/worker/pool.h"

namespace vexo::cli {
namespace {

// The options of status, init and show-config. Each word takes its own: an option of another
// word is refused rather than silently ignored.
struct LifecycleOptions {
  // Project and DLC come from the options every word registers; Env stays empty for init, which
  // never registers an env option.
  std::string Project, DLC, Env;
  // Check is set only by status, while Share and ClaudeImport are set only by init; for every
  // other word they stay false.
  bool Check = false, Share = false, ClaudeImport = false;
  // AgentRules stays a raw string so that RunInit can tell unset (empty) from "true" and "false";
  // PF is init's parameter file and is empty elsewhere.
  std::string AgentRules, PF;
};

// Registers only the options that belong to `word` on a FlagSet of that name, so parsing refuses
// another word's option. It then copies each value into the result, falling back to the default
// where the option was never registered.
LifecycleOptions ParseLifecycle(const std::string& word, const std::vector<std::string>& args) {
  LifecycleOptions o;
  base::FlagSet set(word);
  std::string* project = ProjectOption(set);
  std::string* dlc = DlcOption(set);
  // init registers no --env, so env stays null here and the result's Env stays empty.
  std::string* env = word == "init" ? nullptr : EnvOption(set);
  bool* check = nullptr;
  bool* share = nullptr;
  bool* claude_import = nullptr;
  std::string* agent_rules = nullptr;
  std::string* pf = nullptr;
  if (word == "status") {
    check = set.Bool("check", false,
                     "status: also start each local environment's OpenEdge worker and time it");
  }
  if (word == "init") {
    share = set.Bool("share", false,
                     "init: write detected settings to a new .vexo.yaml instead of "
                     ".vexo/config.yaml");
    agent_rules = set.String("agent-rules", "",
                             "init: true adds the VE-XO block to AGENTS.md, false removes it");
    claude_import = set.Bool("claude-import", false,
                             "init: add an @AGENTS.md import line to CLAUDE.md files lacking one");
    pf = set.String("pf", "",
                    "init: the .pf file the application starts with, when the project has "
                    "several");
  }
  ParseOptions(set, args);  // arguments are ignored
  // Gives a registered option's value, or `def` when the pointer is null because this word doesn't
  // register that option. For example, show-config leaves check null, so its Check is false.
  auto value = [](auto* p, auto def) { return p ? *p : def; };
  o.Project = *project;
  o.DLC = *dlc;
  o.Env = value(env, std::string());
  o.Check = value(check, false);
  o.Share = value(share, false);
  o.ClaudeImport = value(claude_import, false);
  o.AgentRules = value(agent_rules, std::string());
  o.PF = value(pf, std::string());
  return o;
}

Outcome Print(std::FILE* out, const base::json::Value& v) { return PrintJSON(out, v); }

// `status`: the project's status, with its own pool for the health checks.
Outcome RunStatus(const base::Context& ctx, const std::vector<std::string>& args, std::FILE* out) {
  LifecycleOptions o = ParseLifecycle("status", args);
  auto found = project::ExistingRoot(o.Project);
  if (!found.ok()) return found.error();
  const std::string& root = *found;
  // The report covers every environment; a name given must still be one of them.
  if (!o.Env.empty()) {
    // The model is loaded only to check a given name; with Env empty this step is skipped
    // entirely.
    auto model = config::LoadModel(root, {});
    if (!model.ok()) return model.error();
    auto names = model->EnvironmentNames();
    if (std::find(names.begin(), names.end(), o.Env) == names.end()) {
      return model->Resolve(o.Env).error();  // says the environment is unknown
    }
  }
  setup::Options opts;
  opts.ForcedDLC = o.DLC;
  opts.Words = base::kCommandWords;
  opts.Workers = worker::NewPool();
  auto r = setup::Status(ctx, root, o.Check, opts);
  // The pool is closed before the error check, so a failed Status still leaves no workers running.
  opts.Workers->Close();
  if (!r.ok()) return r.error();
  return PrintText(out, setup::StatusJson(std::move(*r), 2) + "\n");
}

// `init`: enables VE-XO in the project.
Outcome RunInit(const base::Context& ctx, const std::vector<std::string>& args, std::FILE* out) {
  LifecycleOptions o = ParseLifecycle("init", args);
  setup::InitOptions init;
  // An empty --agent-rules leaves init.AgentRules at its default. Only the exact words true and
  // false are accepted, so a value like "TRUE" or "yes" is refused before any work on the project
  // starts.
  if (!o.AgentRules.empty()) {
    if (o.AgentRules != "true" && o.AgentRules != "false") {
      return base::Error::New("--agent-rules takes true or false");
    }
    init.AgentRules = o.AgentRules == "true";
  }
  init.Share = o.Share;
  init.ClaudeImport = o.ClaudeImport;
  init.ParameterFile = o.PF;
  // The options are checked before the root is resolved, so a bad --agent-rules is reported even
  // when the project folder is missing.
  auto root = project::ExistingRoot(o.Project);
  if (!root.ok()) return root.error();
  setup::Options opts;
  opts.ForcedDLC = o.DLC;
  opts.Words = base::kCommandWords;
  auto r = setup::Init(ctx, *root, opts, init);
  if (!r.ok()) return r.error();
  return Print(out, base::json::Encode(*r));
}

// `show-config`: an environment's effective settings.
Outcome RunShowConfig(const base::Context& ctx, const std::vector<std::string>& args,
                      std::FILE* out) {
  LifecycleOptions o = ParseLifecycle("show-config", args);
  auto root = project::ExistingRoot(o.Project);
  if (!root.ok()) return root.error();
  setup::Options opts;
  opts.Words = base::kCommandWords;
  // Env may be empty here and is passed on as given, without the membership check that status
  // makes.
  auto r = setup::ShowConfig(ctx, *root, o.Env, opts);
  if (!r.ok()) return r.error();
  return Print(out, base::json::Encode(*r));
}

// `upgrade`: installs the latest release, or the one given, in place of this executable.
Outcome RunUpgrade(const base::Context& ctx, const std::vector<std::string>& args, std::FILE* out) {
  base::FlagSet set("upgrade");
  bool* check = set.Bool("check", false, "only say whether a newer release is out");
  std::string* version = set.String(
      "version", "", "install this release instead of the latest (an older one too, to go back)");
  // Unlike the lifecycle words, which ignore leftover arguments, upgrade treats any leftover
  // argument as an error.
  std::vector<std::string> rest = ParseOptions(set, args);
  if (!rest.empty()) return base::Error::New("upgrade takes no argument");
  update::UpgradeOptions opts;
  opts.Version = *version;
  opts.Check = *check;
  auto r = update::Upgrade(ctx, opts);
  if (!r.ok()) return r.error();
  std::string line = r->Message + "\n";
  // A short write and a failed flush both count as failure, so the command does not report success
  // when its output could not be written.
  if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fflush(out) != 0) {
    return base::Error::New("writing the result: short write");
  }
  return {};
}

}  // namespace

void AddSetupCommands(CommandTable& table) {
  table.push_back({"status", {true, RunStatus}});
  table.push_back({"init", {true, RunInit}});
  table.push_back({"show-config", {true, RunShowConfig}});
  table.push_back({"upgrade", {true, RunUpgrade}});
}

}  // namespace vexo::cli
