// The tools that work on a project's ABL source.
#include <algorithm>
#include <chrono>
#include <optional>

#include "internal/ablunit/ablunit.h"
#include "internal/base/format.h"
#include "internal/mcpserver/tools.h"
#include "internal/worker/compile.h"
#include "internal/worker/listing.h"
#include "internal/worker/preprocess.h"
#include "internal/worker/run.h"
#include "internal/worker/test_run.h"
#include "internal/worker/timing.h"
#include "internal/worker/xref.h"

namespace vexo::mcpserver {
namespace {

using base::json::Field;

constexpr const char* kEnvDescription =
    "environment name; the project's default environment if omitted";
constexpr const char* kProjectDescription =
    "project root directory; the server's project if omitted";

struct CheckSyntaxInput {
  std::vector<std::string> files;
  std::string env;
  std::string project;
  static auto JsonFields() {
    return std::tuple{
        Field("files", &CheckSyntaxInput::files)
            .Describe("ABL source files to check (.p, .w, .cls, .i), relative to the project root "
                      "or absolute"),
        Field("env", &CheckSyntaxInput::env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &CheckSyntaxInput::project).OmitEmpty().Describe(kProjectDescription)};
  }
};

constexpr const char* kCheckSyntaxDescription =
    "Compiles one or more ABL source files (.p, .w, .cls, .i) with the OpenEdge compiler, without "
    "saving r-code, and returns structured diagnostics per file: each with its file, line, column, "
    "OpenEdge message number and text, and the source line. Errors in include files are reported "
    "against the include file. Uses the environment's PROPATH and database connections, so code "
    "referencing tables compiles as it would in the application.";

struct PreprocessInput {
  std::string file;
  std::string env;
  std::string project;
  static auto JsonFields() {
    return std::tuple{
        Field("file", &PreprocessInput::file)
            .Describe("ABL source file (.p, .w, .cls, .i), relative to the project root or "
                      "absolute"),
        Field("env", &PreprocessInput::env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &PreprocessInput::project).OmitEmpty().Describe(kProjectDescription)};
  }
};

constexpr const char* kPreprocessDescription =
    "Returns the fully preprocessed source of an ABL file, as the compiler sees it: include files "
    "expanded, preprocessor names replaced and &IF branches resolved. The result is written to "
    "the 'output' file in the project's work folder and also returned inline as 'content' when "
    "under 32 KB, with its line and byte counts. Line numbers in the output don't match the "
    "original files. The compiler diagnostics of the file come with it.";

struct XrefInput {
  std::string file;
  std::vector<std::string> types;
  std::string object;
  std::string inFile;
  int64_t offset = 0;
  int64_t limit = 0;
  std::string env;
  std::string project;
  static auto JsonFields() {
    return std::tuple{
        Field("file", &XrefInput::file)
            .Describe("ABL source file (.p, .w, .cls), relative to the project root or absolute"),
        Field("types", &XrefInput::types)
            .OmitEmpty()
            .Describe("reference types to return, e.g. ACCESS, UPDATE, SEARCH, RUN, INCLUDE (all "
                      "but STRING, COMPILE, CPINTERNAL, CPSTREAM if omitted)"),
        Field("object", &XrefInput::object)
            .OmitEmpty()
            .Describe("only references whose object or context contains this text "
                      "(case-insensitive), e.g. a table or field name"),
        Field("inFile", &XrefInput::inFile)
            .OmitEmpty()
            .Describe("only references located in a file whose path contains this text, e.g. an "
                      "include file name"),
        Field("offset", &XrefInput::offset)
            .OmitEmpty()
            .Describe("number of matching references to skip (default 0)"),
        Field("limit", &XrefInput::limit)
            .OmitEmpty()
            .Describe("maximum references to return (default 100, at most 1000)"),
        Field("env", &XrefInput::env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &XrefInput::project).OmitEmpty().Describe(kProjectDescription)};
  }
};

constexpr const char* kXrefDescription =
    "Compiles an ABL file with XREF-XML and returns what it references: ACCESS and UPDATE of "
    "fields (with the table as context), SEARCH of tables (with the index chosen as context; "
    "WHOLE-INDEX means no index bracket, so the whole table is read), CREATE, DELETE, INCLUDE, "
    "RUN, NEW, INVOKE, FUNCTION, PROCEDURE, METHOD, CONSTRUCTOR, PROPERTY and CLASS, each with the "
    "file and line where it stands. 'counts' gives the number of references of every type. "
    "STRING, COMPILE, CPINTERNAL and CPSTREAM are left out unless asked for with 'types'. Narrow "
    "the list with 'types', 'object' and 'inFile'; results page with 'nextOffset' as the next "
    "'offset'.";

struct ListingInput {
  std::string file;
  int64_t startLine = 0;
  int64_t maxLines = 0;
  std::string env;
  std::string project;
  static auto JsonFields() {
    return std::tuple{
        Field("file", &ListingInput::file)
            .Describe("ABL source file (.p, .w, .cls), relative to the project root or absolute"),
        Field("startLine", &ListingInput::startLine)
            .OmitEmpty()
            .Describe("first listing line to return (default 1)"),
        Field("maxLines", &ListingInput::maxLines)
            .OmitEmpty()
            .Describe("number of listing lines to return (default 0: block summary only; at most "
                      "500)"),
        Field("env", &ListingInput::env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &ListingInput::project).OmitEmpty().Describe(kProjectDescription)};
  }
};

constexpr const char* kListingDescription =
    "Compiles an ABL file with LISTING and returns its block summary: each block's file, start "
    "line and type, whether it starts a transaction, its label, and the buffers and frames scoped "
    "to it. Use it to check transaction and buffer scope. With 'maxLines' it also returns that "
    "many listing lines from 'startLine', each with include depth, source line number, block depth "
    "and the code; 'totalLines' says how many listing lines there are.";

struct RunInput {
  std::string file;
  int64_t timeoutSeconds = 0;
  std::vector<std::string> trace;
  std::string env;
  std::string project;
  static auto JsonFields() {
    return std::tuple{
        Field("file", &RunInput::file)
            .Describe("the .p procedure to run, relative to the project root, inside one of the "
                      "environment's runnableRoots"),
        Field("timeoutSeconds", &RunInput::timeoutSeconds)
            .OmitEmpty()
            .Describe("maximum run time in seconds (default 120, at most 600)"),
        Field("trace", &RunInput::trace)
            .OmitEmpty()
            .Describe("what to log during the run: queries, calls (default none)"),
        Field("env", &RunInput::env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &RunInput::project).OmitEmpty().Describe(kProjectDescription)};
  }
};

constexpr const char* kRunDescription =
    "Runs an existing .p procedure from one of the environment's runnable roots in an OpenEdge "
    "batch session, with the environment's PROPATH and database connections. Returns the outcome "
    "(completed, error, stop, quit, or crashed if the session died), the ABL errors the run "
    "raised, "
    "what the procedure wrote to the console and how long it took. The procedure may change data "
    "in the connected databases. Disabled unless the environment's policy allows it (policy.run). "
    "With 'trace' the run is also logged: 'queries' gives each FOR EACH and QUERY that ran, the "
    "index chosen for each table and the records read against the records the program got, with "
    "warnings for whole-index reads, indexes that don't select and client sorts; 'calls' gives "
    "the call tree of RUN statements, functions, methods and NEW, calls from one place merged with "
    "a count. FIND statements aren't logged. A trace slows the run and its log grows with it: "
    "trace a small case.";

constexpr int64_t kTestNamesLimit = 300;

struct ListTestsInput {
  std::vector<std::string> paths;
  bool suitesOnly = false;
  std::optional<bool> testNames;
  std::string env;
  std::string project;
  static auto JsonFields() {
    return std::tuple{
        Field("paths", &ListTestsInput::paths)
            .OmitEmpty()
            .Describe("test files or folders inside the test roots, relative to the project root; "
                      "all test roots if omitted"),
        Field("suitesOnly", &ListTestsInput::suitesOnly)
            .OmitEmpty()
            .Describe("only the @TestSuite files, with their members"),
        Field("testNames", &ListTestsInput::testNames)
            .OmitEmpty()
            .Describe("list each file's test names: by default only up to 300 tests in all, else "
                      "counts only"),
        Field("env", &ListTestsInput::env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &ListTestsInput::project).OmitEmpty().Describe(kProjectDescription)};
  }
};

/// A test file of the list, with the number of its tests kept when the names are left out.
struct ListedTestFile {
  std::string file;
  std::string kind;
  std::string className;
  std::vector<ablunit::Test> tests;
  std::vector<std::string> suite;
  std::vector<std::string> warnings;
  int64_t testCount = 0;
  static auto JsonFields() {
    using F = ListedTestFile;
    return std::tuple{Field("file", &F::file),
                      Field("kind", &F::kind),
                      Field("class", &F::className).OmitEmpty(),
                      Field("tests", &F::tests).OmitEmpty(),
                      Field("suite", &F::suite).OmitEmpty(),
                      Field("warnings", &F::warnings).OmitEmpty(),
                      Field("testCount", &F::testCount)};
  }
};

struct ListTestsOutput {
  std::string environment;
  std::vector<std::string> testRoots;
  std::vector<ListedTestFile> files;
  int64_t tests = 0;
  int64_t suites = 0;
  std::string note;
  static auto JsonFields() {
    using O = ListTestsOutput;
    return std::tuple{Field("environment", &O::environment),
                      Field("testRoots", &O::testRoots),
                      Field("files", &O::files),
                      Field("tests", &O::tests),
                      Field("suites", &O::suites),
                      Field("note", &O::note).OmitEmpty()};
  }
};

std::string ListTestsDescription() {
  return std::string(
             "Lists the ABLUnit test files under the environment's test roots (or the given files "
             "and folders): each test class or procedure with its @Test methods or procedures "
             "(name, line, @Ignore, expected error), and each @TestSuite with its members. Narrow "
             "it with paths (a folder or files) or suitesOnly; above ") +
         std::to_string(kTestNamesLimit) +
         " tests, test names are left out (counts kept) unless testNames " +
         "is true. Reads the source files: no OpenEdge needed. " +
         "Warns about test files without BLOCK-LEVEL ON ERROR UNDO, THROW, where a failed "
         "assertion inside a " +
         "block doesn't fail its test.";
}

struct RunTestsInput {
  std::vector<std::string> tests;
  bool showPassed = false;
  int64_t timeoutSeconds = 0;
  std::string env;
  std::string project;
  static auto JsonFields() {
    return std::tuple{
        Field("tests", &RunTestsInput::tests)
            .OmitEmpty()
            .Describe("test files or folders relative to the project root, or 'file#method' for "
                      "one test; all tests under the test roots if omitted"),
        Field("showPassed", &RunTestsInput::showPassed)
            .OmitEmpty()
            .Describe("also list the tests that passed (by default only their count)"),
        Field("timeoutSeconds", &RunTestsInput::timeoutSeconds)
            .OmitEmpty()
            .Describe("maximum run time in seconds (default 600, at most 3600)"),
        Field("env", &RunTestsInput::env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &RunTestsInput::project).OmitEmpty().Describe(kProjectDescription)};
  }
};

constexpr const char* kRunTestsDescription =
    "Runs ABLUnit tests in a fresh OpenEdge session with the environment's PROPATH and database "
    "connections: whole files, folders, or one test as 'file#method'. Each file runs on its own, "
    "so a file that doesn't compile is reported (with its compiler errors) without stopping the "
    "others. Returns a summary and, for each file, its outcome and counts, the tests that didn't "
    "pass with their message and the project file and line where they failed, the file's console "
    "output and warnings. If the run times out, the files that finished are still reported. If "
    "the session dies, the file that was running is 'crashed' and 'crash' gives the test it was in "
    "and where OpenEdge's protrace file is. Tests may change data in the connected databases. "
    "Disabled unless the environment's policy allows it (policy.tests).";

// Seconds raised to 0 and cut to `max`, as a duration; 0 leaves the operation's default.
std::chrono::nanoseconds Seconds(int64_t seconds, int64_t max) {
  return std::chrono::seconds(std::clamp<int64_t>(seconds, 0, max));
}

// The answer of the test list: the files (only suites when asked), with their test names while
// they are few or when asked for.
ListTestsOutput ListedTests(const std::string& environment, std::vector<std::string> roots,
                            std::vector<ablunit::TestFile> files, bool suites_only,
                            std::optional<bool> test_names) {
  ListTestsOutput out;
  out.environment = environment;
  out.testRoots = std::move(roots);
  for (auto& f : files) {
    if (suites_only && !f.is_suite) continue;
    ListedTestFile l;
    l.testCount = static_cast<int64_t>(f.tests.size());
    l.file = std::move(f.file);
    l.kind = std::move(f.kind);
    l.className = std::move(f.class_name);
    l.tests = std::move(f.tests);
    l.suite = std::move(f.suite);
    l.warnings = std::move(f.warnings);
    out.tests += l.testCount;
    if (f.is_suite) ++out.suites;
    out.files.push_back(std::move(l));
  }
  bool keep = test_names ? *test_names : out.tests <= kTestNamesLimit;
  if (!keep) {
    for (auto& f : out.files) f.tests.clear();
    if (!test_names) {
      out.note = base::Format(
          "%d tests in %d files: test names are left out (testCount kept). Pass a folder or files "
          "in paths to list theirs, or testNames: true for all.",
          out.tests, out.files.size());
    }
  }
  return out;
}

}  // namespace

void AddCodeTools(Server& server, Tools& tools) {
  server.AddTool<CheckSyntaxInput, worker::CheckSyntaxResult>(
      {"vexo-check-syntax",
       "ABL check syntax",
       kCheckSyntaxDescription,
       {.read_only = true, .idempotent = true, .open_world = false}},
      [&tools](const Request& req,
               const CheckSyntaxInput& in) -> base::Result<worker::CheckSyntaxResult> {
        auto s = tools.Session(in.project, in.env);
        if (!s.ok()) return s.error();
        auto [ctx, timing] = worker::WithTiming(req.ctx);
        auto r = worker::CheckSyntax(ctx, **s, in.files);
        if (!r.ok()) return r.error();
        r->timing = worker::Done(timing);
        return r;
      });

  server.AddTool<PreprocessInput, worker::PreprocessResult>(
      {"vexo-preprocess",
       "ABL preprocess",
       kPreprocessDescription,
       {.read_only = true, .idempotent = true, .open_world = false}},
      [&tools](const Request& req,
               const PreprocessInput& in) -> base::Result<worker::PreprocessResult> {
        auto s = tools.Session(in.project, in.env);
        if (!s.ok()) return s.error();
        auto [ctx, timing] = worker::WithTiming(req.ctx);
        auto r = worker::Preprocess(ctx, **s, in.file);
        if (!r.ok()) return r.error();
        r->timing = worker::Done(timing);
        return r;
      });

  server.AddTool<XrefInput, worker::XrefResult>(
      {"vexo-xref",
       "ABL cross-reference",
       kXrefDescription,
       {.read_only = true, .idempotent = true, .open_world = false}},
      [&tools](const Request& req, const XrefInput& in) -> base::Result<worker::XrefResult> {
        auto s = tools.Session(in.project, in.env);
        if (!s.ok()) return s.error();
        worker::XrefFilter filter;
        filter.types = in.types;
        filter.text = in.object;
        filter.file = in.inFile;
        filter.offset = std::max<int64_t>(in.offset, 0);
        filter.limit = in.limit;
        auto [ctx, timing] = worker::WithTiming(req.ctx);
        auto r = worker::Xref(ctx, **s, in.file, filter);
        if (!r.ok()) return r.error();
        r->timing = worker::Done(timing);
        return r;
      });

  server.AddTool<ListingInput, worker::ListingResult>(
      {"vexo-listing",
       "ABL compiler listing",
       kListingDescription,
       {.read_only = true, .idempotent = true, .open_world = false}},
      [&tools](const Request& req, const ListingInput& in) -> base::Result<worker::ListingResult> {
        auto s = tools.Session(in.project, in.env);
        if (!s.ok()) return s.error();
        auto [ctx, timing] = worker::WithTiming(req.ctx);
        auto r = worker::Listing(ctx, **s, in.file, in.startLine, in.maxLines);
        if (!r.ok()) return r.error();
        r->timing = worker::Done(timing);
        return r;
      });

  server.AddTool<RunInput, worker::RunResult>(
      {"vexo-run",
       "Run an ABL procedure",
       kRunDescription,
       {.destructive = true, .open_world = false}},
      [&tools](const Request& req, const RunInput& in) -> base::Result<worker::RunResult> {
        auto s = tools.Session(in.project, in.env);
        if (!s.ok()) return s.error();
        auto [ctx, timing] = worker::WithTiming(req.ctx);
        auto r = worker::Run(ctx, **s, in.file, Seconds(in.timeoutSeconds, 600), in.trace);
        if (!r.ok()) return r.error();
        r->timing = worker::Done(timing);
        return r;
      });

  server.AddTool<ListTestsInput, ListTestsOutput>(
      {"vexo-list-tests",
       "List ABLUnit tests",
       ListTestsDescription(),
       {.read_only = true, .idempotent = true, .open_world = false}},
      [&tools](const Request&, const ListTestsInput& in) -> base::Result<ListTestsOutput> {
        auto s = tools.Session(in.project, in.env);
        if (!s.ok()) return s.error();
        auto files = worker::ListTests(**s, in.paths);
        if (!files.ok()) return files.error();
        return ListedTests((*s)->Environment, worker::TestRoots(**s), std::move(*files),
                           in.suitesOnly, in.testNames);
      });

  server.AddTool<RunTestsInput, worker::TestsResult>(
      {"vexo-run-tests",
       "Run ABLUnit tests",
       kRunTestsDescription,
       {.destructive = true, .open_world = false}},
      [&tools](const Request& req, const RunTestsInput& in) -> base::Result<worker::TestsResult> {
        auto s = tools.Session(in.project, in.env);
        if (!s.ok()) return s.error();
        auto [ctx, timing] = worker::WithTiming(req.ctx);
        auto r =
            worker::RunTests(ctx, **s, in.tests, in.showPassed, Seconds(in.timeoutSeconds, 3600));
        if (!r.ok()) return r.error();
        r->timing = worker::Done(timing);
        return r;
      });
}

}  // namespace vexo::mcpserver
