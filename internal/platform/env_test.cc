/*
 * Checks the environment helpers: Get tells an unset variable from an empty one while Value does
 * not, and EnvironWith lays NAME=value entries over a base.
 */
#include "internal/platform/env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vexo::platform {
namespace {

using ::testing::ElementsAre;

TEST(EnvironTest, MapEnvironGetsAndLists) {
  MapEnviron env({{"B", "2"}, {"A", ""}});
  EXPECT_EQ(env.Get("A"), std::optional<std::string>(""));
  EXPECT_EQ(env.Get("C"), std::nullopt);
  EXPECT_EQ(env.Value("B"), "2");
  EXPECT_EQ(env.Value("C"), "");
  env.Set("C", "3");
  env.Unset("B");
  EXPECT_THAT(env.List(), ElementsAre("A=", "C=3"));
}

TEST(EnvironTest, EnvironWithAddsAndReplaces) {
  MapEnviron base({{"DLC", "/old"}, {"HOME", "/home/u"}, {"PATH", "/bin"}});
  // A replaced base entry is dropped and the added ones follow the kept entries; of two TERM
  // entries the later wins, and only the first '=' splits, so X keeps "a=b".
  EXPECT_THAT(EnvironWith(base, {"DLC=/usr/dlc", "TERM=vt100", "TERM=xterm", "X=a=b"}),
              ElementsAre("HOME=/home/u", "PATH=/bin", "DLC=/usr/dlc", "TERM=xterm", "X=a=b"));
  // Names compare exactly here: "dlc" is another variable.
  EXPECT_THAT(EnvironWith(base, {"dlc=x"}),
              ElementsAre("DLC=/old", "HOME=/home/u", "PATH=/bin", "dlc=x"));
}

TEST(EnvironTest, ProcessEnvironReadsTheRealEnvironment) {
  // PATH is set for every test run; nothing here edits the environment.
  std::optional<std::string> path = ProcessEnviron().Get("PATH");
  ASSERT_TRUE(path.has_value());
  std::vector<std::string> all = EnvironWith({"VEXO_TEST_EXTRA=1"});
  EXPECT_THAT(all, ::testing::Contains("PATH=" + *path));
  // Without a base, the process environment is the base, and the added entry comes last.
  EXPECT_EQ(all.back(), "VEXO_TEST_EXTRA=1");
}

}  // namespace
}  // namespace vexo::platform
