#include "internal/config/environment.h"

#include <re2/re2.h>

#include "internal/platform/path.h"

namespace vexo::config {
namespace {

using base::json::Value;

// Replaces ${DLC} alone, at any depth; every other reference stays as written.
Value ReplaceDLC(const Value& v, const std::string& dlc) {
  if (v.is_string()) {
    std::string text = v.get<std::string>();
    std::string out;
    for (size_t pos = 0;;) {
      size_t at = text.find("${DLC}", pos);
      out.append(text, pos, at == std::string::npos ? std::string::npos : at - pos);
      if (at == std::string::npos) break;
      out += dlc;
      pos = at + 6;
    }
    return out;
  }
  if (v.is_object()) {
    Value out = Value::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = ReplaceDLC(it.value(), dlc);
    return out;
  }
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& item : v) out.push_back(ReplaceDLC(item, dlc));
    return out;
  }
  return v;
}

}  // namespace

const Value& SettingDefaults() {
  static const Value defaults = Value::parse(R"({
    "graphicalMode": false,
    "policy": {"query": false, "run": false, "tests": false},
    "query": {"maxChars": 2000, "maxCount": 1000000, "timeoutSeconds": 10},
    "reference": {"source": "auto"},
    "runStartupProcedures": true,
    "runtime": "local",
    "workDir": ".vexo/${vexo:env}",
    "workingDirectory": "."
  })");
  return defaults;
}

base::Result<Settings> Environment::WithDLC(const std::string& dlc) const {
  return DecodeSettings(ReplaceDLC(Raw, platform::ToSlash(dlc)));
}

Settings Environment::Written() const {
  // Expansion changes texts only, so this decodes whenever `Raw` did.
  auto written = DecodeSettings(Unexpanded);
  return written.ok() ? std::move(*written) : config::Settings{};
}

std::map<std::string, std::string> Environment::Unset() const {
  std::map<std::string, std::string> out;
  for (const auto& [key, description] : SettingDescriptions()) {
    if (!Raw.is_object() || !Raw.contains(key)) out[key] = description;
  }
  return out;
}

std::vector<MissingPath> Environment::MissingPaths(const std::string& root) const {
  return config::MissingPaths(Settings, root);
}

}  // namespace vexo::config
