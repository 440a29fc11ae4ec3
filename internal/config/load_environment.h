// Loading a project's configuration and resolving one environment, as the commands do.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/config/model.h"

namespace vexo::config {

/// A project's configuration with one of its environments resolved.
struct LoadedEnvironment {
  config::Model Model;  // its Problems are not printed
  Environment Env;
};

/// Loads the configuration of the project that holds `dir` (its root as project::FindRoot
/// finds it) and resolves the environment `name` (empty: the default one). Problem lines stay in
/// model.Problems. Errors: those of Model::Resolve.
base::Result<LoadedEnvironment> LoadEnvironment(const std::string& dir, const std::string& name);

}  // namespace vexo::config
