// Shared helpers of this package's tests: a project with its own user folders, and the set-up
// options that keep every look-up inside it.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/testkit.h"
#include "internal/platform/fs.h"
#include "internal/setup/status.h"

namespace vexo::setup::testkit {

/// A project in a scratch folder whose home, configuration and cache folders are its own, no
/// installation to discover, and neighbours that answer from memory.
struct Project : config::testkit::Project {
  std::vector<std::string> Checked;  // environments whose health check ran, in any order
  std::mutex CheckedMu;              // guards Checked: a report checks several at once
  Project() {
    Env.Set("XDG_CACHE_HOME", Dir.At("cache"));
    Env.Set("VEXO_WORK_ROOT", Dir.At("work"));
  }
  Options Opts() {
    Options o;
    o.Config = {UserConfig.empty() ? "-" : UserConfig};
    o.Env = &Env;
    o.Places.Env = &Env;
    o.Places.Standard = {};
    o.Services.Check = [this](const base::Context&, const worker::Session& s) {
      std::lock_guard lock(CheckedMu);
      Checked.push_back(s.Environment);
      worker::HealthCheck h;
      h.OK = true;
      return h;
    };
    o.Services.CountTests = [](const std::string& folder, bool) -> base::Result<size_t> {
      auto st = platform::Stat(folder + "/unit");
      return st.ok() && st->Exists ? size_t{1} : size_t{0};
    };
    return o;
  }
  std::string Read(const std::string& rel) const {
    auto text = platform::ReadFile(Root + "/" + rel);
    return text.ok() ? *text : "<" + text.error().message() + ">";
  }
  bool Exists(const std::string& rel) const {
    auto st = platform::Stat(Root + "/" + rel);
    return st.ok() && st->Exists;
  }
};

/// How many times `part` occurs in `text`.
inline size_t Occurrences(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

}  // namespace vexo::setup::testkit
