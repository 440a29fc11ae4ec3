// Shared helpers of this package's tests: a project with its own user folders, and the set-up
// options that keep every look-up inside it.
#pragma once

#include <string>
#include <vector>

#include "internal/config/testkit.h"
#include "internal/platform/fs.h"
#include "internal/setup/status.h"

namespace vexo::setup::testkit {

/// A project in a scratch folder whose home, configuration and cache folders are its own, no
/// installation to discover, and neighbours that answer from memory.
struct Project : config::testkit::Project {
  std::vector<std::string> checked;  // environments whose health check ran
  Project() {
    env.Set("XDG_CACHE_HOME", dir.At("cache"));
    env.Set("VEXO_WORK_ROOT", dir.At("work"));
  }
  Options Opts() {
    Options o;
    o.Config = {user_config.empty() ? "-" : user_config};
    o.Env = &env;
    o.Places.Env = &env;
    o.Places.Standard = {};
    o.Services.Check = [this](const base::Context&, const worker::Session& s) {
      checked.push_back(s.Environment);
      worker::HealthCheck h;
      h.ok = true;
      return h;
    };
    o.Services.CountTests = [](const std::string& folder) -> base::Result<size_t> {
      auto st = platform::Stat(folder + "/unit");
      return st.ok() && st->exists ? size_t{1} : size_t{0};
    };
    return o;
  }
  std::string Read(const std::string& rel) const {
    auto text = platform::ReadFile(root + "/" + rel);
    return text.ok() ? *text : "<" + text.error().message() + ">";
  }
  bool Exists(const std::string& rel) const {
    auto st = platform::Stat(root + "/" + rel);
    return st.ok() && st->exists;
  }
};

}  // namespace vexo::setup::testkit
