/*
 * Checks each machine fact against what the test can know on its own, including the test binary's
 * own name.
 */
#include "internal/platform/system.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/platform/path.h"

namespace vexo::platform {
namespace {

TEST(SystemTest, MachineFacts) {
  EXPECT_GE(NumCPU(), 1);
  // hardware_concurrency may report 0, so the bound is at least 1.
  EXPECT_LE(NumCPU(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));

  base::Result<std::string> user = CurrentUserName();
  ASSERT_TRUE(user.ok()) << user.error().message();
  EXPECT_FALSE(user->empty());
  EXPECT_EQ(user->find('\\'), std::string::npos);

  base::Result<std::string> exe = ExecutablePath();
  ASSERT_TRUE(exe.ok()) << exe.error().message();
  EXPECT_TRUE(IsAbs(*exe));
  EXPECT_TRUE(exe->ends_with("/platform_test")) << *exe;
}

}  // namespace
}  // namespace vexo::platform
