#include "cmd/vexo/cli.h"

#include <cstdlib>

#include "internal/config/model.h"
#include "internal/project/root.h"

namespace vexo::cli {

std::vector<std::string> ParseOptions(base::FlagSet& set, const std::vector<std::string>& args) {
  switch (set.Parse(args)) {
    case base::FlagSet::Outcome::kOk:
      return set.Args();
    case base::FlagSet::Outcome::kHelp:
      std::fputs(set.Message().c_str(), stderr);
      std::exit(0);
    case base::FlagSet::Outcome::kError:
      std::fputs(set.Message().c_str(), stderr);
      std::exit(2);
  }
  return {};
}

base::Error PrintJSON(std::FILE* out, const base::json::Value& v) {
  std::string text = base::json::DumpIndented(v);
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    return base::Errorf("writing the result: %s", "short write");
  }
  return {};
}

base::Result<std::shared_ptr<worker::Session>> NewSession(const std::string& project,
                                                          const std::string& env,
                                                          const std::string& dlc) {
  std::string root = project::FindRoot(project);
  config::Model model = config::Load(root);
  for (const auto& line : model.Problems) std::fprintf(stderr, "%s\n", line.c_str());
  auto e = model.Resolve(env);
  if (!e.ok()) return e.error();
  return worker::NewSession(root, *e, dlc);
}

std::string* ProjectOption(base::FlagSet& set) {
  return set.String("project", ".",
                    "project directory (default: the current directory, or the nearest parent "
                    "project)");
}

std::string* EnvOption(base::FlagSet& set) {
  return set.String("env", "", "environment (default: the project's default environment)");
}

std::string* DlcOption(base::FlagSet& set) {
  return set.String("dlc", "",
                    "OpenEdge installation to use, overriding the configuration (default: "
                    "$VEXO_DLC)");
}

}  // namespace vexo::cli
