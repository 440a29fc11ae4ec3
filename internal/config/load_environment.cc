#include "internal/config/load_environment.h"

#include "internal/project/root.h"

namespace vexo::config {

base::Result<LoadedEnvironment> LoadEnvironment(const std::string& dir, const std::string& name) {
  Model model = Load(project::FindRoot(dir));
  auto e = model.Resolve(name);
  if (!e.ok()) return e.error();
  return LoadedEnvironment{std::move(model), std::move(*e)};
}

}  // namespace vexo::config
