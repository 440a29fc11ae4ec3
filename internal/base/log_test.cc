/*
 * Checks how the logger formats records and delivers them to the sink. A record is one line of
 * key=value pairs, with values quoted when they are empty or hold quotes or line breaks. It also
 * checks that records and a progress line are written in the right order.
 */
#include "internal/base/log.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vexo::base::log {
namespace {

TEST(LogTest, RecordsAreOneLineOfKeyValuePairs) {
  using namespace std::chrono_literals;
  // A duration is written in seconds, so 1500ms gives 1.5s. Texts without blanks stay unquoted.
  EXPECT_EQ(FormatRecord(Level::kInfo, "OpenEdge worker started",
                         {{"environment", "dev"}, {"pid", 4242}, {"duration", 1500ms}}),
            "level=INFO msg=\"OpenEdge worker started\" environment=dev pid=4242 duration=1.5s");
  // An error value is quoted, and its own quotes are escaped with a backslash.
  EXPECT_EQ(FormatRecord(Level::kWarn, "lint cache", {{"error", Error::New("disk \"full\"")}}),
            "level=WARN msg=\"lint cache\" error=\"disk \\\"full\\\"\"");
  EXPECT_EQ(FormatRecord(Level::kInfo, "x", {{"empty", ""}, {"multi", "a\nb"}}),
            "level=INFO msg=x empty=\"\" multi=\"a\\nb\"");

  std::vector<std::string> lines;
  // SetSink hands back the sink it replaces. It is restored below so that later tests write where
  // they did before.
  Sink old = SetSink([&](std::string_view line) { lines.emplace_back(line); });
  Info("kept", {{"k", 1}});
  // This Debug record is expected to be dropped, since the test counts exactly one delivered line.
  Write(Level::kDebug, "dropped");
  SetSink(old);
  ASSERT_EQ(lines.size(), 1u);
  // Each delivered line starts with a time field and ends with a line feed, and FormatRecord adds
  // neither.
  EXPECT_EQ(lines[0].rfind("time=", 0), 0u);
  EXPECT_NE(lines[0].find(" level=INFO msg=kept k=1\n"), std::string::npos) << lines[0];
}

// A record written while a progress line is shown starts on a line of its own; the progress
// line after it starts afresh, and ending it twice writes one line end.
TEST(LogTest, ARecordEndsAnOpenProgressLineFirst) {
  std::string out;
  Sink old = SetSink([&](std::string_view text) { out += text; });
  Progress("indexing: 1/3 files");
  Progress("indexing: 2/3 files");
  Info("usage index updated");
  Progress("indexing: 3/3 files");
  EndProgress();
  EndProgress();
  Info("done");
  SetSink(old);
  // Everything before the first record's time field is the two progress lines, each led by a
  // carriage return, then the line feed the record forces.
  size_t record = out.find("time=");
  ASSERT_NE(record, std::string::npos);
  EXPECT_EQ(out.substr(0, record), "\rindexing: 1/3 files\rindexing: 2/3 files\n");
  size_t after = out.find('\n', record);
  size_t done = out.find("time=", after);
  // Starting at the first record's own line end, this span holds the third progress line and then
  // a single line feed for both EndProgress calls.
  EXPECT_EQ(out.substr(after, done - after), "\n\rindexing: 3/3 files\n");
}

}  // namespace
}  // namespace vexo::base::log
