// Shared helpers of this package's tests: a project folder with its configuration files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "internal/base/strings.h"
#include "internal/config/model.h"
#include "internal/config/yaml.h"
#include "internal/platform/env.h"
#include "internal/platform/testkit.h"

namespace vexo::config::testkit {

/// The root value of a YAML text; a test failure and a null value when it does not parse.
inline base::json::Value ParsedYaml(std::string_view text) {
  auto doc = ParseYAML(text);
  EXPECT_TRUE(doc.ok()) << doc.error().message();
  return doc.ok() ? doc->Root : base::json::Value();
}

/// A project in a scratch folder, with an environment of its own (home and configuration
/// folders inside the scratch folder) so that no test reads or edits the process's variables.
struct Project {
  platform::testkit::ScratchDir Dir;
  platform::MapEnviron Env;
  std::string Root;
  std::string UserConfig;  // empty: no user configuration
  std::string UserText;
  bool Trusted = false;

  Project() : Root(Dir.At("proj")) {
    Env.Set("HOME", Dir.At("home"));
    Env.Set("XDG_CONFIG_HOME", Dir.At("config"));
    Dir.Write("proj/.keep", "");
  }
  void Shared(const std::string& text) { Dir.Write("proj/.vexo.yaml", text); }
  void Machine(const std::string& text) { Dir.Write("proj/.vexo/config.yaml", text); }
  void User(const std::string& text) {
    UserText = text;
    WriteUser();
  }
  /// Lists the project under trustedProjects in the user's file (beside what User wrote): its
  /// files then speak for the user.
  void Trust() {
    Trusted = true;
    WriteUser();
  }
  /// The remedy that the restrictions of the untrusted project name.
  std::string Remedy() const {
    return TrustRemedy(UserConfig.empty() ? UserConfigPath(Env) : UserConfig);
  }
  void OEProject(const std::string& text) { Dir.Write("proj/openedge-project.json", text); }
  std::string File(const std::string& rel, const std::string& text) {
    return Dir.Write("proj/" + rel, text);
  }
  /// `text` with "{P}" standing for the root and "{S}" for the scratch folder that holds it.
  std::string Placed(const std::string& text) const {
    return base::ReplaceAll(base::ReplaceAll(text, "{P}", Root), "{S}", Dir.path());
  }

  void WriteUser() {
    std::string trust = Trusted ? "trustedProjects: ['" + Root + "']\n" : "";
    UserConfig = Dir.Write("user.yaml", UserText + trust);
  }

  Model Load() const { return config::Load(Root, {UserConfig.empty() ? "-" : UserConfig}, Env); }
};

}  // namespace vexo::config::testkit
