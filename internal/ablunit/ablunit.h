// ABLUnit texts read without OpenEdge: the tests that source files declare with annotations, the
// JUnit-style results file of a run and the progress file a run writes while it runs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace vexo::ablunit {

/// One test method or procedure.
struct Test {
  std::string Name;
  int64_t Line = 0;  ///< the line of its METHOD or PROCEDURE statement, from 1
  bool Ignored = false;
  std::string Expected;  ///< the error type its annotation says it expects
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("name", &Test::Name), Field("line", &Test::Line),
                      Field("ignored", &Test::Ignored).OmitEmpty(),
                      Field("expected", &Test::Expected).OmitEmpty()};
  }
};

/// The tests of one source file.
struct TestFile {
  std::string File;
  std::string Kind;  ///< "class" or "procedure"
  std::string ClassName;
  std::vector<Test> Tests;
  std::vector<std::string> Suite;
  std::vector<std::string> Warnings;
  bool Throws = false;   ///< holds BLOCK-LEVEL or ROUTINE-LEVEL ON ERROR UNDO, THROW (not written)
  bool IsSuite = false;  ///< a test-suite annotation was seen, even naming no member (not written)

  /// Whether one of the tests has this name, without regard to case.
  bool HasTest(std::string_view name) const;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("file", &TestFile::File),
                      Field("kind", &TestFile::Kind),
                      Field("class", &TestFile::ClassName).OmitEmpty(),
                      Field("tests", &TestFile::Tests).OmitEmpty(),
                      Field("suite", &TestFile::Suite).OmitEmpty(),
                      Field("warnings", &TestFile::Warnings).OmitEmpty()};
  }
};

/// One line of an ABL call stack.
struct Frame {
  std::string Routine;
  std::string File;
  int64_t Line = 0;
};

/// One result of a results file.
struct Case {
  std::string Name, Class, Suite;
  std::string Status;  ///< "passed", "failed", "error" or "skipped"
  std::string Message, ErrorType;
  std::vector<Frame> Stack;
  int64_t DurationMs = 0;
};

/// One test that ended, as a progress file says.
struct Finished {
  std::string Name;
  std::string Status;
};

/// What a progress file says so far.
struct Progress {
  std::vector<ablunit::Finished> Finished;
  std::string Running;
  bool Complete = false;
  std::map<std::string, std::string> Messages;  ///< a test's first message, by its name
};

/// Whether the path's extension is ".p" or ".cls" (without regard to case).
bool IsTestFile(std::string_view path);

/// The test files below `folder` (depth first, names in byte order), leaving out folders whose
/// name begins with "." and the folders in `leave_out`. A file is read only when it is a regular
/// file in one of `roots` (platform::ReadInside); any other (a link out of them, a FIFO, a
/// device) is passed over unopened. With `follow_links` (a trusted project's reader) a link is
/// followed wherever it leads, so one that leaves the roots and comes back is read; without, a
/// link that leaves them is not looked through (platform::MayLook). The first other read error
/// ends the walk.
base::Result<std::vector<TestFile>> Discover(const std::string& folder,
                                             const std::vector<std::string>& leave_out,
                                             const std::vector<std::string>& roots,
                                             bool follow_links = false);

/// The file's tests when it holds at least one or is a test suite, else nothing; read only when
/// it lies in one of `roots` (platform::ReadInside).
base::Result<std::optional<TestFile>> ReadFile(const std::string& path,
                                               const std::vector<std::string>& roots);

/// The tests a file's bytes declare.
TestFile Parse(const std::string& path, std::string_view bytes);

/// The cases of a results file, depth first. The XML reader's error for a file that is not
/// well-formed (an empty one included).
base::Result<std::vector<Case>> ParseReport(std::string_view bytes);

/// The frames of a stack text.
std::vector<Frame> ParseStack(std::string_view text);

/// What a progress file says so far; never fails.
Progress ParseUpdates(std::string_view text);

}  // namespace vexo::ablunit
