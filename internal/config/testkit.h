// Shared helpers of this package's tests: a project folder with its configuration files.
#pragma once

#include <string>

#include "internal/config/model.h"
#include "internal/platform/env.h"
#include "internal/platform/testkit.h"

namespace vexo::config::testkit {

/// A project in a scratch folder, with an environment of its own (home and configuration
/// folders inside the scratch folder) so that no test reads or edits the process's variables.
struct Project {
  platform::testkit::ScratchDir dir;
  platform::MapEnviron env;
  std::string root;
  std::string user_config;  // empty: no user configuration

  Project() : root(dir.At("proj")) {
    env.Set("HOME", dir.At("home"));
    env.Set("XDG_CONFIG_HOME", dir.At("config"));
    dir.Write("proj/.keep", "");
  }
  void Shared(const std::string& text) { dir.Write("proj/.vexo.yaml", text); }
  void Machine(const std::string& text) { dir.Write("proj/.vexo/config.yaml", text); }
  void User(const std::string& text) { user_config = dir.Write("user.yaml", text); }
  void OEProject(const std::string& text) { dir.Write("proj/openedge-project.json", text); }
  std::string File(const std::string& rel, const std::string& text) {
    return dir.Write("proj/" + rel, text);
  }

  Model Load() const { return config::Load(root, {user_config.empty() ? "-" : user_config}, env); }
};

}  // namespace vexo::config::testkit
