// The lifecycle tools: status, init and show-config. They work in any folder, enabled or not.
#include "internal/mcpserver/tools.h"
#include "internal/setup/init.h"
#include "internal/setup/status.h"

namespace vexo::mcpserver {
namespace {

using base::json::Field;

// Input of vexo-status. Both fields are OmitEmpty: an empty Project selects the default root, and
// Check false skips starting workers.
struct StatusInput {
  bool Check = false;
  std::string Project;
  static auto JsonFields() {
    return std::tuple{
        Field("check", &StatusInput::Check)
            .OmitEmpty()
            .Describe("also start each local environment's OpenEdge worker and time "
                      "it (slower)"),
        Field("project", &StatusInput::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

struct InitInput {
  bool Share = false;
  // Optional because there are three choices: true adds the AGENTS.md block, false removes it, and
  // absent leaves it alone.
  std::optional<bool> AgentRules;
  bool ClaudeImport = false;
  std::string ParameterFile;
  std::string Project;
  static auto JsonFields() {
    return std::tuple{
        Field("share", &InitInput::Share)
            .OmitEmpty()
            .Describe("write the detected settings to a new .vexo.yaml to commit, instead of "
                      ".vexo/config.yaml"),
        Field("agentRules", &InitInput::AgentRules)
            .OmitEmpty()
            .Describe("true adds VE-XO's guidance block to AGENTS.md, false removes it; omitted "
                      "leaves it alone. Ask the user first."),
        Field("claudeImport", &InitInput::ClaudeImport)
            .OmitEmpty()
            .Describe("add an @AGENTS.md import line to the project's CLAUDE.md files that lack "
                      "one. Ask the user first."),
        Field("parameterFile", &InitInput::ParameterFile)
            .OmitEmpty()
            .Describe("the .pf file the application starts with, relative to the project, when "
                      "the project has several (vexo-init lists them)"),
        Field("project", &InitInput::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// Input of vexo-show-config; an empty Env selects the project's default environment.
struct ShowConfigInput {
  std::string Env;
  std::string Project;
  static auto JsonFields() {
    return std::tuple{
        Field("env", &ShowConfigInput::Env)
            .OmitEmpty()
            .Describe("environment name; the project's default environment if omitted"),
        Field("project", &ShowConfigInput::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// The text the agent reads for vexo-status; the 'nextSteps' it mentions are what AddStatusTool may
// prepend to.
constexpr const char* kStatusDescription =
    "Call at the start of a session. Reports whether VE-XO is enabled in the project (not "
    "configured, configured but not initialized, or enabled), the VE-XO version, the "
    "configuration files read and their problems, whether the user trusts the project's files "
    "('trust': only the user can, in their own configuration file), and for each environment the "
    "OpenEdge "
    "installation found (or why none), the source, test and runnable roots, the databases with "
    "where their schema comes from, the policy and the missing settings. 'nextSteps' says what to "
    "do. With 'check' it also starts each local environment's OpenEdge worker and reports the "
    "timed steps: session start, database connections, and a test compile that shows whether the "
    "installation can compile.";

// The text for vexo-init, matching InitInput's four flags and the project argument.
constexpr const char* kInitDescription =
    "Enables VE-XO in the project; the other tools answer not_initialized until it has run. "
    "Detects what the configuration (openedge-project.json, .vexo.yaml) doesn't provide: the "
    "PROPATH from OpenEdge Developer Studio's .propath, else the source roots (from where classes "
    "sit relative to their package), the databases, code page and session parameters from the "
    "application's .pf file (passwords replaced by environment variables), the ABLUnit test "
    "roots, and .df files as database schemas. Writes them to .vexo/config.yaml (this machine "
    "only) or, with 'share', to a new .vexo.yaml to commit. Never overwrites a config file. "
    "Writes the .vexo/project.json marker. Idempotent: re-running repairs a broken setup. "
    "'agentRules' adds (true) or removes (false) a VE-XO guidance block in AGENTS.md that tells "
    "coding agents to use these tools; 'claudeImport' adds an @AGENTS.md line to CLAUDE.md files, "
    "which would otherwise hide AGENTS.md from the Claude Code agent. Ask the user before setting "
    "either. Returns what was detected and written, and the resulting status.";

constexpr const char* kShowConfigDescription =
    "Returns an environment's effective settings, with where each one came from "
    "(openedge-project.json, .vexo.yaml, .vexo/config.yaml, the user config, defaults). Passwords "
    "are masked. Works before vexo-init.";

// Gives status, init and show-config the same configuration options, forced installation and
// worker pool as the other tools, so all of them agree on trust and OpenEdge location.
setup::Options SetupOptions(const Tools& tools) {
  setup::Options o;
  o.Config = tools.options().ConfigOptions;
  o.ForcedDLC = tools.options().ForcedDLC;
  o.Workers = tools.options().Workers;
  return o;
}

// Resolves the root, runs setup::Status, then adds where the project came from when the request
// context carries a ProjectSource.
void AddStatusTool(Server& server, Tools& tools) {
  server.AddTool<StatusInput, Written<setup::StatusResult>>(
      {"vexo-status", "VE-XO status", kStatusDescription, {.ReadOnly = true, .OpenWorld = false}},
      [&tools](const Request& req,
               const StatusInput& in) -> base::Result<Written<setup::StatusResult>> {
        auto root = tools.Root(in.Project);
        // A root that can't be resolved is returned as the tool's error before any status work.
        if (!root.ok()) return root.error();
        auto r = setup::Status(req.Ctx, *root, in.Check, SetupOptions(tools));
        if (!r.ok()) return r.error();
        if (auto source = req.Ctx.Value<ProjectSource>()) {
          r->ProjectFrom = source->Text;
          // rfind at position 0 is a starts-with test: "fallback …" matches, but "a fallback" does
          // not. The warning is added only when the project came from a fallback and is also not
          // configured.
          if (source->Text.rfind("fallback", 0) == 0 && r->State == "not configured") {
            // Inserted at the front so the warning leads the next steps.
            r->NextSteps.insert(
                r->NextSteps.begin(),
                "This folder isn't an OpenEdge project, and it is only the " + source->Text + ".");
          }
        }
        return Written<setup::StatusResult>{setup::StatusJson(std::move(*r), -1)};
      });
}

// Copies the four init flags into setup's options, then runs setup::Init on the resolved root. It
// is marked Idempotent but not ReadOnly, since it writes the marker and configuration.
void AddInitTool(Server& server, Tools& tools) {
  server.AddTool<InitInput, setup::InitResult>(
      {"vexo-init",
       "Enable VE-XO in the project",
       kInitDescription,
       {.Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req, const InitInput& in) -> base::Result<setup::InitResult> {
        setup::InitOptions init;
        init.Share = in.Share;
        init.AgentRules = in.AgentRules;
        init.ClaudeImport = in.ClaudeImport;
        init.ParameterFile = in.ParameterFile;
        auto root = tools.Root(in.Project);
        if (!root.ok()) return root.error();
        return setup::Init(req.Ctx, *root, SetupOptions(tools), init);
      });
}

// Read-only and idempotent. It works before vexo-init because it only reads configuration through
// setup::ShowConfig.
void AddShowConfigTool(Server& server, Tools& tools) {
  server.AddTool<ShowConfigInput, setup::ConfigResult>(
      {"vexo-show-config",
       "Show the configuration",
       kShowConfigDescription,
       {.ReadOnly = true, .Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req, const ShowConfigInput& in) -> base::Result<setup::ConfigResult> {
        auto root = tools.Root(in.Project);
        if (!root.ok()) return root.error();
        return setup::ShowConfig(req.Ctx, *root, in.Env, SetupOptions(tools));
      });
}

}  // namespace

// Registers status, init and show-config. Each handler keeps a reference to tools, so Tools must
// outlive the server.
void AddLifecycleTools(Server& server, Tools& tools) {
  AddStatusTool(server, tools);
  AddInitTool(server, tools);
  AddShowConfigTool(server, tools);
}

}  // namespace vexo::mcpserver
