// The tools about a project's environments and databases.
#include "internal/mcpserver/tools.h"

namespace vexo::mcpserver {
namespace {

using base::json::Field;

struct EnvironmentsInput {
  std::string project;
  static auto JsonFields() {
    return std::tuple{Field("project", &EnvironmentsInput::project)
                          .OmitEmpty()
                          .Describe("project root directory; the server's project if omitted")};
  }
};

struct EnvironmentInfo {
  std::string name;
  std::string description;
  bool is_default = false;
  std::vector<std::string> extends;
  config::Policy policy;
  std::vector<std::string> databases;
  std::string problem;
  static auto JsonFields() {
    return std::tuple{Field("name", &EnvironmentInfo::name),
                      Field("description", &EnvironmentInfo::description).OmitEmpty(),
                      Field("default", &EnvironmentInfo::is_default).OmitEmpty(),
                      Field("extends", &EnvironmentInfo::extends).OmitEmpty(),
                      Field("policy", &EnvironmentInfo::policy),
                      Field("databases", &EnvironmentInfo::databases).OmitEmpty(),
                      Field("problem", &EnvironmentInfo::problem).OmitEmpty()};
  }
};

struct EnvironmentsOutput {
  std::vector<EnvironmentInfo> environments;
  config::DefaultChoice default_choice;
  std::vector<std::string> problems;
  static auto JsonFields() {
    return std::tuple{Field("environments", &EnvironmentsOutput::environments),
                      Field("default", &EnvironmentsOutput::default_choice),
                      Field("problems", &EnvironmentsOutput::problems).OmitEmpty()};
  }
};

constexpr const char* kListEnvironmentsDescription =
    "Lists the project's configured environments (e.g. dev, test, prod): name, description, "
    "whether it's the default, the environments it extends, its policy (whether vexo-run, "
    "vexo-run-tests and vexo-db-query are allowed) and its database names. Every tool that works "
    "on an environment takes an 'env' argument.";

}  // namespace

void AddDatabaseTools(Server& server, Tools& tools) {
  server.AddTool<EnvironmentsInput, EnvironmentsOutput>(
      {"vexo-list-environments", "List environments", kListEnvironmentsDescription,
       {.read_only = true, .idempotent = true, .open_world = false}},
      [&tools](const Request&, const EnvironmentsInput& in) -> base::Result<EnvironmentsOutput> {
        auto m = tools.Model(in.project);
        if (!m.ok()) return m.error();
        EnvironmentsOutput out;
        out.default_choice = m->DefaultChoice();
        out.problems = m->Problems;
        for (const auto& name : m->EnvironmentNames()) {
          EnvironmentInfo info;
          info.name = name;
          info.is_default = name == out.default_choice.Name;
          auto env = m->Resolve(name);
          if (!env.ok()) {
            info.problem = env.error().message();
          } else {
            info.description = env->Settings.Description;
            info.extends = env->Extends;
            info.policy = env->Settings.Policy;
            for (const auto& db : env->Settings.Databases.List) info.databases.push_back(db.Name);
          }
          out.environments.push_back(std::move(info));
        }
        return out;
      });
}

}  // namespace vexo::mcpserver
