// ABLUnit testing through a session: the test files of an environment found from source, and
// test runs in one OpenEdge process of their own, each file in its own numbered folder.
//
// The tests program writes, for the n-th file of its request, into <run folder>/<n>:
// "output.txt" (the console output of the file's tests), "updates.txt" (ABLUnit's progress),
// "results.xml" (ABLUnit's report) and "outcome.json" ({outcome: "ran" or what stopped the file,
// errors}); its answer file holds {error, databases}.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/ablunit/ablunit.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/oe/installation.h"
#include "internal/worker/compile.h"
#include "internal/worker/database_status.h"
#include "internal/worker/session.h"
#include "internal/worker/timing.h"

namespace vexo::worker {

/// One test case of a file result: one that did not pass (or any, when all are asked for).
struct TestCaseResult {
  std::string Name;
  std::string ClassName;  ///< only for a test suite file, whose cases come from several classes
  std::string Status;     ///< "passed", "failed", "error" or "skipped"
  std::string Message;
  std::string ErrorType;
  std::string File;  ///< the project file and line where the test failed
  int64_t Line = 0;
  std::vector<std::string> Stack;  ///< "file:line routine", project frames only
  int64_t DurationMs = 0;
  static auto JsonFields() {
    using base::json::Field;
    using C = TestCaseResult;
    return std::tuple{Field("name", &C::Name),
                      Field("class", &C::ClassName).OmitEmpty(),
                      Field("status", &C::Status),
                      Field("message", &C::Message).OmitEmpty(),
                      Field("errorType", &C::ErrorType).OmitEmpty(),
                      Field("file", &C::File).OmitEmpty(),
                      Field("line", &C::Line).OmitEmpty(),
                      Field("stack", &C::Stack).OmitEmpty(),
                      Field("durationMs", &C::DurationMs).OmitEmpty()};
  }
};

/// The result of one planned test file.
struct TestFileResult {
  std::string File;
  std::string Outcome;  ///< "passed", "failed", "error", "interrupted", "crashed", "not run", ...
  int64_t Tests = 0, Passed = 0, Failed = 0, Errors = 0, Skipped = 0;
  std::vector<TestCaseResult> Cases;
  std::vector<std::string> Messages;
  std::vector<Diagnostic> Diagnostics;
  std::string Output;
  std::vector<std::string> Warnings;
  static auto JsonFields() {
    using base::json::Field;
    using F = TestFileResult;
    return std::tuple{Field("file", &F::File),
                      Field("outcome", &F::Outcome),
                      Field("tests", &F::Tests),
                      Field("passed", &F::Passed),
                      Field("failed", &F::Failed),
                      Field("errors", &F::Errors),
                      Field("skipped", &F::Skipped),
                      Field("cases", &F::Cases).OmitEmpty(),
                      Field("messages", &F::Messages).OmitEmpty(),
                      Field("diagnostics", &F::Diagnostics).OmitEmpty(),
                      Field("output", &F::Output).OmitEmpty(),
                      Field("warnings", &F::Warnings).OmitEmpty()};
  }
};

/// Counts over all files.
struct TestSummary {
  int64_t Files = 0, Tests = 0, Passed = 0, Failed = 0, Errors = 0, Skipped = 0;
  static auto JsonFields() {
    using base::json::Field;
    using S = TestSummary;
    return std::tuple{Field("files", &S::Files),   Field("tests", &S::Tests),
                      Field("passed", &S::Passed), Field("failed", &S::Failed),
                      Field("errors", &S::Errors), Field("skipped", &S::Skipped)};
  }
};

/// What is known of a session that died during a test run.
struct Crash {
  std::string Error;  ///< the one-shot run's message
  std::string File;   ///< the file that was running
  std::string Test;   ///< the test that was running
  std::string Protrace;
  std::vector<std::string> Stack;  ///< the first 20 non-empty lines of the protrace file
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("error", &Crash::Error), Field("file", &Crash::File).OmitEmpty(),
                      Field("test", &Crash::Test).OmitEmpty(), Field("protrace", &Crash::Protrace),
                      Field("stack", &Crash::Stack).OmitEmpty()};
  }
};

/// The outcome of a test run.
struct TestsResult {
  std::optional<worker::Timing> Timing;
  std::string Environment;
  oe::Installation OpenEdge;
  bool Success = false;  ///< at least one file was planned and every file passed
  TestSummary Summary;
  std::vector<TestFileResult> Files;
  int64_t DurationMs = 0;
  bool TimedOut = false;
  std::optional<worker::Crash> Crash;
  std::string Output;
  std::vector<DatabaseStatus> Databases;
  std::string Note;
  static auto JsonFields() {
    using base::json::Field;
    using R = TestsResult;
    return std::tuple{Field("timing", &R::Timing).OmitEmpty(),
                      Field("environment", &R::Environment),
                      Field("openEdge", &R::OpenEdge),
                      Field("success", &R::Success),
                      Field("summary", &R::Summary),
                      Field("files", &R::Files),
                      Field("durationMs", &R::DurationMs),
                      Field("timedOut", &R::TimedOut).OmitEmpty(),
                      Field("crash", &R::Crash).OmitEmpty(),
                      Field("output", &R::Output).OmitEmpty(),
                      Field("databases", &R::Databases).OmitEmpty(),
                      Field("note", &R::Note).OmitEmpty()};
  }
};

/// The test roots of an environment: `testRoots`, else the paths of `sourceRoots`, else ".".
std::vector<std::string> TestRoots(const Session& s);

/// The test files under the given files and folders (when none, the test roots that may hold a
/// caller's files: Session::CountsForCallers), each path shown as results show paths, with a
/// warning where an error inside a test's blocks would not fail the test. Errors: "%s is outside
/// the test roots (%s)", "%s: not found", "%s has no @Test methods or procedures and is not a
/// @TestSuite", read errors.
base::Result<std::vector<ablunit::TestFile>> ListTests(const Session& s,
                                                       const std::vector<std::string>& paths);

/// Runs the tests of `paths` (files, folders or "file#test"; the test roots when none) in one
/// OpenEdge process. `all` lists the tests that passed too; `timeout` above zero replaces the
/// default limit of 600 seconds. A session that dies or runs out of time still gives a result.
/// Errors: Session::PolicyRefusal,
/// planning errors, the run folder's, the library's, the tests program's own error text.
base::Result<TestsResult> RunTests(const base::Context& ctx, const Session& s,
                                   const std::vector<std::string>& paths, bool all,
                                   std::chrono::nanoseconds timeout);

}  // namespace vexo::worker
