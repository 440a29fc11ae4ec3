#include "internal/config/budget.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "internal/config/testkit.h"

namespace vexo::config {
namespace {

using ::testing::HasSubstr;
using testkit::Project;

std::string Num(int i) {
  std::string text = std::to_string(i);
  return std::string(text.size() < 3 ? 3 - text.size() : 0, '0') + text;
}

// `n` environments side by side, under a common PROPATH of `entries` folders.
std::string SideBySide(int n, int entries) {
  std::string yaml = "common:\n  propath:\n";
  for (int i = 0; i < entries; ++i) yaml += "    - src/c" + std::to_string(i) + "\n";
  yaml += "environments:\n";
  for (int i = 0; i < n; ++i) yaml += "  e" + Num(i) + ": {}\n";
  return yaml;
}

// `n` environments side by side with nothing of their own.
std::string Empty(int n) {
  std::string yaml = "environments:\n";
  for (int i = 0; i < n; ++i) yaml += "  e" + Num(i) + ": {}\n";
  return yaml;
}

// `n` environments, each extending the one before and adding `entries` PROPATH folders.
std::string Appending(int n, int entries) {
  std::string yaml = "environments:\n";
  for (int i = 0; i < n; ++i) {
    yaml += "  e" + Num(i) + ":\n";
    if (i > 0) yaml += "    extends: e" + Num(i - 1) + "\n";
    yaml += "    propath:\n      append:\n";
    for (int k = 0; k < entries; ++k) yaml += "        - src/p" + Num(i) + "_" + Num(k) + "\n";
  }
  return yaml;
}

// `n` environments, each extending the one before, with names of `chars` characters, and a common
// description of `fill` characters.
std::string LongNames(int n, size_t chars, size_t fill) {
  auto name = [&](int i) {
    std::string digits = std::to_string(i);
    return "e" + std::string(4 - digits.size(), '0') + digits + std::string(chars - 5, 'x');
  };
  std::string yaml = "common: {description: " + std::string(fill, 'd') + "}\nenvironments:\n";
  for (int i = 0; i < n; ++i) {
    yaml += "  " + name(i) + ": " + (i > 0 ? "{extends: " + name(i - 1) + "}" : "{}") + "\n";
  }
  return yaml;
}

// A configuration of a real project's size: a few chains of a few environments over a common
// PROPATH and databases, each adding folders and a database of its own.
std::string RealSized() {
  std::string yaml = "common:\n  propath: [";
  for (int i = 0; i < 60; ++i) yaml += (i ? ", src/m" : "src/m") + std::to_string(i);
  yaml +=
      "]\n  databases: [{name: sports, connect: -db sports}, {name: hr, connect: -db hr}]\n"
      "environments:\n";
  for (int i = 0; i < 30; ++i) {
    yaml += "  e" + Num(i) + ":\n";
    if (i % 3 != 0) yaml += "    extends: e" + Num(i - 1) + "\n";
    yaml += "    description: branch " + std::to_string(i) + "\n    propath: {append: [";
    for (int k = 0; k < 20; ++k) yaml += (k ? ", x" : "x") + std::to_string(i * 100 + k);
    yaml += "]}\n    databases: [{name: d" + Num(i) + ", connect: -db d" + Num(i) + "}]\n";
  }
  return yaml;
}

// The environments of a configuration are resolved up to the budget's limit; one more entry or
// byte past it gives one error line that names the setting that makes the most of it and where it
// holds the most, and no environment is resolved. Each environment counts the 12 entries (76
// bytes) of the settings every environment is given, one with nothing of its own too.
TEST(BudgetTest, RefusesAConfigurationPastItsLimitOnly) {
  // 513 names of 127 characters, extended 131,328 times, 513 descriptions of 116 and what each
  // environment is given: 64 bytes under the limit.
  const size_t names = 127, fill = 116;
  struct Case {
    const char* Name;
    std::string Shared;
    std::string Resolve;  // an environment to resolve
    size_t Propath;       // the PROPATH it resolves to, within the limit
    std::string Line;     // the error line past it ("" within it): in full, or a part after "~"
  } cases[] = {
      {"a common PROPATH taken by every environment, at the limit", SideBySide(200, 488), "e199",
       488, ""},
      {"one environment more", SideBySide(201, 488), "e000", 0,
       "error: common.propath (.vexo.yaml): the environments would hold 100500 entries of "
       "settings once resolved, over the limit of 100000; propath makes 98088 of them, 488 in "
       "common "
       "alone. No environment is resolved: shorten it there, or configure fewer environments"},
      {"a chain each appending to the PROPATH, under the limit", Appending(98, 20), "e009", 200,
       ""},
      {"one link more", Appending(99, 20), "e000", 0,
       "error: environments.e098.propath (.vexo.yaml): the environments would hold 100188 "
       "entries of settings once resolved, over the limit of 100000; propath makes 99000 of "
       "them, 1980 in e098 alone. No environment is resolved: shorten it there, or the extends "
       "chains that "
       "carry it"},
      {"environments with nothing of their own, at the limit", Empty(8333), "e8332", 0, ""},
      {"one environment more of them", Empty(8334), "e000", 0,
       "error: environments: the environments would hold 100008 entries of settings "
       "once resolved, over the limit of 100000; each of the 8334 environments holds 12 of them, "
       "even with nothing of its own. No environment is resolved: configure fewer environments"},
      {"long names extended by a chain, at the limit", LongNames(513, names, fill), "", 0, ""},
      {"a character more to the description", LongNames(513, names, fill + 1), "", 0,
       "~: the environments would hold 16777665 bytes of settings and extends chains once "
       "resolved, over the limit of 16777216; extends makes 16678656 of them, 65024 in e0512"},
      {"a real project's size", RealSized(), "e029", 120, ""},
  };
  for (const Case& c : cases) {
    Project p;
    p.Trust();  // what the project's files may not do is beside the point here
    p.Shared(c.Shared);
    Model m = p.Load();
    std::vector<std::string> errors;
    std::copy_if(m.Problems.begin(), m.Problems.end(), std::back_inserter(errors),
                 [](const std::string& line) { return line.starts_with("error: "); });
    const std::string name = c.Resolve.empty() ? m.EnvironmentNames().back() : c.Resolve;
    auto env = m.Resolve(name);
    if (c.Line.empty()) {
      EXPECT_TRUE(errors.empty()) << c.Name << ": " << errors.front();
      ASSERT_TRUE(env.ok()) << c.Name << ": " << env.error().message();
      EXPECT_EQ(env->Settings.Propath.size(), c.Propath) << c.Name;
      continue;
    }
    ASSERT_EQ(errors.size(), 1u) << c.Name;
    if (c.Line.starts_with("~")) {
      EXPECT_THAT(errors[0], HasSubstr(c.Line.substr(1))) << c.Name;
    } else {
      EXPECT_EQ(errors[0], c.Line) << c.Name;
    }
    ASSERT_FALSE(env.ok()) << c.Name;
    EXPECT_THAT(env.error().message(), HasSubstr("environment \"" + name +
                                                 "\" isn't resolved: the environments would hold"))
        << c.Name;
  }
}

}  // namespace
}  // namespace vexo::config
