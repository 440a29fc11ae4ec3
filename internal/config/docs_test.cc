// The configuration guide is what a new user reads first: it must name every setting this
// package reads and show the sample project's file as it is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/config/settings.h"

namespace vexo::config {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ConfigurationGuideTest, NamesEverySettingAndShowsTheSample) {
  const char* dir = std::getenv("VEXO_SOURCE_DIR");
  if (!dir) GTEST_SKIP() << "VEXO_SOURCE_DIR is not set";
  std::string guide = ReadText(std::string(dir) + "/docs/configuration.md");
  ASSERT_FALSE(guide.empty());
  for (const auto& [key, description] : SettingDescriptions()) {
    EXPECT_NE(guide.find("| `" + key + "` |"), std::string::npos) << key << " is not in the table";
  }
  for (const char* key : {"name", "defaultEnvironment", "openedgeProject", "common", "environments",
                          "extends", "default"}) {
    EXPECT_NE(guide.find(std::string("`") + key + "`"), std::string::npos) << key;
  }
  // The sample's settings, its comment lines left out, as one block of the guide.
  std::istringstream sample(ReadText(std::string(dir) + "/demo/sample/.vexo.yaml"));
  std::string block, line;
  while (std::getline(sample, line)) {
    if (!line.empty() && line[0] != '#') block += line + "\n";
  }
  ASSERT_FALSE(block.empty());
  EXPECT_NE(guide.find("```yaml\n" + block + "```\n"), std::string::npos) << block;
}

}  // namespace
}  // namespace vexo::config
