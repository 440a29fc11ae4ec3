#include "internal/config/load_environment.h"

#include <algorithm>

namespace vexo::config {
namespace {

// Reports the model's problem lines in order, then once the remedy of those that say what the
// untrusted project's files may not do.
void ReportLines(const Model& model, const LoadPolicy& policy) {
  if (!policy.Report) return;
  for (const auto& line : model.Problems) policy.Report(line);
  if (model.Restricted) policy.Report(model.Trust.RemedyLine());
}

}  // namespace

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
  ReportLines(model, policy);
  if (policy.RefuseErrors) {
    if (base::Error err = RefuseErrorLines(model)) return err;
  }
  return model;
}

base::Result<LoadedEnvironment> LoadEnvironment(const std::string& root, const std::string& name,
                                                const LoadPolicy& policy) {
  Model model = Load(root, policy.Config, *policy.Env, policy.Ctx);
  if (base::Error err = policy.Ctx.Err()) return err;
  auto env = model.Resolve(name);
  // The environment's restrictions travel with the problem lines, each once.
  if (env.ok()) {
    for (const Restriction& r : env->Restrictions) {
      model.Restricted = true;
      if (std::find(model.Problems.begin(), model.Problems.end(), r.Line) == model.Problems.end()) {
        model.Problems.push_back(r.Line);
      }
    }
  }
  ReportLines(model, policy);
  if (policy.RefuseErrors) {
    if (base::Error err = RefuseErrorLines(model)) return err;
  }
  if (!env.ok()) return env.error();
  return LoadedEnvironment{std::move(model), std::move(*env)};
}

}  // namespace vexo::config
