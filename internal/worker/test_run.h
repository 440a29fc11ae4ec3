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
  std::string name;
  std::string className;  ///< only for a test suite file, whose cases come from several classes
  std::string status;     ///< "passed", "failed", "error" or "skipped"
  std::string message;
  std::string errorType;
  std::string file;  ///< the project file and line where the test failed
  int64_t line = 0;
  std::vector<std::string> stack;  ///< "file:line routine", project frames only
  int64_t durationMs = 0;
  static auto JsonFields() {
    using base::json::Field;
    using C = TestCaseResult;
    return std::tuple{Field("name", &C::name),
                      Field("class", &C::className).OmitEmpty(),
                      Field("status", &C::status),
                      Field("message", &C::message).OmitEmpty(),
                      Field("errorType", &C::errorType).OmitEmpty(),
                      Field("file", &C::file).OmitEmpty(),
                      Field("line", &C::line).OmitEmpty(),
                      Field("stack", &C::stack).OmitEmpty(),
                      Field("durationMs", &C::durationMs).OmitEmpty()};
  }
};

/// The result of one planned test file.
struct TestFileResult {
  std::string file;
  std::string outcome;  ///< "passed", "failed", "error", "interrupted", "crashed", "not run", ...
  int64_t tests = 0, passed = 0, failed = 0, errors = 0, skipped = 0;
  std::vector<TestCaseResult> cases;
  std::vector<std::string> messages;
  std::vector<Diagnostic> diagnostics;
  std::string output;
  std::vector<std::string> warnings;
  static auto JsonFields() {
    using base::json::Field;
    using F = TestFileResult;
    return std::tuple{Field("file", &F::file),
                      Field("outcome", &F::outcome),
                      Field("tests", &F::tests),
                      Field("passed", &F::passed),
                      Field("failed", &F::failed),
                      Field("errors", &F::errors),
                      Field("skipped", &F::skipped),
                      Field("cases", &F::cases).OmitEmpty(),
                      Field("messages", &F::messages).OmitEmpty(),
                      Field("diagnostics", &F::diagnostics).OmitEmpty(),
                      Field("output", &F::output).OmitEmpty(),
                      Field("warnings", &F::warnings).OmitEmpty()};
  }
};

/// Counts over all files.
struct TestSummary {
  int64_t files = 0, tests = 0, passed = 0, failed = 0, errors = 0, skipped = 0;
  static auto JsonFields() {
    using base::json::Field;
    using S = TestSummary;
    return std::tuple{Field("files", &S::files),   Field("tests", &S::tests),
                      Field("passed", &S::passed), Field("failed", &S::failed),
                      Field("errors", &S::errors), Field("skipped", &S::skipped)};
  }
};

/// What is known of a session that died during a test run.
struct Crash {
  std::string error;  ///< the one-shot run's message
  std::string file;   ///< the file that was running
  std::string test;   ///< the test that was running
  std::string protrace;
  std::vector<std::string> stack;  ///< the first 20 non-empty lines of the protrace file
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("error", &Crash::error), Field("file", &Crash::file).OmitEmpty(),
                      Field("test", &Crash::test).OmitEmpty(), Field("protrace", &Crash::protrace),
                      Field("stack", &Crash::stack).OmitEmpty()};
  }
};

/// The outcome of a test run.
struct TestsResult {
  std::optional<Timing> timing;
  std::string environment;
  oe::Installation openEdge;
  bool success = false;  ///< at least one file was planned and every file passed
  TestSummary summary;
  std::vector<TestFileResult> files;
  int64_t durationMs = 0;
  bool timedOut = false;
  std::optional<worker::Crash> crash;
  std::string output;
  std::vector<DatabaseStatus> databases;
  std::string note;
  static auto JsonFields() {
    using base::json::Field;
    using R = TestsResult;
    return std::tuple{Field("timing", &R::timing).OmitEmpty(),
                      Field("environment", &R::environment),
                      Field("openEdge", &R::openEdge),
                      Field("success", &R::success),
                      Field("summary", &R::summary),
                      Field("files", &R::files),
                      Field("durationMs", &R::durationMs),
                      Field("timedOut", &R::timedOut).OmitEmpty(),
                      Field("crash", &R::crash).OmitEmpty(),
                      Field("output", &R::output).OmitEmpty(),
                      Field("databases", &R::databases).OmitEmpty(),
                      Field("note", &R::note).OmitEmpty()};
  }
};

/// The test roots of an environment: `testRoots`, else the paths of `sourceRoots`, else ".".
std::vector<std::string> TestRoots(const Session& s);

/// The test files under the given files and folders (the test roots when none), each path
/// shown as results show paths, with a warning where an error inside a test's blocks would not
/// fail the test. Errors: "%s is outside the test roots (%s)", "%s: not found", "%s has no @Test
/// methods or procedures and is not a @TestSuite", read errors.
base::Result<std::vector<ablunit::TestFile>> ListTests(const Session& s,
                                                       const std::vector<std::string>& paths);

/// Runs the tests of `paths` (files, folders or "file#test"; the test roots when none) in one
/// OpenEdge process. `all` lists the tests that passed too; `timeout` above zero replaces the
/// default limit of 600 seconds. A session that dies or runs out of time still gives a result.
/// Errors: the environment's policy ("running tests is disabled for environment %q: ..."),
/// planning errors, the run folder's, the library's, the tests program's own error text.
base::Result<TestsResult> RunTests(const base::Context& ctx, const Session& s,
                                   const std::vector<std::string>& paths, bool all,
                                   std::chrono::nanoseconds timeout);

}  // namespace vexo::worker
