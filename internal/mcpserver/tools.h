// The VE-XO MCP server: its identity, the default-project step, the steps from a call's project
// and environment to a configuration, an environment and a session, and the registered tools.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/threads.h"
#include "internal/config/model.h"
#include "internal/mcpserver/server.h"
#include "internal/ref/location.h"
#include "internal/usages/indexes.h"
#include "internal/worker/pool.h"
#include "internal/worker/session.h"

namespace vexo::mcpserver {

/// What the stdio command hands to New.
struct Options {
  // Every member has a default, so that callers may leave the later ones out.
  std::string Root = {};  ///< the project found from --project at start
  config::Options ConfigOptions = {};
  std::string ForcedDLC = {};                         ///< --dlc, empty when none
  std::shared_ptr<worker::Pool> Workers = nullptr;    ///< the shared tool pool
  std::shared_ptr<worker::Pool> Queries = nullptr;    ///< the pool of data queries
  std::shared_ptr<usages::Indexes> Usages = nullptr;  ///< the usage index set, on the indexing pool
  bool RootGiven = false;  ///< --project named Root, not the folder the server was started in
};

/// The descriptions of the `project` and `env` arguments that most tools take.
inline constexpr const char* kProjectDescription =
    "project root directory; the server's project if omitted";
inline constexpr const char* kEnvDescription =
    "environment name; the project's default environment if omitted";

/// Where a call's project came from, stored in the call's context by the default-project step.
struct ProjectSource {
  std::string Text;
};

/// The settings a tool call reads itself, by their keys in an environment ("propath",
/// "sourceRoots"): its answer carries the restrictions of those settings only. Every way a tool
/// resolves an environment asks for them, and a key that names no setting fails the call.
using Reads = std::vector<std::string_view>;

/// What the PROPATH is made of (worker::LocalPropath).
inline const Reads kPropathReads = {"propath", "sourceRoots", "workingDirectory"};
/// What the ABL reference and messages are found from (ref::Locate).
inline const Reads kReferenceReads = {"dlc", "oeVersion", "runtime", "reference"};
/// What a class catalog reads (ClassCatalog, ProcedureOptions): the PROPATH, the caller's
/// roots, the class documentation files, OpenEdge's library source and the reference.
inline const Reads kClassReads = {"propath",   "sourceRoots",   "workingDirectory",
                                  "testRoots", "runnableRoots", "classDocumentation",
                                  "adeSource", "dlc",           "oeVersion",
                                  "runtime",   "reference"};
/// A call whose reading is all done by an OpenEdge session: no client starts for a project the
/// user hasn't trusted, and a trusted project's environment has no restrictions, so none
/// concerns it.
inline const Reads kSessionOnly = {};

/// What trust took from the environments a tool call worked in: the lines of their
/// config::Environment::Restrictions whose settings the call reads, each once, then their remedy
/// once (config::Origins::RemedyLine), which the call's answer carries (a member "restrictions",
/// or lines after an error). Stored in the call's
/// context by the receiving step and filled by Tools::Environment, the one way a tool resolves
/// an environment. Safe to share between threads.
class CallRestrictions {
 public:
  /// Adds the lines of the restrictions of `env` whose setting is one of `reads`.
  void Add(const config::Environment& env, const Reads& reads);
  /// Adds the lines to a tool's result: to its output object as "restrictions", or to its
  /// error's message, one per line.
  void Attach(base::Result<Value>& out) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  // The remedies' lines, each with the remedy it says.
  std::vector<std::pair<std::string, std::string>> remedies_;
};

/// The server state shared by all calls; every tool handler is one of its operations.
/// Safe to share between threads.
class Tools {
 public:
  explicit Tools(Options opts) : opts_(std::move(opts)) {}

  /// The project root of a call: FindRoot of `project`, else of the server's root; an error
  /// naming the folder when it doesn't exist (project::ExistingRoot).
  base::Result<std::string> Root(const std::string& project) const;
  /// The loaded configuration of the call's project, refusing a project that is not enabled and
  /// a configuration with an error line; the call's context ends the loading (its error).
  base::Result<config::Model> Model(const base::Context& ctx, const std::string& project) const;
  /// Model, then the environment (empty: the default one); the call's answer carries the
  /// restrictions of the settings in `reads`.
  base::Result<std::pair<config::Model, config::Environment>> Environment(
      const base::Context& ctx, const std::string& project, const std::string& env,
      const Reads& reads) const;
  /// Environment, then a session bound to the tool pool.
  base::Result<std::shared_ptr<worker::Session>> Session(const base::Context& ctx,
                                                         const std::string& project,
                                                         const std::string& env,
                                                         const Reads& reads) const;
  /// Environment (kReferenceReads), then where its ABL reference and messages are (problems
  /// stay in the Location).
  base::Result<ref::Location> Location(const base::Context& ctx, const std::string& project,
                                       const std::string& env) const;
  /// Location, then its reference (built and cached on first use), or the location's error.
  base::Result<std::pair<ref::Opened, ref::Location>> Reference(const base::Context& ctx,
                                                                const std::string& project,
                                                                const std::string& env) const;

  /// The receiving step: fills in `project` of tool calls that give none, from the client's
  /// workspace roots, and records where the project came from.
  void DefaultProject(Request& req);
  /// Starts a fetch of the client's workspace roots (when its protocol version allows it). The
  /// fetch uses `session` until it ends: JoinWorkspaceFetches before the session goes.
  void WorkspaceRoots(ClientSession& session);
  /// Waits for every fetch of workspace roots to end; once the client session is closed they
  /// end at once.
  void JoinWorkspaceFetches() { fetches_.Join(); }
  /// The project path and root URI a call works on, from the client's roots; empty when none.
  std::pair<std::string, std::string> Workspace(const base::Context& ctx, ClientSession* session);

  const Options& options() const { return opts_; }

 private:
  struct RootList {
    base::Context Done = base::Context::Background();
    std::vector<std::string> Paths, Uris;
  };
  Options opts_;
  std::mutex mu_;
  std::map<ClientSession*, std::shared_ptr<RootList>> workspaces_;
  base::Threads fetches_;  // last: joined before the rest goes
};

/// The server with its identity, instructions, handlers and tools, ready to serve. `tools` must
/// outlive it.
std::unique_ptr<Server> New(Tools& tools);

/// The fallback text of the project source when a call names no project and no roots are known:
/// `root` is the server's project, which --project named when `given`.
std::string FallbackSource(const std::string& root, bool given = false);

}  // namespace vexo::mcpserver
