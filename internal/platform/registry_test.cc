/*
 * Checks that the system registry answers nothing here, and that the fake one ignores case in
 * paths and value names.
 */
#include "internal/platform/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vexo::platform {
namespace {

using ::testing::ElementsAre;

TEST(RegistryTest, SystemRegistryIsEmptyHere) {
  EXPECT_TRUE(SystemRegistry().SubKeys("SOFTWARE\\PSC\\PROGRESS").empty());
  EXPECT_EQ(SystemRegistry().Value("SOFTWARE\\PSC\\PROGRESS\\12.8", "installPath"), std::nullopt);
}

TEST(RegistryTest, FakeRegistryAnswersWithoutRegardToCase) {
  FakeRegistry reg;
  reg.Set("SOFTWARE\\PSC\\PROGRESS\\12.8", "installPath", "C:\\Progress\\OpenEdge");
  reg.Set("SOFTWARE\\PSC\\PROGRESS\\11.7", "", "");
  // The same key is set again in lower case. This adds a value without renaming the key, so the
  // listings below still show "PROGRESS".
  reg.Set("software\\psc\\progress\\12.8", "Other", "x");
  EXPECT_THAT(reg.SubKeys("SOFTWARE\\PSC\\PROGRESS"), ElementsAre("11.7", "12.8"));
  EXPECT_THAT(reg.SubKeys("Software\\Psc"), ElementsAre("PROGRESS"));
  EXPECT_EQ(reg.Value("Software\\PSC\\Progress\\12.8", "INSTALLPATH"),
            std::optional<std::string>("C:\\Progress\\OpenEdge"));
  // The key 11.7 exists but holds no value, so the lookup gives nothing rather than an empty
  // string.
  EXPECT_EQ(reg.Value("SOFTWARE\\PSC\\PROGRESS\\11.7", "installPath"), std::nullopt);
  EXPECT_TRUE(reg.SubKeys("SOFTWARE\\WOW6432Node\\PSC\\PROGRESS").empty());
}

}  // namespace
}  // namespace vexo::platform
