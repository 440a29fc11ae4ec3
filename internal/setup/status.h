// The status report of a project: its state, version and release notice, the configuration files
// read and their problems, one report per environment, the agent-rule block, and the next steps
// for the coding agent. It writes nothing into the project.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/words.h"
#include "internal/config/load_environment.h"
#include "internal/config/model.h"
#include "internal/oe/installation.h"
#include "internal/platform/env.h"
#include "internal/project/marker.h"
#include "internal/setup/agent_rules.h"
#include "internal/setup/neighbours.h"
#include "internal/update/release.h"
#include "internal/worker/limit.h"
#include "internal/worker/pool.h"

namespace vexo::setup {

/// How many environments the status report checks side by side: each check may start an
/// OpenEdge session, within the shared limit of worker::kMaxWorkers.
inline constexpr int kChecksSideBySide = worker::kMaxWorkers;

/// What the set-up operations work with besides the project root.
struct Options {
  config::Options Config;  ///< the user configuration file (empty: the default, "-": none)
  std::string ForcedDLC;   ///< the --dlc option; empty for none
  std::shared_ptr<worker::Pool> Workers;  ///< the pool of health checks; may be none
  /// The environment variables read (configuration, work folder, release notice). Not owned.
  const platform::Environ* Env = &platform::ProcessEnviron();
  oe::Places Places;  ///< where installations are looked for
  Neighbours Services;
  /// The time limit of all health checks of one status report together, that of one OpenEdge
  /// request: those not begun by then are reported as not reached.
  base::Clock::duration ChecksLimit = std::chrono::minutes(2);
  /// How the answers name operations: in the words of the interface that prints them.
  base::Words Words = base::kToolWords;
};

/// Whether the user trusts the project's files, and how to trust it (config::Trust::Summary).
/// The tools never change it: only the user's own file does.
struct ProjectTrust {
  bool Trusted = false;
  std::string Note;
  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("trusted", &ProjectTrust::Trusted),
                      json::Field("note", &ProjectTrust::Note)};
  }
};

/// The trust of a loaded configuration.
ProjectTrust TrustOf(const config::Model& model);

/// One environment in the status report.
struct EnvironmentStatus {
  std::string Name;
  bool Default = false;
  std::string Description;
  std::string Runtime;
  std::string Host;
  std::string OEVersion;
  std::optional<oe::Installation> OpenEdge;
  std::string OpenEdgeError;
  std::vector<std::string> SourceRoots;
  std::vector<std::string> TestRoots;
  std::vector<std::string> RunnableRoots;
  std::vector<DatabaseInfo> Databases;
  config::Policy Policy;
  std::vector<std::string> Missing;
  std::vector<std::string> Warnings;
  std::vector<config::MissingPath> MissingPaths;
  std::optional<config::PathAlias> PathAlias;
  std::optional<worker::HealthCheck> Check;
  std::string Problem;
  /// The lines of the environment's restrictions (config::Environment::Restrictions), which the
  /// report adds to its problems; not shown with the environment.
  std::vector<std::string> Restrictions;
  static auto JsonFields() {
    namespace json = base::json;
    using E = EnvironmentStatus;
    return std::tuple{json::Field("name", &E::Name),
                      json::Field("default", &E::Default).OmitEmpty(),
                      json::Field("description", &E::Description).OmitEmpty(),
                      json::Field("runtime", &E::Runtime),
                      json::Field("host", &E::Host).OmitEmpty(),
                      json::Field("oeVersion", &E::OEVersion).OmitEmpty(),
                      json::Field("openEdge", &E::OpenEdge).OmitEmpty(),
                      json::Field("openEdgeError", &E::OpenEdgeError).OmitEmpty(),
                      json::Field("sourceRoots", &E::SourceRoots),
                      json::Field("testRoots", &E::TestRoots).OmitEmpty(),
                      json::Field("runnableRoots", &E::RunnableRoots).OmitEmpty(),
                      json::Field("databases", &E::Databases),
                      json::Field("policy", &E::Policy),
                      json::Field("missing", &E::Missing).OmitEmpty(),
                      json::Field("warnings", &E::Warnings).OmitEmpty(),
                      json::Field("missingPaths", &E::MissingPaths).OmitEmpty(),
                      json::Field("suggestedPathAlias", &E::PathAlias).OmitEmpty(),
                      json::Field("check", &E::Check).OmitEmpty(),
                      json::Field("problem", &E::Problem).OmitEmpty()};
  }
};

/// The status report.
struct StatusResult {
  std::string Root;
  std::string ProjectFrom;  ///< filled in by the MCP tool
  std::string Name;
  std::string State;
  std::string Version;
  std::optional<update::Notice> Update;
  std::optional<project::Marker> Marker;
  std::vector<std::string> ConfigFiles;
  std::string OpenEdgeProject;
  std::string WorkFolder;
  std::vector<std::string> Problems;
  ProjectTrust Trust;
  config::DefaultChoice DefaultEnvironment;
  std::vector<EnvironmentStatus> Environments;
  setup::AgentRules AgentRules;
  std::vector<std::string> NextSteps;
  static auto JsonFields() {
    namespace json = base::json;
    using S = StatusResult;
    return std::tuple{json::Field("root", &S::Root),
                      json::Field("projectFrom", &S::ProjectFrom).OmitEmpty(),
                      json::Field("name", &S::Name),
                      json::Field("state", &S::State),
                      json::Field("vexoVersion", &S::Version),
                      json::Field("update", &S::Update).OmitEmpty(),
                      json::Field("project", &S::Marker).OmitEmpty(),
                      json::Field("configFiles", &S::ConfigFiles),
                      json::Field("openEdgeProject", &S::OpenEdgeProject).OmitEmpty(),
                      json::Field("workFolder", &S::WorkFolder),
                      json::Field("problems", &S::Problems).OmitEmpty(),
                      json::Field("trust", &S::Trust),
                      json::Field("defaultEnvironment", &S::DefaultEnvironment),
                      json::Field("environments", &S::Environments),
                      json::Field("agentRules", &S::AgentRules),
                      json::Field("nextSteps", &S::NextSteps).OmitEmpty()};
  }
};

/// How set-up loads a project's configuration: the user file and environment variables of
/// `opts`; error lines are not refused but reported (as problems and next steps), since set-up
/// is where the user learns of them.
config::LoadPolicy ConfigPolicy(const Options& opts);

/// The status report of the project at `root` (already found by the caller); with `check`, each
/// environment whose session can be made also gets its timed health check, on `opts.Workers`,
/// kChecksSideBySide at a time within `opts.ChecksLimit`. Never writes into the project. Errors:
/// the context's own, when it ends first; one of loading the configuration, which reports
/// unreadable files as problem lines instead.
base::Result<StatusResult> Status(const base::Context& ctx, const std::string& root, bool check,
                                  const Options& opts);

/// The report as JSON text: Dump of its encoding (indented by `indent` blanks, compact when
/// negative), each environment's record encoded, written and let go in turn, so that a report of
/// many environments is held as records, then as text, never also as a tree.
std::string StatusJson(StatusResult r, int indent);

/// The report of one environment of a loaded configuration, without its health check; the
/// session made for it goes to `session` when that is given. Never fails: a failure to resolve
/// the environment is its `problem`, a failure to make its session its `openEdgeError`.
EnvironmentStatus StatusOfEnvironment(const config::Model& model, const std::string& name,
                                      const Options& opts,
                                      std::shared_ptr<worker::Session>* session = nullptr);

/// The entries of a PROPATH that name a folder named before, each listed once, as written at its
/// second occurrence, in the order of those occurrences. Paths compare as the platform compares
/// them, "\" read as a separator and cleaned.
std::vector<std::string> Duplicates(const std::vector<std::string>& propath);

}  // namespace vexo::setup
