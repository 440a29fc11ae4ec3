#include "internal/setup/status.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "internal/base/format.h"
#include "internal/base/json_list.h"
#include "internal/base/strings.h"
#include "internal/base/threads.h"
#include "internal/base/version.h"
#include "internal/platform/env.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/project/marker.h"
#include "internal/project/workdir.h"
#include "internal/setup/paths.h"
#include "internal/worker/remote_session.h"

namespace vexo::setup {
namespace {

bool SSHSet(const config::SSH& ssh) {
  return !ssh.Host.empty() || ssh.Port != 0 || !ssh.User.empty() || !ssh.KeyFile.empty() ||
         !ssh.KnownHosts.empty();
}

// The next steps of one environment, in their fixed order.
void EnvironmentSteps(const EnvironmentStatus& e, bool enabled, bool trusted,
                      const base::Words& words, std::vector<std::string>& steps) {
  if (!e.Missing.empty()) {
    steps.push_back(base::Format("environment %s needs: %s", e.Name, base::Join(e.Missing, "; ")));
  }
  for (const auto& w : e.Warnings) steps.push_back(base::Format("environment %s: %s", e.Name, w));
  for (const auto& db : e.Databases) {
    if (!db.Problem.empty()) {
      steps.push_back(base::Format("environment %s, database %s: %s", e.Name, db.Name, db.Problem));
    }
  }
  if (!e.MissingPaths.empty()) {
    size_t n = e.MissingPaths.size();
    std::string text = base::Format(
        "environment %s: %s named by the configuration %s exist on this machine%s (see "
        "missingPaths): the tools won't find the code there",
        e.Name, n == 1 ? std::string("1 folder or file") : base::Format("%d folders and files", n),
        n == 1 ? "doesn't" : "don't",
        // Not looked at: whether something lies there is no business of the project's files.
        trusted  ? ""
        : n == 1 ? " or lies outside the project, which isn't trusted"
                 : " or lie outside the project, which isn't trusted");
    if (e.PathAlias) {
      text += base::Format(
          ". %d of them are in this project under another root: pathAliases: { "
          "%q: %q } maps it; %s",
          e.PathAlias->Resolves, e.PathAlias->From, e.PathAlias->To,
          enabled
              ? std::string("add it to .vexo/config.yaml (this machine only)")
              : base::Format("%s writes it to .vexo/config.yaml (this machine only)", words.Init));
    }
    steps.push_back(std::move(text));
  }
}

// The next step of a project the user hasn't trusted: no OpenEdge session starts for it (and,
// when `restricted`, some settings of its files aren't used), and the one line of the user's file
// that trusts it: told to the agent, which only the user may act on, or to the person at the
// terminal.
std::string TrustStep(const config::Model& model, bool restricted, const base::Words& words) {
  std::string root = platform::ToSlash(model.Root);
  std::string quoted;
  for (char c : root) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  std::string whose = words.Person ? "your" : "their";
  std::string file =
      whose + " user configuration file" +
      (model.Trust.UserFile.empty() ? "" : " " + platform::ToSlash(model.Trust.UserFile));
  std::string what = base::Format(
      "so VE-XO starts no OpenEdge session for it (no compile, run, test, query or health "
      "check)%s",
      restricted ? " and some settings of its files aren't used (see the warnings in problems)"
                 : "");
  if (words.Person) {
    return base::Format(
        "this project isn't trusted, %s: if you trust its files, add the line trustedProjects: "
        "['%s'] to %s (or add the folder to that list, when the file has one already)",
        what, quoted, file);
  }
  return base::Format(
      "the user hasn't trusted this project, %s: tell the user; only they can trust it, with the "
      "line trustedProjects: ['%s'] in %s (or the folder added to that list, when the file has "
      "one already). Don't edit that file yourself",
      what, quoted, file);
}

// The status of a resolved environment, and in `session` (when given) the session made for it.
// What it shows of a setting is the setting as written (path aliases applied): an expanded
// ${env:NAME} would hand the variable's value to the client.
EnvironmentStatus StatusOfResolved(const config::Model& model, const config::Environment& resolved,
                                   const Options& opts,
                                   std::shared_ptr<worker::Session>* session_out) {
  Neighbours services = opts.Services.WithDefaults(opts.Words);
  const config::Environment* env = &resolved;
  const std::string& name = env->Name;
  EnvironmentStatus e;
  e.Name = name;
  for (const config::Restriction& r : env->Restrictions) e.Restrictions.push_back(r.Line);
  const config::Settings& s = env->Settings;
  const config::Settings written = env->Written();
  const std::string runtime = s.Runtime.empty() ? "local" : s.Runtime;
  e.Description = written.Description;
  e.Runtime = written.Runtime.empty() ? "local" : written.Runtime;
  e.OEVersion = written.OEVersion;
  e.Policy = s.Policy;
  e.TestRoots = written.TestRoots;
  e.RunnableRoots = written.RunnableRoots;
  for (const auto& sr : written.SourceRoots) e.SourceRoots.push_back(sr.Path);

  if (s.SourceRoots.empty() && s.Propath.empty()) {
    e.Missing.push_back(base::Format(
        "sourceRoots (or propath): where the ABL source is; %s detects them", opts.Words.Init));
  }
  // An untrusted project is offered no step toward what its sessions would do: the trust step
  // comes first.
  const bool untrusted = s.Origins.Untrusted();
  if (!untrusted && s.Policy.Run && s.RunnableRoots.empty()) {
    e.Missing.push_back(base::Format(
        "runnableRoots: policy.run allows %s, but no folder is runnable; list the folders whose "
        ".p files it may run, e.g. runnableRoots: [scratch]",
        opts.Words.Run));
  }
  if (runtime != "ssh" && SSHSet(s.SSH)) {
    e.Warnings.push_back(
        "ssh settings are ignored: the environment's runtime is " + e.Runtime +
        " (OpenEdge runs on this machine and connects remote databases directly with -H/-S); "
        "remove them, or set runtime: ssh to run OpenEdge itself on that host");
  }
  if (!untrusted && s.Policy.Query) {
    for (const auto& db : written.Databases.List) {
      if (db.Connect.empty()) {
        e.Warnings.push_back(
            base::Format("database %s has no connect setting: %s and %s can't reach it; %s",
                         db.Name, opts.Words.Query, opts.Words.RefreshSchema,
                         opts.Words.Person ? "add its -db/-H/-S parameters as its connect setting"
                                           : "ask the user for its -db/-H/-S parameters"));
      }
    }
  }
  if (auto dups = Duplicates(written.Propath); !dups.empty()) {
    e.Warnings.push_back(base::Format(
        "PROPATH lists %s more than once (%s): only the first counts; remove the others where the "
        "PROPATH is defined (see %s sources.propath)",
        dups.size() == 1 ? std::string("1 entry") : base::Format("%d entries", dups.size()),
        base::Join(dups, ", "), opts.Words.ShowConfig));
  }
  // In a project the user hasn't trusted, a path outside what its readers read is not looked
  // at (it counts as missing): its files could otherwise ask whether any file of the machine
  // exists.
  const std::vector<std::string> readable = worker::TextRoots(model.Root, s, "");
  e.MissingPaths = config::MissingPaths(s, written, model.Root, readable);
  if (!e.MissingPaths.empty()) {
    e.PathAlias = config::SuggestPathAlias(model.Root, e.MissingPaths, readable);
  }
  if (s.Databases.Auto)
    e.Missing.push_back("databases: auto isn't supported yet: list the databases");
  e.Databases = services.ListDatabases(model.Root, name, s);
  if (e.Databases.size() == written.Databases.List.size()) {
    for (size_t i = 0; i < e.Databases.size(); ++i) {
      e.Databases[i].Name = written.Databases.List[i].Name;
      e.Databases[i].Aliases = written.Databases.List[i].Aliases;
    }
  }

  if (runtime == "ssh") {
    e.Host = SSHAddress(written.SSH);
    // No host is reached for a project the user hasn't trusted.
    if (base::Error refused = worker::ClientRefusal(model.Root, s)) {
      // The person at the terminal reads the trust step's remedy in the same report.
      std::string quiet = s.Origins.NoOpenEdge(false);
      e.OpenEdgeError = opts.Words.Person && !quiet.empty() ? quiet : refused.message();
      return e;
    }
    if (s.SSH.Host.empty()) e.Missing.push_back("ssh.host");
    if (s.DLC.empty()) e.Missing.push_back("dlc (the OpenEdge installation on the SSH host)");
    if (!e.Missing.empty()) return e;
  }
  // No OpenEdge session starts for a project the user hasn't trusted, whatever its dlc: the
  // report's next steps say how to trust it instead.
  const char* no_installation =
      "an OpenEdge installation: set dlc for the environment, or install OpenEdge";
  auto session = worker::NewSession(model.Root, *env, opts.ForcedDLC, opts.Places);
  if (!session.ok()) {
    e.OpenEdgeError = session.error().message();
    if (runtime == "local" && !untrusted) e.Missing.push_back(no_installation);
    return e;
  }
  (*session)->Words = opts.Words;
  // An untrusted project's session is made without one (its check says it starts no client).
  if (!(*session)->Installation.DLC.empty()) {
    e.OpenEdge = (*session)->Installation;
  } else if (!untrusted) {
    e.Missing.push_back(no_installation);
  }
  if (session_out != nullptr) *session_out = std::move(*session);
  return e;
}

// The check given to an environment that the report's checks did not reach in their time.
worker::HealthCheck NotReached(base::Clock::duration limit) {
  worker::HealthCheck h;
  worker::CheckStep step;
  step.Step = "start";
  step.Detail = base::Format(
      "not checked: the report's health checks, %d at a time, ran out of their time limit of %s "
      "before they reached this environment",
      kChecksSideBySide, limit);
  h.Steps.push_back(std::move(step));
  return h;
}

// The health checks of the reported environments whose sessions were made (`sessions`, one per
// environment, null where none was), a few side by side, since each may start OpenEdge and
// wait for it, and all within the report's time limit; those not begun by then get NotReached.
// Errors: the context's own.
base::Error CheckEnvironments(const base::Context& ctx,
                              const std::vector<std::shared_ptr<worker::Session>>& sessions,
                              std::vector<EnvironmentStatus>& reports, const Options& opts) {
  Neighbours services = opts.Services.WithDefaults(opts.Words);
  std::vector<size_t> todo;
  for (size_t i = 0; i < sessions.size(); ++i) {
    if (sessions[i]) todo.push_back(i);
  }
  auto timed = base::WithTimeout(ctx, opts.ChecksLimit);
  const base::Context& limited = timed.first;
  std::atomic<size_t> next = 0;
  {
    base::Threads threads;
    size_t side_by_side = std::min<size_t>(kChecksSideBySide, todo.size());
    for (size_t t = 0; t < side_by_side; ++t) {
      threads.Go([&] {
        // The caller's context is asked too: it is done as soon as it is cancelled, while the
        // end may still be on its way to `limited`.
        for (size_t n = next++; n < todo.size() && !ctx.Done() && !limited.Done(); n = next++) {
          worker::Session& s = *sessions[todo[n]];
          s.Workers = opts.Workers;
          reports[todo[n]].Check = services.Check(limited, s);
          // The refusal of an untrusted project's check: for the person at the terminal, the
          // report's trust step says the remedy.
          for (worker::CheckStep& step : reports[todo[n]].Check->Steps) {
            if (opts.Words.Person && step.Detail == s.Settings.Origins.NoOpenEdge()) {
              step.Detail = s.Settings.Origins.NoOpenEdge(false);
            }
          }
        }
      });
    }
  }
  timed.second();
  if (ctx.Done()) return ctx.Err();
  for (size_t i : todo) {
    if (!reports[i].Check) reports[i].Check = NotReached(opts.ChecksLimit);
  }
  return {};
}

}  // namespace

std::vector<std::string> Duplicates(const std::vector<std::string>& propath) {
  std::unordered_map<std::string, size_t> seen;
  std::vector<std::string> out;
  for (const auto& entry : propath) {
    if (++seen[platform::PathKey(platform::FromWindowsText(entry))] == 2) out.push_back(entry);
  }
  return out;
}

EnvironmentStatus StatusOfEnvironment(const config::Model& model, const std::string& name,
                                      const Options& opts,
                                      std::shared_ptr<worker::Session>* session) {
  EnvironmentStatus e;
  e.Name = name;
  auto env = model.Resolve(name);
  if (!env.ok()) {
    e.Problem = env.error().message();
    return e;
  }
  return StatusOfResolved(model, *env, opts, session);
}

std::string StatusJson(StatusResult r, int indent) {
  std::vector<EnvironmentStatus> environments = std::move(r.Environments);
  r.Environments.clear();
  return base::json::DumpWithList(
      base::json::Encode(r), "environments", environments.size(),
      [&environments](size_t i) {
        base::json::Value v = base::json::Encode(environments[i]);
        environments[i] = {};
        return v;
      },
      indent);
}

ProjectTrust TrustOf(const config::Model& model) {
  return {model.Trust.Trusted, model.Trust.Summary()};
}

config::LoadPolicy ConfigPolicy(const Options& opts) {
  config::LoadPolicy policy;
  policy.Config = opts.Config;
  policy.Env = opts.Env;
  return policy;
}

base::Result<StatusResult> Status(const base::Context& ctx, const std::string& root, bool check,
                                  const Options& opts) {
  project::ProjectState st = project::State(root);
  config::LoadPolicy policy = ConfigPolicy(opts);
  policy.Ctx = ctx;
  auto loaded = config::LoadModel(root, policy);
  if (!loaded.ok()) return loaded.error();
  const config::Model& model = *loaded;

  update::Deps deps;
  deps.Env = opts.Env;
  StatusResult r;
  r.Root = root;
  r.Name = model.Name();
  r.State = st.State;
  r.Version = std::string(base::kVersion);
  r.Marker = st.Marker;
  r.Update = update::Available(deps);
  r.Problems = model.Problems;
  // The person at the terminal gets the remedy once, in the trust step.
  r.Trust = {model.Trust.Trusted, model.Trust.Summary(!opts.Words.Person)};
  if (auto work = project::WorkFolder(root, *opts.Env); work.ok()) {
    r.WorkFolder = platform::ToSlash(*work);
  } else {
    r.Problems.push_back("warning: " + work.error().message());
  }
  r.AgentRules = AgentRulesState(root, model.Trust.Trusted);

  if (r.Update) {
    r.NextSteps.push_back(
        opts.Words.Person
            ? base::Format("VE-XO %s is out (this is %s): install it by running vexo upgrade, then "
                           "restart your MCP clients",
                           r.Update->Latest, r.Update->Current)
            : base::Format(
                  "VE-XO %s is out (this is %s): tell the user once; they install it by running "
                  "vexo upgrade in a terminal, then restarting their MCP clients. Don't run it "
                  "yourself",
                  r.Update->Latest, r.Update->Current));
  }
  if (platform::DirExists(project::OldWorkDir(root))) {
    r.NextSteps.push_back(base::Format(
        "VE-XO's work files moved out of the project, to workFolder: run %s to remove the old "
        ".vexo/work folder",
        opts.Words.Init));
  }
  // A linked .vexo says its own remedy, which comes before init.
  const base::Error linked = project::LinkedStateFolder(root, opts.Words);
  if (linked) {
    r.Problems.push_back("error: " + linked.message());
  } else if (st.Err) {
    r.Problems.push_back(
        base::Format("error: %s: run %s to repair it", st.Err.message(), opts.Words.Init));
  }
  for (const auto& f : model.Files) r.ConfigFiles.push_back(platform::DisplayPath(root, f));
  if (!model.OpenEdgeProjectPath.empty()) {
    r.OpenEdgeProject = platform::DisplayPath(root, model.OpenEdgeProjectPath);
  }
  r.DefaultEnvironment = model.DefaultChoice();
  std::vector<std::shared_ptr<worker::Session>> sessions;  // one per environment, for checks
  // The environments' restrictions join the problems, each once.
  bool restricted = model.Restricted;
  std::unordered_set<std::string> said(r.Problems.begin(), r.Problems.end());
  // Past its budget no environment is resolved: the problem line says why once, where a record
  // for each environment would say it again, as many times as the files name environments.
  std::vector<std::string> names;
  if (!model.OverBudget()) names = model.EnvironmentNames();
  for (const auto& name : names) {
    if (ctx.Done()) return ctx.Err();
    std::shared_ptr<worker::Session> session;
    EnvironmentStatus e = StatusOfEnvironment(model, name, opts, check ? &session : nullptr);
    e.Default = name == r.DefaultEnvironment.Name;
    restricted = restricted || !e.Restrictions.empty();
    for (auto& line : e.Restrictions) {
      if (said.insert(line).second) r.Problems.push_back(std::move(line));
    }
    e.Restrictions.clear();
    r.Environments.push_back(std::move(e));
    sessions.push_back(std::move(session));
  }
  if (check) {
    if (base::Error err = CheckEnvironments(ctx, sessions, r.Environments, opts)) return err;
  }

  if (r.State != project::kStateEnabled && !linked) {
    r.NextSteps.push_back(base::Format("VE-XO isn't enabled in this project: %s %s (%s until then)",
                                       opts.Words.Person ? "run" : "offer the user to run",
                                       opts.Words.Init, opts.Words.BeforeInit));
  }
  if (r.DefaultEnvironment.Name.empty()) {
    r.NextSteps.push_back(base::Format(
        "no environment is the default, so %s: %s to use by default, then set "
        "defaultEnvironment: <name> at the top level of .vexo/config.yaml (this machine) or "
        ".vexo.yaml (the team), or default: true on one environment",
        opts.Words.PassEnv, opts.Words.Person ? "choose the one" : "ask the user which one"));
  }
  for (const auto& line : r.Problems) {
    if (line.rfind("error: ", 0) == 0)
      r.NextSteps.push_back("fix the configuration: " + line.substr(7));
  }
  if (!model.Trust.Trusted) r.NextSteps.push_back(TrustStep(model, restricted, opts.Words));
  bool enabled = r.State == project::kStateEnabled;
  for (const auto& e : r.Environments) {
    EnvironmentSteps(e, enabled, model.Trust.Trusted, opts.Words, r.NextSteps);
  }
  if (enabled && r.AgentRules.State == "outdated") {
    r.NextSteps.push_back(
        base::Format("the VE-XO block in AGENTS.md is outdated: run %s to update it",
                     opts.Words.InitAgentRules));
  }
  if (r.Marker && r.Marker->VexoVersion != base::kVersion) {
    r.NextSteps.push_back(
        base::Format("the project was set up by VE-XO %s: run %s to bring it up to date",
                     r.Marker->VexoVersion, opts.Words.Init));
  }
  return r;
}

}  // namespace vexo::setup
