/*
 * Builds scratch projects in each state (plain, configured only, broken state file, enabled, and
 * two linked .vexo folders) and checks the exact error CheckEnabled gives each.
 */
#include "internal/setup/enabled.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/platform/testkit.h"

namespace vexo::setup {
namespace {

TEST(CheckEnabledTest, StatesAndTheirErrors) {
  platform::testkit::ScratchDir dir;
  std::string plain = dir.At("plain");
  dir.Write("plain/x.p", "");
  std::string configured = dir.At("configured");
  dir.Write("configured/.vexo.yaml", "common: {}\n");
  std::string broken = dir.At("broken");
  // Invalid JSON makes the state file exist but fail to read.
  dir.Write("broken/.vexo/project.json", "{not json");
  std::string enabled = dir.At("enabled");
  dir.Write("enabled/.vexo/project.json",
            R"({"projectId":"p1","initializedAt":"2026-01-01T00:00:00Z","vexoVersion":"1.3.0"})");

  // A valid project.json is enabled: the error is empty, so it tests false.
  EXPECT_FALSE(CheckEnabled(enabled));
  struct Case {
    std::string Root, Want;
  } cases[] = {
      {plain, "not_initialized: VE-XO isn't enabled in " + plain +
                  " (not configured). Call vexo-init to enable it (vexo-status shows the details)"},
      {configured, "not_initialized: VE-XO isn't enabled in " + configured +
                       " (configured, not initialized). Call vexo-init to enable it (vexo-status "
                       "shows the details)"},
  };
  for (const auto& c : cases) {
    base::Error err = CheckEnabled(c.Root);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), c.Want);
    // The message is formatted, yet Is still finds the sentinel through the %w wrap.
    EXPECT_TRUE(err.Is(ErrNotInitialized()));
  }
  // A .vexo committed as a link, wherever it points: its own remedy alone, never a call of
  // vexo-init, which would refuse it.
  dir.Write("linked-inside/kept/project.json", R"({"projectId":"p2"})");
  std::filesystem::create_directory_symlink("kept", dir.At("linked-inside/.vexo"));
  std::filesystem::create_directories(dir.At("linked-out"));
  // This link points at a valid enabled state, yet the link alone must still fail.
  std::filesystem::create_directory_symlink(dir.At("enabled/.vexo"), dir.At("linked-out/.vexo"));
  for (const char* linked : {"linked-inside", "linked-out"}) {
    base::Error err = CheckEnabled(dir.At(linked));
    ASSERT_TRUE(err) << linked;
    EXPECT_TRUE(err.message().starts_with(".vexo is a symbolic link")) << err.message();
    // The remedy text must be absent: the linked error returns before any state is read.
    EXPECT_EQ(err.message().find("Call vexo-init to enable"), std::string::npos) << err.message();
  }

  base::Error err = CheckEnabled(broken);
  ASSERT_TRUE(err);
  // An unreadable state file keeps the standard text and appends its read error after "; ".
  EXPECT_NE(err.message().find("(vexo-status shows the details); .vexo/project.json is invalid"),
            std::string::npos)
      << err.message();
}

}  // namespace
}  // namespace vexo::setup
