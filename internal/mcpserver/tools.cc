/*
 * Builds the MCP server for the tools and keeps the per-call state that surrounds each tool. For
 * every tools/call, DefaultProject runs before the call: it attaches an empty CallRestrictions to
 * the call's context and fills in a missing project argument from the client's workspace roots.
 * WorkspaceRoots starts those roots' fetch once the client is initialized or its roots change.
 * Environment and Session record the restrictions the call's settings carry, and the answerer
 * appends them to the result or to its error.
 */
#include "internal/mcpserver/tools.h"

#include <algorithm>
#include <thread>

#include "internal/base/format.h"
#include "internal/base/version.h"
#include "internal/config/load_environment.h"
#include "internal/mcpserver/instructions.h"
#include "internal/mcpserver/roots.h"
#include "internal/project/root.h"
#include "internal/setup/enabled.h"

namespace vexo::mcpserver {

// Each area of tools registers its own, in its own file.
void AddLifecycleTools(Server& server, Tools& tools);
void AddCodeTools(Server& server, Tools& tools);
void AddDatabaseTools(Server& server, Tools& tools);
void AddNavigationTools(Server& server, Tools& tools);
void AddLintTools(Server& server, Tools& tools);
void AddReferenceTools(Server& server, Tools& tools);
void AddClassTools(Server& server, Tools& tools);
void AddGenerateTool(Server& server, Tools& tools);

// The text names the folder and tells the user how to pick another, as the call had no project
// argument and no workspace root.
std::string FallbackSource(const std::string& root, bool given) {
  return std::string(given ? "fallback: the folder the VE-XO server was given with --project "
                           : "fallback: the folder the VE-XO server was started in ") +
         root +
         ", as the call has no project argument and the client gave no workspace roots. If it "
         "isn't the project you work on, pass 'project' with its root folder (C:/path/to/project "
         "or /mnt/c/path/to/project)";
}

// Restrictions are recorded only for settings the call reads, each line once. The remedy is
// recorded once per distinct text, however many environments add it.
void CallRestrictions::Add(const config::Environment& env, const Reads& reads) {
  std::lock_guard lock(mu_);
  for (const config::Restriction& r : env.Restrictions) {
    // The setting's key: "sourceRoots" of "sourceRoots[src].path".
    std::string_view key = std::string_view(r.Setting).substr(0, r.Setting.find_first_of(".["));
    if (std::find(reads.begin(), reads.end(), key) == reads.end()) continue;
    if (std::find(lines_.begin(), lines_.end(), r.Line) == lines_.end()) lines_.push_back(r.Line);
    const config::Origins& origins = env.Settings.Origins;
    if (std::none_of(remedies_.begin(), remedies_.end(),
                     [&](const auto& known) { return known.second == origins.Remedy(); })) {
      remedies_.emplace_back(origins.RemedyLine(), origins.Remedy());
    }
  }
}

// Copies both lists under the lock, then edits the answer without holding it. A call whose
// settings had no restriction is left as it is.
void CallRestrictions::Attach(base::Result<Value>& out) const {
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, std::string>> remedies;
  {
    std::lock_guard lock(mu_);
    lines = lines_;
    remedies = remedies_;
  }
  if (lines.empty()) return;
  if (!out.ok()) {
    std::string message = out.error().message();
    for (const std::string& line : lines) {
      // The error may say it already, as the failure of a session without its installation does.
      constexpr std::string_view kWarning = "warning: ";
      std::string_view said = line;
      // Matching without the "warning: " prefix: for "warning: dlc X ... lies outside the
      // project", an error that already holds "dlc X ... lies outside the project" gets nothing
      // more.
      if (said.starts_with(kWarning)) said.remove_prefix(kWarning.size());
      if (message.find(said) == std::string::npos) message += "\n" + line;
    }
    // The remedy once, unless the error names it (as a refusal of an untrusted project does).
    for (const auto& [line, remedy] : remedies) {
      if (message.find(remedy) == std::string::npos) message += "\n" + line;
    }
    out = base::Error::New(message);
    return;
  }
  // On success the remedies follow the restriction lines in one list. An answer that isn't a JSON
  // object gets neither.
  for (auto& remedy : remedies) lines.push_back(std::move(remedy.first));
  if (out->is_object()) (*out)["restrictions"] = lines;
}

base::Result<std::string> Tools::Root(const std::string& project) const {
  return project::ExistingRoot(project.empty() ? opts_.Root : project);
}

// The tools refuse a configuration with error lines; its warnings travel with the model.
static config::LoadPolicy ToolPolicy(const base::Context& ctx, const config::Options& opts) {
  // RefuseErrors makes any error line of the configuration fail the load, so a tool never runs on
  // a configuration with errors.
  config::LoadPolicy policy;
  policy.Config = opts;
  policy.RefuseErrors = true;
  policy.Ctx = ctx;
  return policy;
}

base::Result<config::Model> Tools::Model(const base::Context& ctx,
                                         const std::string& project) const {
  auto root = Root(project);
  if (!root.ok()) return root.error();
  // An existing root that isn't enabled is refused before any configuration file is read.
  if (base::Error err = setup::CheckEnabled(*root)) return err;
  return config::LoadModel(*root, ToolPolicy(ctx, opts_.ConfigOptions));
}

base::Result<std::pair<config::Model, config::Environment>> Tools::Environment(
    const base::Context& ctx, const std::string& project, const std::string& env,
    const Reads& reads) const {
  // Each key must name a setting, since Add matches restrictions against these keys. A key that is
  // no setting would silently keep its restrictions out of every answer.
  for (std::string_view key : reads) {
    if (!config::IsSettingKey(key)) return base::Errorf("internal error: %q is not a setting", key);
  }
  auto root = Root(project);
  if (!root.ok()) return root.error();
  if (base::Error err = setup::CheckEnabled(*root)) return err;
  auto loaded = config::LoadEnvironment(*root, env, ToolPolicy(ctx, opts_.ConfigOptions));
  if (!loaded.ok()) return loaded.error();
  // Only calls that DefaultProject prepared carry a CallRestrictions; other callers load the
  // environment without recording anything.
  if (auto restrictions = ctx.Value<CallRestrictions>()) restrictions->Add(loaded->Env, reads);
  return std::make_pair(std::move(loaded->Model), std::move(loaded->Env));
}

base::Result<std::shared_ptr<worker::Session>> Tools::Session(const base::Context& ctx,
                                                              const std::string& project,
                                                              const std::string& env,
                                                              const Reads& reads) const {
  auto me = Environment(ctx, project, env, reads);
  if (!me.ok()) return me.error();
  // ForcedDLC is the installation the server was told to use. The shared worker pool is set on
  // every session, so one limit on clients holds for the whole server.
  auto s = worker::NewSession(me->first.Root, me->second, opts_.ForcedDLC);
  if (!s.ok()) return s.error();
  (*s)->Workers = opts_.Workers;
  return s;
}

void Tools::WorkspaceRoots(ClientSession& session) {
  Value params = session.InitializeParams();
  if (!params.is_object()) return;
  auto asked = params.find("protocolVersion");
  std::string version =
      asked != params.end() && asked->is_string() ? asked->get<std::string>() : "";
  // The versions are dates written as text, so comparing them as strings orders them by date. A
  // missing version gives "", which comes before every date, so such a client is still asked for
  // its roots.
  if (!(version < "2026-07-28")) return;
  // Only a client that declared the roots capability can answer roots/list.
  if (!params.contains("capabilities") || !params["capabilities"].is_object() ||
      !params["capabilities"].contains("roots")) {
    return;
  }
  // Replaces any earlier list for this session, so a call made after a roots change waits for the
  // new fetch.
  auto list = std::make_shared<RootList>();
  auto [done, finish] = base::WithCancel(base::Context::Background());
  list->Done = done;
  {
    std::lock_guard lock(mu_);
    workspaces_[&session] = list;
  }
  // finish() runs even when the fetch fails or times out after two seconds, so a waiting call
  // isn't blocked forever.
  fetches_.Go([list, finish = finish, &session] {
    auto roots = session.ListRoots(base::Context::Background(), std::chrono::seconds(2));
    if (roots.ok() && roots->is_object() && roots->contains("roots") &&
        (*roots)["roots"].is_array()) {
      for (const auto& r : (*roots)["roots"]) {
        if (!r.is_object() || !r.contains("uri") || !r["uri"].is_string()) continue;
        std::string uri = r["uri"].get<std::string>();
        std::string path = RootPath(uri);
        // A URI that RootPath turns into no path is left out of both lists, which keeps Paths and
        // Uris index for index.
        if (path.empty()) continue;
        list->Paths.push_back(path);
        list->Uris.push_back(uri);
      }
    }
    finish();
  });
}

std::pair<std::string, std::string> Tools::Workspace(const base::Context& ctx,
                                                     ClientSession* session) {
  std::shared_ptr<RootList> list;
  {
    std::lock_guard lock(mu_);
    if (auto it = workspaces_.find(session); it != workspaces_.end()) list = it->second;
  }
  // Sessions that never fetched roots, and calls without a session, get no workspace.
  if (!session || !list) return {};
  // Wait for the fetch, or the end of the call.
  base::Subscription wake;
  // Polls every 20 ms, so a call that is cancelled while waiting returns at once with no
  // workspace.
  while (!list->Done.Done()) {
    if (ctx.Done()) return {};
    list->Done.WaitFor(std::chrono::milliseconds(20));
  }
  // The first root inside a project wins and answers with that project's root. If no root is
  // inside a project, the first root is returned as it is.
  for (size_t i = 0; i < list->Paths.size(); ++i) {
    project::FindResult found = project::Find(list->Paths[i]);
    if (found.Found) {
      // The URI of the project root: the root's own URI when the root is the path itself.
      return {found.Root, list->Uris[i]};
    }
  }
  if (list->Paths.empty()) return {};
  return {list->Paths[0], list->Uris[0]};
}

void Tools::DefaultProject(Request& req) {
  if (req.Method != "tools/call") return;
  // Every tools/call gets its own collector, even one whose arguments are malformed, so the
  // answerer can always look for it.
  req.Ctx = base::WithValue(req.Ctx, std::make_shared<CallRestrictions>());
  if (!req.Params.is_object()) return;
  Value args = req.Params.contains("arguments") ? req.Params["arguments"] : Value::object();
  if (args.is_null()) args = Value::object();
  if (!args.is_object()) return;
  auto p = args.find("project");
  bool named = p != args.end();
  // A project that is null or an empty string counts as not given. Any other value, even one that
  // isn't a string, is left for the tool to handle.
  if (named && !p->is_null() && !(p->is_string() && p->get<std::string>().empty())) {
    req.Ctx = base::WithValue(
        req.Ctx, std::make_shared<ProjectSource>(ProjectSource{"the call's project argument"}));
    return;
  }
  auto [path, uri] = Workspace(req.Ctx, req.Session);
  if (!path.empty()) {
    args["project"] = path;
    req.Params["arguments"] = args;
    req.Ctx = base::WithValue(req.Ctx, std::make_shared<ProjectSource>(
                                           ProjectSource{"the client's workspace root " + uri}));
    return;
  }
  // An empty-string project stays as it is: Root then treats it as empty and uses the server's
  // root.
  if (named && p->is_null()) {
    // A null project counts as absent: left out, the call takes the server's root.
    args.erase("project");
    req.Params["arguments"] = args;
  }
  req.Ctx = base::WithValue(
      req.Ctx,
      std::make_shared<ProjectSource>(ProjectSource{FallbackSource(opts_.Root, opts_.RootGiven)}));
}

std::unique_ptr<Server> New(Tools& tools) {
  auto server = std::make_unique<Server>(
      Server::Identity{"vexo", "VE-XO", std::string(base::kVersion)}, std::string(kInstructions));
  // The receiver runs before each request is dispatched, and the answerer runs on each result
  // before it is sent.
  server->SetReceiver([&tools](Request& req) { tools.DefaultProject(req); });
  server->SetAnswerer([](const Request& req, base::Result<Value>& out) {
    if (auto restrictions = req.Ctx.Value<CallRestrictions>()) restrictions->Attach(out);
  });
  server->OnInitialized([&tools](ClientSession& s) { tools.WorkspaceRoots(s); });
  server->OnRootsListChanged([&tools](ClientSession& s) { tools.WorkspaceRoots(s); });
  AddLifecycleTools(*server, tools);
  AddCodeTools(*server, tools);
  AddDatabaseTools(*server, tools);
  AddNavigationTools(*server, tools);
  AddLintTools(*server, tools);
  AddReferenceTools(*server, tools);
  AddClassTools(*server, tools);
  AddGenerateTool(*server, tools);
  return server;
}

}  // namespace vexo::mcpserver
