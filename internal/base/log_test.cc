#include "internal/base/log.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vexo::base::log {
namespace {

TEST(LogTest, RecordsAreOneLineOfKeyValuePairs) {
  using namespace std::chrono_literals;
  EXPECT_EQ(FormatRecord(Level::kInfo, "OpenEdge worker started",
                         {{"environment", "dev"}, {"pid", 4242}, {"duration", 1500ms}}),
            "level=INFO msg=\"OpenEdge worker started\" environment=dev pid=4242 duration=1.5s");
  EXPECT_EQ(FormatRecord(Level::kWarn, "lint cache", {{"error", Error::New("disk \"full\"")}}),
            "level=WARN msg=\"lint cache\" error=\"disk \\\"full\\\"\"");
  EXPECT_EQ(FormatRecord(Level::kInfo, "x", {{"empty", ""}, {"multi", "a\nb"}}),
            "level=INFO msg=x empty=\"\" multi=\"a\\nb\"");

  std::vector<std::string> lines;
  Sink old = SetSink([&](std::string_view line) { lines.emplace_back(line); });
  Info("kept", {{"k", 1}});
  Write(Level::kDebug, "dropped");
  SetSink(old);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("time=", 0), 0u);
  EXPECT_NE(lines[0].find(" level=INFO msg=kept k=1\n"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace vexo::base::log
