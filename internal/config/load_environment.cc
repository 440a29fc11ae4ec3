#include "internal/config/load_environment.h"

#include <algorithm>

namespace vexo::config {

base::Error RefuseErrorLines(const Model& model) {
  std::string errors;
  for (const auto& line : model.Problems) {
    if (line.rfind("error:", 0) == 0) errors += "\n" + line;
  }
  if (errors.empty()) return {};
  return base::Error::New("configuration problems:" + errors);
}

base::Result<Model> LoadModel(const std::string& root, const LoadPolicy& policy) {
  Model model = Load(root, policy.Config, *policy.Env, policy.Ctx);
  if (base::Error err = policy.Ctx.Err()) return err;
  if (policy.Report) {
    for (const auto& line : model.Problems) policy.Report(line);
  }
  if (policy.RefuseErrors) {
    if (base::Error err = RefuseErrorLines(model)) return err;
  }
  return model;
}

base::Result<LoadedEnvironment> LoadEnvironment(const std::string& root, const std::string& name,
                                                const LoadPolicy& policy) {
  auto model = LoadModel(root, policy);
  if (!model.ok()) return model.error();
  auto env = model->Resolve(name);
  if (!env.ok()) return env.error();
  // The environment's restrictions travel with the problem lines, each once.
  for (const Restriction& r : env->Restrictions) {
    if (std::find(model->Problems.begin(), model->Problems.end(), r.Line) !=
        model->Problems.end()) {
      continue;
    }
    if (policy.Report) policy.Report(r.Line);
    model->Problems.push_back(r.Line);
  }
  return LoadedEnvironment{std::move(*model), std::move(*env)};
}

}  // namespace vexo::config
