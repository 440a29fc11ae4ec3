// The YAML configuration: the reader alone, then the text as a project's shared configuration
// file loaded and every environment it names resolved.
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace config = vexo::config;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = config::ParseYAML(text);
  if (!doc.ok()) return 0;  // loading would only report the same error
  // What is written reads back.
  std::string again = config::EncodeYAML(doc->Root);
  if (!config::ParseYAML(again).ok()) __builtin_trap();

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
