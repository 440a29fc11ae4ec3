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

// The arguments of vexo-check-syntax, bound to JSON by JsonFields. Files is a list, so one call
// can check several sources. Env and Project are OmitEmpty, so a client may leave them out, and
// they go unchanged to tools.Session.
struct CheckSyntaxInput {
  std::vector<std::string> Files;
  std::string Env;
  std::string Project;
  // Pairs each JSON name with the member it fills. The Describe text gives each field's
  // description, so a change to a field's meaning should update its text here.
  static auto JsonFields() {
    return std::tuple{
        Field("files", &CheckSyntaxInput::Files)
            .Describe("ABL source files to check (.p, .w, .cls, .i), relative to the project root "
                      "or absolute"),
        Field("env", &CheckSyntaxInput::Env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &CheckSyntaxInput::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// The client-facing text of vexo-check-syntax. AddCheckSyntaxTool passes it as the third element
// of the tool spec.
constexpr const char* kCheckSyntaxDescription =
    "Compiles one or more ABL source files (.p, .w, .cls, .i) with the OpenEdge compiler, without "
    "saving r-code, and returns structured diagnostics per file: each with its file, line, column, "
    "OpenEdge message number and text, and the source line. Errors in include files are reported "
    "against the include file. Uses the environment's PROPATH and database connections, so code "
    "referencing tables compiles as it would in the application.";

// Same shape as CheckSyntaxInput, but it takes a single File instead of a list, since one
// preprocessed output is produced per call.
struct PreprocessInput {
  std::string File;
  std::string Env;
  std::string Project;
  static auto JsonFields() {
    return std::tuple{
        Field("file", &PreprocessInput::File)
            .Describe("ABL source file (.p, .w, .cls, .i), relative to the project root or "
                      "absolute"),
        Field("env", &PreprocessInput::Env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &PreprocessInput::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// The 32 KB inline cut and the work-folder output file are promised to clients here. The code in
// this file does not apply them; it only forwards File to worker::Preprocess.
constexpr const char* kPreprocessDescription =
    "Returns the fully preprocessed source of an ABL file, as the compiler sees it: include files "
    "expanded, preprocessor names replaced and &IF branches resolved. The result is written to "
    "the 'output' file in the project's work folder and also returned inline as 'content' when "
    "under 32 KB, with its line and byte counts. Line numbers in the output don't match the "
    "original files. The compiler diagnostics of the file come with it.";

// The arguments of vexo-xref. Offset and Limit default to 0 when omitted. AddXrefTool raises a
// negative Offset to 0 but passes Limit through as is, so the default of 100 and the cap of 1000
// in its description are not enforced in this file.
struct XrefInput {
  std::string File;
  std::vector<std::string> Types;
  std::string Object;
  std::string InFile;
  int64_t Offset = 0;
  int64_t Limit = 0;
  std::string Env;
  std::string Project;
  // Types, Object and InFile become the XrefFilter fields Types, Text and File in AddXrefTool. The
  // JSON names differ from the filter's member names.
  static auto JsonFields() {
    return std::tuple{
        Field("file", &XrefInput::File)
            .Describe("ABL source file (.p, .w, .cls), relative to the project root or absolute"),
        Field("types", &XrefInput::Types)
            .OmitEmpty()
            .Describe("reference types to return, e.g. ACCESS, UPDATE, SEARCH, RUN, INCLUDE (all "
                      "but STRING, COMPILE, CPINTERNAL, CPSTREAM if omitted)"),
        Field("object", &XrefInput::Object)
            .OmitEmpty()
            .Describe("only references whose object or context contains this text "
                      "(case-insensitive), e.g. a table or field name"),
        Field("inFile", &XrefInput::InFile)
            .OmitEmpty()
            .Describe("only references located in a file whose path contains this text, e.g. an "
                      "include file name"),
        Field("offset", &XrefInput::Offset)
            .OmitEmpty()
            .Describe("number of matching references to skip (default 0)"),
        Field("limit", &XrefInput::Limit)
            .OmitEmpty()
            .Describe("maximum references to return (default 100, at most 1000)"),
        Field("env", &XrefInput::Env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &XrefInput::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// The client-facing text of vexo-xref. 'nextOffset' and 'counts' are output fields of
// worker::XrefResult; this file never reads or sets them.
constexpr const char* kXrefDescription =
    "Compiles an ABL file with XREF-XML and returns what it references: ACCESS and UPDATE of "
    "fields (with the table as context), SEARCH of tables (with the index chosen as context; "
    "WHOLE-INDEX means no index bracket, so the whole table is read), CREATE, DELETE, INCLUDE, "
    "RUN, NEW, INVOKE, FUNCTION, PROCEDURE, METHOD, CONSTRUCTOR, PROPERTY and CLASS, each with the "
    "file and line where it stands. 'counts' gives the number of references of every type. "
    "STRING, COMPILE, CPINTERNAL and CPSTREAM are left out unless asked for with 'types'. Narrow "
    "the list with 'types', 'object' and 'inFile'; results page with 'nextOffset' as the next "
    "'offset'.";

// The arguments of vexo-listing. StartLine and MaxLines stay 0 when omitted and reach
// worker::Listing unchanged, so the defaults and the 500-line cap in their descriptions are not
// applied here.
struct ListingInput {
  std::string File;
  int64_t StartLine = 0;
  int64_t MaxLines = 0;
  std::string Env;
  std::string Project;
  static auto JsonFields() {
    return std::tuple{
        Field("file", &ListingInput::File)
            .Describe("ABL source file (.p, .w, .cls), relative to the project root or absolute"),
        Field("startLine", &ListingInput::StartLine)
            .OmitEmpty()
            .Describe("first listing line to return (default 1)"),
        Field("maxLines", &ListingInput::MaxLines)
            .OmitEmpty()
            .Describe("number of listing lines to return (default 0: block summary only; at most "
                      "500)"),
        Field("env", &ListingInput::Env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &ListingInput::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// The client-facing text of vexo-listing, passed as the description in AddListingTool.
constexpr const char* kListingDescription =
    "Compiles an ABL file with LISTING and returns its block summary: each block's file, start "
    "line and type, whether it starts a transaction, its label, and the buffers and frames scoped "
    "to it. Use it to check transaction and buffer scope. With 'maxLines' it also returns that "
    "many listing lines from 'startLine', each with include depth, source line number, block depth "
    "and the code; 'totalLines' says how many listing lines there are.";

// The arguments of vexo-run. TimeoutSeconds goes through Seconds with a cap of 600, so an omitted
// or negative value becomes a zero duration. Trace is forwarded as given, with no check of its
// entries here.
struct RunInput {
  std::string File;
  int64_t TimeoutSeconds = 0;
  std::vector<std::string> Trace;
  std::string Env;
  std::string Project;
  static auto JsonFields() {
    return std::tuple{
        Field("file", &RunInput::File)
            .Describe("the .p procedure to run, relative to the project root, inside one of the "
                      "environment's runnableRoots"),
        Field("timeoutSeconds", &RunInput::TimeoutSeconds)
            .OmitEmpty()
            .Describe("maximum run time in seconds (default 120, at most 600)"),
        Field("trace", &RunInput::Trace)
            .OmitEmpty()
            .Describe("what to log during the run: queries, calls (default none)"),
        Field("env", &RunInput::Env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &RunInput::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// The client-facing text of vexo-run. It is long because it explains the trace output, which the
// caller can only request through the 'trace' field.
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

// The name-listing threshold that ListedTests applies to the total test count.
// ListTestsDescription splices it in with std::to_string, but the testNames field description
// writes 300 out as text, so that string must change along with this constant.
constexpr int64_t kTestNamesLimit = 300;

// The arguments of vexo-list-tests. TestNames is an optional<bool> so that three cases can be told
// apart. When absent, names are kept only up to kTestNamesLimit tests. When true, names are always
// kept. When false, names are always dropped, with no note. An empty Paths is passed as is to
// worker::ListTests.
struct ListTestsInput {
  std::vector<std::string> Paths;
  bool SuitesOnly = false;
  std::optional<bool> TestNames;
  std::string Env;
  std::string Project;
  static auto JsonFields() {
    return std::tuple{
        Field("paths", &ListTestsInput::Paths)
            .OmitEmpty()
            .Describe("test files or folders inside the test roots, relative to the project root; "
                      "all test roots if omitted"),
        Field("suitesOnly", &ListTestsInput::SuitesOnly)
            .OmitEmpty()
            .Describe("only the @TestSuite files, with their members"),
        Field("testNames", &ListTestsInput::TestNames)
            .OmitEmpty()
            .Describe("list each file's test names: by default only up to 300 tests in all, else "
                      "counts only"),
        Field("env", &ListTestsInput::Env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &ListTestsInput::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

/// A test file of the list, with the number of its tests kept when the names are left out.
struct ListedTestFile {
  // Copied or moved from the matching ablunit::TestFile member in ListedTests; each of these
  // fields has a same-named source member there.
  std::string File;
  std::string Kind;
  std::string ClassName;
  // Cleared by ListedTests when names are left out. Because the field is OmitEmpty, "tests" then
  // disappears from the JSON.
  std::vector<ablunit::Test> Tests;
  std::vector<std::string> Suite;
  std::vector<std::string> Warnings;
  // Set from Tests.size() before Tests is moved in and possibly cleared. It is not OmitEmpty, so
  // "testCount" is written even when it is 0.
  int64_t TestCount = 0;
  // ClassName is written as "class". OmitEmpty drops empty class, tests, suite and warnings, while
  // file, kind and testCount are always present.
  static auto JsonFields() {
    using F = ListedTestFile;
    return std::tuple{Field("file", &F::File),
                      Field("kind", &F::Kind),
                      Field("class", &F::ClassName).OmitEmpty(),
                      Field("tests", &F::Tests).OmitEmpty(),
                      Field("suite", &F::Suite).OmitEmpty(),
                      Field("warnings", &F::Warnings).OmitEmpty(),
                      Field("testCount", &F::TestCount)};
  }
};

// The answer of vexo-list-tests. Tests is the sum of TestCount over the listed files, and Suites
// counts the listed files whose IsSuite was set. Both count only the files that pass the
// suitesOnly filter. Note is set only when names were dropped by default.
struct ListTestsOutput {
  std::string Environment;
  std::vector<std::string> TestRoots;
  std::vector<ListedTestFile> Files;
  int64_t Tests = 0;
  int64_t Suites = 0;
  std::string Note;
  static auto JsonFields() {
    using O = ListTestsOutput;
    return std::tuple{Field("environment", &O::Environment),
                      Field("testRoots", &O::TestRoots),
                      Field("files", &O::Files),
                      Field("tests", &O::Tests),
                      Field("suites", &O::Suites),
                      Field("note", &O::Note).OmitEmpty()};
  }
};

// Built at run time, not held in a constexpr, because it splices in kTestNamesLimit. The first
// piece is wrapped in std::string so that each following + concatenates strings instead of adding
// to a char pointer.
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

// The arguments of vexo-run-tests. TimeoutSeconds is capped at 3600 through Seconds, while Tests
// and ShowPassed reach worker::RunTests unchanged.
struct RunTestsInput {
  std::vector<std::string> Tests;
  bool ShowPassed = false;
  int64_t TimeoutSeconds = 0;
  std::string Env;
  std::string Project;
  static auto JsonFields() {
    return std::tuple{
        Field("tests", &RunTestsInput::Tests)
            .OmitEmpty()
            .Describe("test files or folders relative to the project root, or 'file#method' for "
                      "one test; all tests under the test roots if omitted"),
        Field("showPassed", &RunTestsInput::ShowPassed)
            .OmitEmpty()
            .Describe("also list the tests that passed (by default only their count)"),
        Field("timeoutSeconds", &RunTestsInput::TimeoutSeconds)
            .OmitEmpty()
            .Describe("maximum run time in seconds (default 600, at most 3600)"),
        Field("env", &RunTestsInput::Env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &RunTestsInput::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// The client-facing text of vexo-run-tests, passed as the description in AddRunTestsTool.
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
  // std::clamp needs 0 <= max, which both callers meet with 600 and 3600. For example, Seconds(-5,
  // 600) gives 0s, Seconds(900, 600) gives 600s, and Seconds(45, 3600) gives 45s. The
  // std::chrono::seconds result converts implicitly to nanoseconds.
  return std::chrono::seconds(std::clamp<int64_t>(seconds, 0, max));
}

// The answer of the test list: the files (only suites when asked), with their test names while
// they are few or when asked for.
ListTestsOutput ListedTests(const std::string& environment, std::vector<std::string> roots,
                            std::vector<ablunit::TestFile> files, bool suites_only,
                            std::optional<bool> test_names) {
  ListTestsOutput out;
  out.Environment = environment;
  out.TestRoots = std::move(roots);
  // files is taken by value, so moving members out of each element is allowed and leaves the
  // caller's vector untouched.
  for (auto& f : files) {
    // Skipped files add nothing to Tests or Suites, so with suitesOnly the totals and the name
    // threshold cover only the suite files.
    if (suites_only && !f.IsSuite) continue;
    ListedTestFile l;
    // Counted before Tests is moved out of f, because the size of a moved-from vector cannot be
    // relied on.
    l.TestCount = static_cast<int64_t>(f.Tests.size());
    l.File = std::move(f.File);
    l.Kind = std::move(f.Kind);
    l.ClassName = std::move(f.ClassName);
    l.Tests = std::move(f.Tests);
    l.Suite = std::move(f.Suite);
    l.Warnings = std::move(f.Warnings);
    out.Tests += l.TestCount;
    // IsSuite is read after the other members were moved; it is not moved itself, so it still
    // holds its value.
    if (f.IsSuite) ++out.Suites;
    out.Files.push_back(std::move(l));
  }
  // The decision uses the total over the listed files. With testNames absent, 250 tests keep their
  // names, while 301 tests drop them and get a note. With testNames false, names are dropped with
  // no note; with true, they are kept even above the limit.
  bool keep = test_names ? *test_names : out.Tests <= kTestNamesLimit;
  if (!keep) {
    // Only the names go: each file keeps its TestCount, and OmitEmpty removes the empty "tests"
    // array from the output.
    for (auto& f : out.Files) f.Tests.clear();
    // The note appears only when the caller did not choose. An explicit testNames: false drops the
    // names silently.
    if (!test_names) {
      out.Note = base::Format(
          "%d tests in %d files: test names are left out (testCount kept). Pass a folder or files "
          "in paths to list theirs, or testNames: true for all.",
          out.Tests, out.Files.size());
    }
  }
  return out;
}

// Every tool below follows one pattern: open a session, start timing, call the worker, and attach
// Timing on success. The ReadOnly, Idempotent and OpenWorld annotations are given in the tool spec
// alongside the name, title and description.
void AddCheckSyntaxTool(Server& server, Tools& tools) {
  server.AddTool<CheckSyntaxInput, worker::CheckSyntaxResult>(
      {"vexo-check-syntax",
       "ABL check syntax",
       kCheckSyntaxDescription,
       {.ReadOnly = true, .Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req,
               const CheckSyntaxInput& in) -> base::Result<worker::CheckSyntaxResult> {
        // A failed session returns its error before timing starts, so the reported time covers
        // only the worker call. kSessionOnly is passed where vexo-list-tests passes its own list
        // of names.
        auto s = tools.Session(req.Ctx, in.Project, in.Env, kSessionOnly);
        if (!s.ok()) return s.error();
        // The ctx derived by WithTiming, not req.Ctx, goes to the worker, and the timing handle is
        // closed by worker::Done.
        auto [ctx, timing] = worker::WithTiming(req.Ctx);
        // **s unwraps the Result and then the session it holds; CheckSyntax receives the whole
        // Files list in one call.
        auto r = worker::CheckSyntax(ctx, **s, in.Files);
        if (!r.ok()) return r.error();
        // Timing is attached only when the worker succeeded; an error returns without it.
        r->Timing = worker::Done(timing);
        return r;
      });
}

// The same flow as AddCheckSyntaxTool, for one file through worker::Preprocess, also marked
// read-only and idempotent.
void AddPreprocessTool(Server& server, Tools& tools) {
  server.AddTool<PreprocessInput, worker::PreprocessResult>(
      {"vexo-preprocess",
       "ABL preprocess",
       kPreprocessDescription,
       {.ReadOnly = true, .Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req,
               const PreprocessInput& in) -> base::Result<worker::PreprocessResult> {
        // Session errors return before timing starts, as in every tool here.
        auto s = tools.Session(req.Ctx, in.Project, in.Env, kSessionOnly);
        if (!s.ok()) return s.error();
        auto [ctx, timing] = worker::WithTiming(req.Ctx);
        auto r = worker::Preprocess(ctx, **s, in.File);
        if (!r.ok()) return r.error();
        r->Timing = worker::Done(timing);
        return r;
      });
}

// The same flow, with an XrefFilter built from the input before the timed call.
void AddXrefTool(Server& server, Tools& tools) {
  server.AddTool<XrefInput, worker::XrefResult>(
      {"vexo-xref",
       "ABL cross-reference",
       kXrefDescription,
       {.ReadOnly = true, .Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req, const XrefInput& in) -> base::Result<worker::XrefResult> {
        auto s = tools.Session(req.Ctx, in.Project, in.Env, kSessionOnly);
        if (!s.ok()) return s.error();
        worker::XrefFilter filter;
        filter.Types = in.Types;
        filter.Text = in.Object;
        filter.File = in.InFile;
        // A negative offset becomes 0, so -3 starts at the first match. Limit, by contrast, is
        // passed unchecked.
        filter.Offset = std::max<int64_t>(in.Offset, 0);
        filter.Limit = in.Limit;
        auto [ctx, timing] = worker::WithTiming(req.Ctx);
        auto r = worker::Xref(ctx, **s, in.File, filter);
        if (!r.ok()) return r.error();
        r->Timing = worker::Done(timing);
        return r;
      });
}

// The same flow for worker::Listing, read-only and idempotent.
void AddListingTool(Server& server, Tools& tools) {
  server.AddTool<ListingInput, worker::ListingResult>(
      {"vexo-listing",
       "ABL compiler listing",
       kListingDescription,
       {.ReadOnly = true, .Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req, const ListingInput& in) -> base::Result<worker::ListingResult> {
        auto s = tools.Session(req.Ctx, in.Project, in.Env, kSessionOnly);
        if (!s.ok()) return s.error();
        auto [ctx, timing] = worker::WithTiming(req.Ctx);
        // StartLine and MaxLines go through raw; any default or cap is left to worker::Listing.
        auto r = worker::Listing(ctx, **s, in.File, in.StartLine, in.MaxLines);
        if (!r.ok()) return r.error();
        r->Timing = worker::Done(timing);
        return r;
      });
}

// Marked Destructive, and neither ReadOnly nor Idempotent, since the run may change data in the
// connected databases.
void AddRunTool(Server& server, Tools& tools) {
  server.AddTool<RunInput, worker::RunResult>(
      {"vexo-run",
       "Run an ABL procedure",
       kRunDescription,
       {.Destructive = true, .OpenWorld = false}},
      [&tools](const Request& req, const RunInput& in) -> base::Result<worker::RunResult> {
        auto s = tools.Session(req.Ctx, in.Project, in.Env, kSessionOnly);
        if (!s.ok()) return s.error();
        auto [ctx, timing] = worker::WithTiming(req.Ctx);
        // The timeout is capped at 600 seconds: 1200 becomes 600s, and 0 or an omitted value stays
        // 0, which per Seconds leaves the worker's default.
        auto r = worker::Run(ctx, **s, in.File, Seconds(in.TimeoutSeconds, 600), in.Trace);
        if (!r.ok()) return r.error();
        r->Timing = worker::Done(timing);
        return r;
      });
}

// Unlike the other tools, this one starts no timing and passes no ctx to the worker, because it
// only reads source files. Its answer is reshaped by ListedTests.
void AddListTestsTool(Server& server, Tools& tools) {
  server.AddTool<ListTestsInput, ListTestsOutput>(
      {"vexo-list-tests",
       "List ABLUnit tests",
       ListTestsDescription(),
       {.ReadOnly = true, .Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req, const ListTestsInput& in) -> base::Result<ListTestsOutput> {
        // Here the session is asked for with an explicit list of names instead of kSessionOnly.
        auto s = tools.Session(req.Ctx, in.Project, in.Env,
                               {"testRoots", "propath", "sourceRoots", "workingDirectory"});
        if (!s.ok()) return s.error();
        auto files = worker::ListTests(**s, in.Paths);
        if (!files.ok()) return files.error();
        // The environment name comes from the session, and the roots from worker::TestRoots, so
        // testRoots is reported even when no files are found.
        return ListedTests((*s)->Environment, worker::TestRoots(**s), std::move(*files),
                           in.SuitesOnly, in.TestNames);
      });
}

// The same timed flow for worker::RunTests, marked Destructive because tests may change data.
void AddRunTestsTool(Server& server, Tools& tools) {
  server.AddTool<RunTestsInput, worker::TestsResult>(
      {"vexo-run-tests",
       "Run ABLUnit tests",
       kRunTestsDescription,
       {.Destructive = true, .OpenWorld = false}},
      [&tools](const Request& req, const RunTestsInput& in) -> base::Result<worker::TestsResult> {
        auto s = tools.Session(req.Ctx, in.Project, in.Env, kSessionOnly);
        if (!s.ok()) return s.error();
        auto [ctx, timing] = worker::WithTiming(req.Ctx);
        // The timeout is capped at 3600 seconds, so 5000 becomes 3600s.
        auto r =
            worker::RunTests(ctx, **s, in.Tests, in.ShowPassed, Seconds(in.TimeoutSeconds, 3600));
        if (!r.ok()) return r.error();
        r->Timing = worker::Done(timing);
        return r;
      });
}

}  // namespace

// The one entry point outside the anonymous namespace. It registers the seven tools in a fixed
// order, each capturing tools by reference, so tools must outlive server's use of the handlers.
void AddCodeTools(Server& server, Tools& tools) {
  AddCheckSyntaxTool(server, tools);
  AddPreprocessTool(server, tools);
  AddXrefTool(server, tools);
  AddListingTool(server, tools);
  AddRunTool(server, tools);
  AddListTestsTool(server, tools);
  AddRunTestsTool(server, tools);
}

}  // namespace vexo::mcpserver
