// Enabling VE-XO in a project (init) and showing an environment's effective settings
// (show-config).
//
// Init writes detected settings under `common:` into a new configuration file, never into one
// that exists: the machine file `.vexo/config.yaml` (or, when sharing, `.vexo.yaml`), each with
// its header comment. It also makes sure the machine file exists, renews the state file, removes
// the old `.vexo/work` folder and manages the agent-rule files on request.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/config/merge.h"
#include "internal/setup/detect.h"
#include "internal/setup/status.h"

namespace vexo::setup {

/// The header of the machine configuration file that init creates.
extern const std::string_view kMachineHeader;
/// The header of the shared configuration file that init creates with `share`.
extern const std::string_view kSharedHeader;

/// The four options of init.
struct InitOptions {
  bool Share = false;                ///< write detected settings to a new .vexo.yaml
  std::optional<bool> AgentRules{};  ///< true writes the AGENTS.md block, false removes it
  bool ClaudeImport = false;         ///< add the @AGENTS.md import to CLAUDE.md files
  std::string ParameterFile{};       ///< the application's .pf file, relative to the root
};

/// What init did.
struct InitResult {
  std::string Root;
  std::string StateBefore;
  project::Marker Project;
  std::optional<setup::Detected> Detected;
  std::vector<std::string> Written;
  std::vector<std::string> Removed;
  std::string NotWritten;
  setup::AgentRules AgentRules;
  StatusResult Status;
  std::vector<std::string> NextSteps;
  static auto JsonFields() {
    namespace json = base::json;
    using I = InitResult;
    return std::tuple{json::Field("root", &I::Root),
                      json::Field("stateBefore", &I::StateBefore),
                      json::Field("project", &I::Project),
                      json::Field("detected", &I::Detected).OmitEmpty(),
                      json::Field("written", &I::Written),
                      json::Field("removed", &I::Removed).OmitEmpty(),
                      json::Field("notWritten", &I::NotWritten).OmitEmpty(),
                      json::Field("agentRules", &I::AgentRules),
                      json::Field("status", &I::Status),
                      json::Field("nextSteps", &I::NextSteps).OmitEmpty()};
  }
};

/// Enables VE-XO in the project at `root` (found by the caller) and returns what it detected and
/// wrote, with the project's status after it (without health checks). Stops at the first error;
/// what was written before it stays.
base::Result<InitResult> Init(const base::Context& ctx, const std::string& root,
                              const Options& opts, const InitOptions& init);

/// One environment's effective settings.
struct ConfigResult {
  std::string Environment;
  bool Default = false;
  config::DefaultChoice DefaultEnvironment;
  std::vector<std::string> ConfigFiles;
  base::json::Value Settings;
  config::Provenance Sources;
  std::map<std::string, std::string> Unset;
  std::vector<DatabaseInfo> SchemaInUse;
  std::vector<std::string> Problems;
  ProjectTrust Trust;
  static auto JsonFields() {
    namespace json = base::json;
    using C = ConfigResult;
    return std::tuple{json::Field("environment", &C::Environment),
                      json::Field("default", &C::Default),
                      json::Field("defaultEnvironment", &C::DefaultEnvironment),
                      json::Field("configFiles", &C::ConfigFiles),
                      json::Field("settings", &C::Settings),
                      json::Field("sources", &C::Sources),
                      json::Field("unset", &C::Unset).OmitEmpty(),
                      json::Field("schemaInUse", &C::SchemaInUse).OmitEmpty(),
                      json::Field("problems", &C::Problems).OmitEmpty(),
                      json::Field("trust", &C::Trust)};
  }
};

/// The settings of environment `env` (empty: the default one) as they are in force, with
/// passwords masked, where each came from, the keys left unset with their formats, the schemas in
/// use and the configuration's problems. Works whether or not the project is enabled. Errors:
/// resolving the environment; the context's own, when it ends first.
base::Result<ConfigResult> ShowConfig(const base::Context& ctx, const std::string& root,
                                      const std::string& env, const Options& opts);

/// Writes `header` and the YAML form of `value` to `path`, replacing any file there whole
/// (mode 0644 for a new file).
base::Error WriteYAML(const std::string& path, std::string_view header,
                      const base::json::Value& value);

}  // namespace vexo::setup
