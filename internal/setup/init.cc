#include "internal/setup/init.h"

#include <algorithm>
#include <filesystem>

#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/base/version.h"
#include "internal/config/load_environment.h"
#include "internal/config/parameters.h"
#include "internal/config/secrets.h"
#include "internal/config/tree.h"
#include "internal/config/yaml.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/project/marker.h"
#include "internal/project/root.h"
#include "internal/project/workdir.h"
#include "internal/setup/parameter_file.h"
#include "internal/setup/paths.h"
#include "internal/worker/session.h"

namespace vexo::setup {

const std::string_view kMachineHeader =
    "# VE-XO settings for this machine (not committed: .vexo/ ignores itself).\n"
    "# They override .vexo.yaml and openedge-project.json. vexo show-config (the MCP tool\n"
    "# vexo-show-config) shows every setting: its value, where it comes from, and the format of\n"
    "# those left unset.\n";

const std::string_view kSharedHeader =
    "# VE-XO project settings, shared with the team (commit this file).\n"
    "# Machine-specific values (dlc, absolute paths, passwords) belong in .vexo/config.yaml.\n";

namespace {

using base::json::Value;

// The configured source roots that hold (or lie in) each detected test root, one per test root.
std::vector<std::string> ConfiguredTestRoots(const std::vector<config::SourceRoot>& configured,
                                             const std::vector<std::string>& detected) {
  std::vector<std::string> out;
  for (const auto& t : detected) {
    for (const auto& sr : configured) {
      std::string p = platform::FromWindowsText(sr.Path);
      if (WithinRoot(t, p) || WithinRoot(p, t)) {
        out.push_back(p);
        break;
      }
    }
  }
  return out;
}

Value StringList(const std::vector<std::string>& items) {
  Value out = Value::array();
  for (const auto& i : items) out.push_back(i);
  return out;
}

// The environment init detects settings for: the default one, else the first configured one,
// else the implicit "default".
struct InitTarget {
  std::vector<std::string> Names;  // every configured environment
  config::Environment Env;
  config::Trust Trust;
  // The environments that configure databases. Detected ones written under common: would join
  // theirs, the same schema under other names.
  std::vector<std::string> WithDatabases;
};

bool HasDatabases(const config::Settings& s) {
  return s.Databases.Auto || !s.Databases.List.empty();
}

base::Result<InitTarget> ChooseEnvironment(const std::string& root, const Options& opts) {
  auto model = config::LoadModel(root, ConfigPolicy(opts));
  if (!model.ok()) return model.error();
  std::vector<std::string> names = model->EnvironmentNames();
  std::string name = model->DefaultChoice().Name;
  if (name.empty()) name = names.empty() ? "default" : names[0];
  auto env = model->Resolve(name);
  if (!env.ok()) return env.error();
  InitTarget out{std::move(names), std::move(*env), model->Trust, {}};
  if (HasDatabases(out.Env.Settings)) out.WithDatabases.push_back(name);
  for (const auto& n : out.Names) {
    if (n == name) continue;
    // One that doesn't resolve here (a variable unset, say) is left to its own use to report.
    auto other = model->Resolve(n);
    if (other.ok() && HasDatabases(other->Settings)) out.WithDatabases.push_back(n);
  }
  return out;
}

bool HasNoRoots(const config::Settings& s) { return s.SourceRoots.empty() && s.Propath.empty(); }

// Detection runs only when it may add something the configuration lacks.
bool NeedsDetection(const config::Settings& s) {
  return HasNoRoots(s) || s.TestRoots.empty() || !HasDatabases(s);
}

Value DatabaseList(const std::vector<DetectedDB>& found) {
  Value dbs = Value::array();
  for (const auto& db : found) {
    Value v = Value::object({{"name", db.Name}});
    if (!db.Connect.empty()) v["connect"] = db.Connect;
    if (!db.SchemaFile.empty()) v["schemaFile"] = db.SchemaFile;
    dbs.push_back(std::move(v));
  }
  return dbs;
}

// Adds to `settings` what detection found where the configuration says nothing: the roots and
// PROPATH, the session's charset and startup parameters and the databases (when no database is
// configured), and the test roots.
void AddDetected(const config::Settings& s, const Detected& det, Value& settings) {
  bool no_roots = HasNoRoots(s);
  bool has_databases = HasDatabases(s);
  if (no_roots && !det.SourceRoots.empty()) {
    Value roots = Value::array();
    for (const auto& sr : det.SourceRoots) roots.push_back(Value::object({{"path", sr}}));
    settings["sourceRoots"] = std::move(roots);
    if (!det.Propath.empty()) settings["propath"] = StringList(det.Propath);
  }
  if (!has_databases && s.Charset.empty() && !det.Charset.empty()) {
    settings["charset"] = det.Charset;
  }
  if (!has_databases && s.StartupParameters.empty() && !det.StartupParameters.empty()) {
    settings["startupParameters"] = det.StartupParameters;
  }
  std::vector<std::string> test_roots =
      no_roots ? det.TestRoots : ConfiguredTestRoots(s.SourceRoots, det.TestRoots);
  if (s.TestRoots.empty() && !test_roots.empty()) settings["testRoots"] = StringList(test_roots);
  if (!has_databases && !det.Databases.empty()) settings["databases"] = DatabaseList(det.Databases);
}

// Detection reads what init writes from the project's files: for a project the user hasn't
// trusted, it keeps only what an untrusted project's own files may say, so that trusting the
// project later doesn't bring in what nobody checked. Left out, each with a note: roots and
// PROPATH entries outside the project, startup and connection parameters naming files outside
// it, and the password of a connection to a host the project's files name.
void KeepWhatTheProjectMaySay(const std::string& root, Value& settings,
                              std::vector<std::string>& notes) {
  auto left_out = [&](const std::string& what, const std::string& why) {
    notes.push_back(base::Format(
        "%s is not written to .vexo/config.yaml: the project's files, which you haven't trusted, "
        "say it, and %s; check it and add it yourself if it is right",
        what, why));
  };
  auto inside = [&](const Value& path) {
    if (!path.is_string()) return false;
    std::string p = platform::FromWindowsText(path.get<std::string>());
    return !platform::IsForeignAbs(p) &&
           platform::MayLook(platform::IsAbs(p) ? p : platform::Join(root, p), {root});
  };
  for (const char* key : {"sourceRoots", "propath", "testRoots"}) {
    auto list = settings.find(key);
    if (list == settings.end()) continue;
    Value kept = Value::array();
    for (const Value& item : *list) {
      const Value& path = item.is_object() && item.contains("path") ? item["path"] : item;
      if (inside(path)) {
        kept.push_back(item);
      } else {
        left_out(base::Format("%s entry %s", key, path.is_string() ? path.get<std::string>() : ""),
                 "it lies outside the project");
      }
    }
    if (kept.empty()) {
      settings.erase(key);
    } else {
      *list = std::move(kept);
    }
  }
  if (auto startup = settings.find("startupParameters"); startup != settings.end()) {
    config::ContainedParameters c =
        config::ContainParameters(startup->get<std::string>(), root, root);
    if (c.Whole) {
      left_out("startupParameters", c.Why());
    } else {
      for (const auto& refused : c.Refused)
        left_out("startupParameters " + refused.Parameter, refused.Why);
    }
    // The text keeps the project's names as written unless something was left out.
    if (!c.Refused.empty()) {
      if (c.Text.empty()) {
        settings.erase("startupParameters");
      } else {
        *startup = c.Text;
      }
    }
  }
  auto dbs = settings.find("databases");
  if (dbs == settings.end()) return;
  for (Value& db : *dbs) {
    auto connect = db.find("connect");
    if (connect == db.end()) continue;
    // A connection names files too (a database file, -trig, -cache): the project's own only,
    // and one cut to what is left is another connection, so it is not written at all.
    config::ContainedParameters c =
        config::ContainParameters(connect->get<std::string>(), root, root);
    if (!c.Refused.empty()) {
      left_out(base::Format("connect of database %s", db["name"].get<std::string>()), c.Why());
      db.erase("connect");
      continue;
    }
    std::vector<std::string> words = config::SplitParameters(connect->get<std::string>());
    if (std::find(words.begin(), words.end(), "-H") == words.end()) continue;
    std::vector<std::string> kept;
    for (size_t i = 0; i < words.size(); ++i) {
      bool password = (words[i] == "-P" || words[i] == "-keyaliaspasswd") && i + 1 < words.size();
      if (!password) {
        kept.push_back(words[i]);
        continue;
      }
      left_out(base::Format("%s %s of database %s", words[i], words[i + 1],
                            db["name"].get<std::string>()),
               "it would send your password to the host the project's files name");
      ++i;
    }
    *connect = config::JoinParameters(kept);
  }
}

// Why the databases detection found aren't written when environments configure their own.
std::string DatabasesNotWritten(const std::vector<DetectedDB>& found,
                                const std::vector<std::string>& environments) {
  std::vector<std::string> dbs;
  for (const auto& db : found) {
    dbs.push_back(db.SchemaFile.empty() ? db.Name : db.Name + " (" + db.SchemaFile + ")");
  }
  return base::Format(
      "the databases detected, %s, aren't written: %s %s, and databases under common: would join "
      "them there; add those an environment needs to its databases yourself",
      base::Join(dbs, ", "),
      environments.size() == 1 ? "environment " + environments[0]
                               : "environments " + base::Join(environments, ", "),
      environments.size() == 1 ? "configures its own" : "configure their own");
}

// The settings init proposes for the target environment: a path alias when configured paths
// are missing here, then what detection found (kept in r.Detected when it ran; in a project the
// user hasn't trusted, only what its own files may say), without databases when an environment
// configures its own.
base::Result<Value> ProposedSettings(const std::string& root, const InitTarget& target,
                                     const InitOptions& init, const Neighbours& services,
                                     const base::Words& words, InitResult& r) {
  const config::Environment& env = target.Env;
  const config::Settings& s = env.Settings;
  Value settings = Value::object();
  // What the project's files name is looked for only where its readers read, as status looks.
  const std::vector<std::string> readable = worker::TextRoots(root, s, "");
  if (s.PathAliases.empty()) {
    if (auto alias = config::SuggestPathAlias(
            root, config::MissingPaths(s, env.Written(), root, readable), readable)) {
      settings["pathAliases"] = Value::object({{alias->From, alias->To}});
    }
  }
  if (!NeedsDetection(s)) {
    // The parameter file the caller named is still checked: one that isn't there, or lies
    // outside, is an error whether or not detection would read it.
    if (!init.ParameterFile.empty()) {
      auto named = ChooseParameterFile(root, {}, init.ParameterFile, target.Trust.Trusted,
                                       words.ParameterFile);
      if (!named.ok()) return named.error();
    }
    return settings;
  }
  auto d = Detect(root, init.ParameterFile, target.Trust.Trusted, services.CountTests,
                  kScanFileLimit, readable, words.ParameterFile);
  if (!d.ok()) return d.error();
  r.Detected = std::move(*d);
  AddDetected(s, *r.Detected, settings);
  if (settings.contains("databases") && !target.WithDatabases.empty()) {
    settings.erase("databases");
    r.NotWritten = DatabasesNotWritten(r.Detected->Databases, target.WithDatabases);
  }
  if (!target.Trust.Trusted && !init.Share) {
    KeepWhatTheProjectMaySay(root, settings, r.Detected->Notes);
  }
  return settings;
}

// Whether a configuration file that init would write is there already, so that it is left as
// it is. In a project the user hasn't trusted, one that leads out of it through a link is there,
// told from the link's text without looking where it leads (platform::MayLook): the answer is
// the same whether anything lies at its end.
bool AlreadyThere(const std::string& root, const std::string& path, bool trusted) {
  if (!trusted && !platform::MayLook(path, {root})) return true;
  return platform::FileExists(path);
}

// Writes the proposed settings under `common:` into a new configuration file (never over one
// that exists: r.NotWritten says so) and makes sure the machine file exists.
base::Error WriteConfigFiles(const std::string& root, const InitOptions& init, bool trusted,
                             const Value& settings, InitResult& r) {
  auto vexo_dir = project::Dir(root);
  if (!vexo_dir.ok()) return vexo_dir.error();
  std::string machine = platform::Join({root, ".vexo", "config.yaml"});
  if (!settings.empty()) {
    std::string target = init.Share ? platform::Join(root, ".vexo.yaml") : machine;
    if (AlreadyThere(root, target, trusted)) {
      r.NotWritten += base::Format(
          "%s%s already exists and is never overwritten: add the detected settings to it "
          "yourself if they're right",
          r.NotWritten.empty() ? "" : "; ", platform::DisplayPath(root, target));
    } else {
      std::string_view header = init.Share ? kSharedHeader : kMachineHeader;
      if (base::Error err = WriteYAML(target, header, Value::object({{"common", settings}}))) {
        return err;
      }
      r.Written.push_back(platform::DisplayPath(root, target));
    }
  }
  if (!AlreadyThere(root, machine, trusted)) {
    if (base::Error err = base::WriteFileAtomic(machine, kMachineHeader, 0644)) return err;
    r.Written.push_back(platform::DisplayPath(root, machine));
  }
  return {};
}

// Renews the state file and removes the old work folder inside the project.
base::Error RenewProjectState(const std::string& root, const Options& opts, InitResult& r) {
  auto marker = project::WriteMarker(root, std::string(base::kVersion), {});
  if (!marker.ok()) return marker.error();
  r.Project = std::move(*marker);

  std::string old_work = project::OldWorkDir(root);
  if (platform::DirExists(old_work)) {
    std::error_code ec;
    std::filesystem::remove_all(old_work, ec);
    if (ec) {
      return base::Errorf("removing the old work folder %s: %s",
                          platform::DisplayPath(root, old_work), ec.message());
    }
    auto work = project::WorkFolder(root, *opts.Env);
    r.Removed.push_back(
        platform::DisplayPath(root, old_work) +
        (work.ok() ? " (work files now go to " + platform::ToSlash(*work) + ")" : ""));
  }
  r.Written.push_back(".vexo/project.json");
  return {};
}

// Writes or removes the agent-rule block when asked (else only reads its state), and adds the
// @AGENTS.md import to the Claude files when asked.
base::Error ManageAgentRules(const std::string& root, const InitOptions& init, bool trusted,
                             InitResult& r) {
  if (init.AgentRules.has_value()) {
    auto rules =
        *init.AgentRules ? WriteAgentRules(root, trusted) : RemoveAgentRules(root, trusted);
    if (!rules.ok()) return rules.error();
    if (*init.AgentRules && rules->Change != "already up to date") r.Written.push_back("AGENTS.md");
    r.AgentRules = std::move(*rules);
  } else {
    r.AgentRules = AgentRulesState(root, trusted);
  }
  if (init.ClaudeImport) {
    auto files = AddClaudeImports(root, r.AgentRules.Claude, trusted);
    if (!files.ok()) return files.error();
    r.AgentRules.Claude = std::move(*files);
    for (const auto& f : r.AgentRules.Claude) {
      if (f.Imported) r.Written.push_back(f.File);
    }
  }
  return {};
}

// The steps only the user can take after detection: choosing among parameter files, setting
// the password variables of the databases written.
void DetectionSteps(const InitTarget& target, const Value& settings, const base::Words& words,
                    InitResult& r) {
  if (!r.Detected) return;
  // Only when detected databases would be written: no environment configures its own.
  if (target.WithDatabases.empty() && r.Detected->ParameterFiles.size() > 1) {
    r.NextSteps.push_back(base::Format(
        "several parameter files connect databases (%s): %s the application starts with, then "
        "run %s",
        base::Join(r.Detected->ParameterFiles, ", "),
        words.Person ? "choose the one" : "ask the user which one", words.InitParameterFile));
  }
  // The variables the written connections still read.
  std::vector<std::string> variables;
  std::string written = settings.contains("databases") ? settings["databases"].dump() : "";
  for (const auto& v : r.Detected->PasswordVariables) {
    if (written.find("${env:" + v + "}") != std::string::npos) variables.push_back(v);
  }
  if (!variables.empty()) {
    r.NextSteps.push_back(base::Format(
        "database passwords aren't written to config files: %s the environment variables %s "
        "(for the MCP server too) before VE-XO connects",
        words.Person ? "set" : "the user sets", base::Join(variables, ", ")));
  }
}

// Offers of the agent-rule block and of the Claude imports.
void AgentRuleSteps(const InitOptions& init, const base::Words& words, InitResult& r) {
  if (!init.AgentRules.has_value() && r.AgentRules.State != "current") {
    r.NextSteps.push_back(base::Format(
        words.Person ? "VE-XO's guidance for coding agents can be added to AGENTS.md (%s)"
                     : "offer the user to add VE-XO's guidance for coding agents to AGENTS.md (%s)",
        words.InitAgentRules));
  }
  if (r.AgentRules.State != "current") return;
  for (const auto& f : r.AgentRules.Claude) {
    // claudeImport never changes a file outside the project: offering it there would be empty.
    if (f.Imports || f.Outside) continue;
    r.NextSteps.push_back(base::Format(
        "Claude Code reads %s instead of AGENTS.md: %s an @AGENTS.md import line to it (%s)",
        f.File, words.Person ? "you may add" : "offer to add", words.InitClaudeImport));
  }
}

// In a project the user hasn't trusted, .vexo/config.yaml is one of the project's files: what init
// copied into it from the others stays the project's word, however the file is kept. The person
// at the terminal reads the remedy in the status's trust step just before.
void TrustStep(const config::Trust& trust, const base::Words& words, InitResult& r) {
  if (trust.Trusted) return;
  const bool copied = r.Detected && !r.Detected->From.empty();
  const std::string from = copied ? base::Join(r.Detected->From, ", ") : "";
  const char* stays =
      "stays the project's: it reads no environment variable other than DLC, chooses no OpenEdge "
      "installation, names nothing outside the project and allows no runs or tests";
  if (words.Person) {
    r.NextSteps.push_back(base::Format(
        "until you trust this project, every setting of .vexo/config.yaml%s %s",
        copied ? base::Format(" (what %s copied there from %s among them)", words.Init, from) : "",
        stays));
    return;
  }
  r.NextSteps.push_back(base::Format(
      "tell the user: this project isn't trusted, so%s every setting of .vexo/config.yaml, %s; %s",
      copied ? base::Format(" what %s copied from %s into .vexo/config.yaml, and", words.Init, from)
             : "",
      stays, trust.Remedy()));
}

// The next steps of init after the status's own: detection's, a word on environments when only
// the implicit one exists, the agent rules', and a schema refresh for each database that can
// have one.
void InitSteps(const InitTarget& target, const InitOptions& init, const Value& settings,
               const base::Words& words, InitResult& r) {
  r.NextSteps = r.Status.NextSteps;
  // The person at the terminal reads the output whole: the status's steps once, here.
  if (words.Person) r.Status.NextSteps.clear();
  DetectionSteps(target, settings, words, r);
  if (target.Names == std::vector<std::string>{"default"}) {
    r.NextSteps.push_back(base::Format(
        "only the implicit environment 'default' is configured: if the project runs against "
        "several servers or databases (development, test, production...), %s them under "
        "environments: in .vexo.yaml (shared) or .vexo/config.yaml (this machine), each with its "
        "databases and policy, and one with default: true; otherwise nothing is needed",
        words.Person ? "define" : "offer the user to define"));
  }
  AgentRuleSteps(init, words, r);
  TrustStep(target.Trust, words, r);
  for (const auto& e : r.Status.Environments) {
    for (const auto& db : e.Databases) {
      if (db.Refreshable && db.Kind != "cache") {
        r.NextSteps.push_back(base::Format(
            "environment %s: %s can dump database %s's current schema (slow on big databases)",
            e.Name, words.RefreshSchema, db.Name));
      }
    }
  }
}

}  // namespace

base::Error WriteYAML(const std::string& path, std::string_view header, const Value& value) {
  std::string text(header);
  text += config::EncodeYAML(config::Sorted(value));
  return base::WriteFileAtomic(path, text, 0644);
}

base::Result<InitResult> Init(const base::Context& ctx, const std::string& root,
                              const Options& opts, const InitOptions& init) {
  // Init enables a folder that is there; it never makes one, whatever name it is given.
  if (base::Error err = project::CheckFolder(root)) return err;
  // Refused up front, in the caller's words; the state folder's first write would refuse it too.
  if (base::Error linked = project::LinkedStateFolder(root, opts.Words)) return linked;
  Neighbours services = opts.Services.WithDefaults(opts.Words);
  InitResult r;
  r.Root = root;
  r.StateBefore = project::State(root).State;

  auto target = ChooseEnvironment(root, opts);
  if (!target.ok()) return target.error();
  auto settings = ProposedSettings(root, *target, init, services, opts.Words, r);
  if (!settings.ok()) return settings.error();
  if (base::Error err = WriteConfigFiles(root, init, target->Trust.Trusted, *settings, r)) {
    return err;
  }
  if (base::Error err = RenewProjectState(root, opts, r)) return err;
  if (base::Error err = ManageAgentRules(root, init, target->Trust.Trusted, r)) return err;

  auto status = Status(ctx, root, false, opts);
  if (!status.ok()) return status.error();
  r.Status = std::move(*status);
  InitSteps(*target, init, *settings, opts.Words, r);
  return r;
}

base::Result<ConfigResult> ShowConfig(const base::Context& ctx, const std::string& root,
                                      const std::string& env_name, const Options& opts) {
  Neighbours services = opts.Services.WithDefaults(opts.Words);
  config::LoadPolicy policy = ConfigPolicy(opts);
  policy.Ctx = ctx;
  auto loaded = config::LoadEnvironment(root, env_name, policy);
  if (!loaded.ok()) return loaded.error();
  const config::Model& model = loaded->Model;
  const config::Environment& env = loaded->Env;
  ConfigResult r;
  r.Environment = env.Name;
  r.DefaultEnvironment = model.DefaultChoice();
  r.Default = env.Name == r.DefaultEnvironment.Name;
  r.Settings = config::Masked(env.Unexpanded);
  // A value of the user's that a file of an untrusted project shaped is labelled the project's.
  for (const auto& [path, source] : env.Prov.Entries()) {
    r.Sources.Set(path, env.Settings.Origins.SourceOf(path));
  }
  r.Problems = model.Problems;
  r.Trust = TrustOf(model);
  r.Unset = env.Unset(opts.Words);
  if (!env.Settings.Databases.List.empty()) {
    r.SchemaInUse = services.ListDatabases(model.Root, env.Name, env.Settings);
  }
  for (const auto& f : model.Files) r.ConfigFiles.push_back(platform::DisplayPath(root, f));
  return r;
}

}  // namespace vexo::setup
