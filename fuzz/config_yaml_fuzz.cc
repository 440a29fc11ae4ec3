// The YAML configuration: the reader alone, then the text as a project's shared configuration
// file loaded and every environment it names resolved.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/scratch.h"
#include "internal/config/model.h"
#include "internal/config/yaml.h"
#include "internal/platform/env.h"

namespace {

// Whether two trees are equal, texts and keys byte for byte, numbers by value (NaN equal to NaN).
bool Same(const vexo::base::json::Value& a, const vexo::base::json::Value& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() || b.is_number_float()) {
      double x = a.get<double>(), y = b.get<double>();
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    return a == b;
  }
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !Same(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    for (size_t i = 0; i < a.size(); ++i) {
      if (!Same(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace config = vexo::config;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = config::ParseYAML(text);
  if (!doc.ok()) return 0;  // loading would only report the same error
  // What is written reads back as the same tree, texts byte for byte.
  std::string again = config::EncodeYAML(doc->Root);
  auto back = config::ParseYAML(again);
  if (!back.ok() || !Same(back->Root, doc->Root)) __builtin_trap();

  static const std::string root = vexo::fuzz::ScratchDir() + "/proj";
  static const vexo::platform::MapEnviron env = [] {
    vexo::platform::MapEnviron e;
    e.Set("HOME", vexo::fuzz::ScratchDir() + "/home");
    e.Set("XDG_CONFIG_HOME", vexo::fuzz::ScratchDir() + "/config");
    std::filesystem::create_directories(root);
    return e;
  }();
  std::ofstream(root + "/.vexo.yaml", std::ios::binary | std::ios::trunc) << text;
  config::Model m = config::Load(root, {"-"}, env);
  int resolved = 0;
  for (const std::string& name : m.EnvironmentNames()) {
    if (++resolved > 16) break;
    (void)m.Resolve(name);
  }
  (void)m.Resolve("");
  return 0;
}
