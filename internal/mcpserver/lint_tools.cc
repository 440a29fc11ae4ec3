// The lint tool.
#include <algorithm>

#include "internal/base/format.h"
#include "internal/lint/lint.h"
#include "internal/mcpserver/tools.h"
#include "internal/worker/timing.h"

namespace vexo::mcpserver {
namespace {

using base::json::Field;

// The arguments of vexo-lint. A zero or empty field means the caller left it out, and it is passed
// to lint::Lint unchanged. The defaults named in the descriptions (500 files, 100 findings, offset
// 0) are therefore not set here. The integers are int64_t so that any JSON integer decodes, and
// they are narrowed only when the lint::Request is built.
struct LintInput {
  std::vector<std::string> Files;
  bool Changed = false;
  std::string Since;
  std::vector<std::string> Rules;
  std::string MinSeverity;
  int64_t MaxFiles = 0;
  bool Fresh = false;
  int64_t Offset = 0;
  int64_t Limit = 0;
  std::string Env;
  std::string Project;
  // Binds each JSON argument name to its member and gives the description the tool's input schema
  // shows. Every field is marked OmitEmpty, so a call with no arguments still decodes.
  static auto JsonFields() {
    using I = LintInput;
    // The rules named from the rule table; kept, as the schema holds a pointer to the text.
    static const std::string kRules = "only these rules (" + lint::RuleNames() +
                                      "); default: all, with the severities of the 'lint' setting";
    return std::tuple{
        Field("files", &I::Files)
            .OmitEmpty()
            .Describe("files (.p, .w, .cls, .i) or folders to lint, relative to the project root"),
        Field("changed", &I::Changed)
            .OmitEmpty()
            .Describe(
                "lint the files changed in the git working tree: staged, unstaged and untracked"),
        Field("since", &I::Since)
            .OmitEmpty()
            .Describe(
                "also the files changed since this git ref (its merge base with HEAD), e.g. main"),
        Field("rules", &I::Rules).OmitEmpty().Describe(kRules.c_str()),
        Field("minSeverity", &I::MinSeverity)
            .OmitEmpty()
            .Describe("leave out findings below this severity: info (default), warning or error"),
        Field("maxFiles", &I::MaxFiles)
            .OmitEmpty()
            .Describe(
                "files to compile at most (default 500); files from the lint cache don't count"),
        Field("fresh", &I::Fresh)
            .OmitEmpty()
            .Describe("clear the environment's lint cache first, so every file is compiled again "
                      "(rarely needed: a changed file or include file is recompiled anyway)"),
        Field("offset", &I::Offset).OmitEmpty().Describe("number of findings to skip (default 0)"),
        Field("limit", &I::Limit)
            .OmitEmpty()
            .Describe("maximum findings to return (default 100, at most 1000)"),
        Field("env", &I::Env)
            .OmitEmpty()
            .Describe("environment name; the project's default environment if omitted"),
        Field("project", &I::Project)
            .OmitEmpty()
            .Describe("project root directory; the server's project if omitted")};
  }
};

// What the tool does, before the rules and after them.
constexpr const char* kLintIntro =
    "Checks ABL files for mistakes the compiler accepts, and returns findings with the file, line, "
    "column, rule, severity, message and how to fix it. ";
// The part of the description that follows the rule list; LintDescription joins it after the intro
// and the rules.
constexpr const char* kLintAfterRules =
    "Files are compiled with XREF and LISTING in the environment's OpenEdge session, and the rules "
    "read what the compiler reports: "
    "the indexes it chose, the tables it resolved, its transaction and buffer scopes. Results are "
    "cached per file and reused while the file and its include files are unchanged "
    "(summary.cached counts them). A finding in an include file is reported once, however many "
    "compiled files include it; temp-table reads are left out of the lock and index rules. Give "
    "'files' (files or folders; an include file is linted "
    "through a procedure or class that includes it), or 'changed: true' for the git working tree, "
    "or 'since' a git ref for a whole branch. Files that don't compile come back in 'failures' "
    "with their diagnostics and aren't linted. 'note' and 'summary.checked' say what was checked: "
    "database reads, temp-table reads, reads no XREF search confirmed, CATCH blocks; no findings "
    "is clean code only when database reads were checked. Run it after writing or changing ABL "
    "code, and fix what it finds before handing the code over. Where the flagged code is meant to "
    "be so, suppress the finding with a comment on the line above it (or before the file's first "
    "statement, for the whole file) naming the rule and why: /* vexo-lint-ignore whole-index: "
    "reason */. Comments that no longer suppress anything come back in 'staleSuppressions'. "
    "Findings page with 'offset' and 'limit' ('nextOffset' is the next page). Severities and "
    "excluded files come from the 'lint' setting.";

// The rule table's rules, each with what it finds: "The rules: name (brief); ... ".
std::string LintDescription() {
  // Builds the rule list from lint::RuleTable. The first rule gets the "The rules: " prefix and
  // later rules are joined with "; ". For example, rules a (x) and b (y) give "The rules: a (x); b
  // (y)", then ". " and the closing text. With an empty table the list stays empty and only ". "
  // sits between the two constants.
  std::string rules;
  for (const lint::RuleInfo& r : lint::RuleTable()) {
    // Tests for emptiness before appending, so the prefix goes only in front of the first rule.
    rules += rules.empty() ? "The rules: " : "; ";
    rules += base::Format("%s (%s)", r.Name, r.Brief);
  }
  return kLintIntro + rules + ". " + kLintAfterRules;
}

}  // namespace

// Registers vexo-lint. The handler captures tools by reference, so the Tools must outlive the
// server and every call it runs.
void AddLintTools(Server& server, Tools& tools) {
  server.AddTool<LintInput, lint::Result>(
      {"vexo-lint",
       "Lint ABL code",
       LintDescription(),
       {.ReadOnly = true, .Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req, const LintInput& in) -> base::Result<lint::Result> {
        // Opens the environment's session for the named project and environment. Any error it
        // gives is returned unchanged, before timing starts or lint runs.
        auto s = tools.Session(req.Ctx, in.Project, in.Env, kSessionOnly);
        if (!s.ok()) return s.error();
        // The run gets a context that records timing. That timing is read back with worker::Done
        // only after a successful run.
        auto [ctx, timing] = worker::WithTiming(req.Ctx);
        // Each integer is clamped to [-1, 2^30] before it is cast to int, so no int64 value can
        // overflow the cast. For example, a limit of 5000000000 becomes 1073741824 and an offset
        // of -7 becomes -1. The initializers are positional, so they must stay in lint::Request's
        // member order.
        lint::Request lr{in.Files,
                         in.Changed,
                         in.Since,
                         in.Rules,
                         in.MinSeverity,
                         static_cast<int>(std::clamp<int64_t>(in.MaxFiles, -1, 1 << 30)),
                         in.Fresh,
                         static_cast<int>(std::clamp<int64_t>(in.Offset, -1, 1 << 30)),
                         static_cast<int>(std::clamp<int64_t>(in.Limit, -1, 1 << 30))};
        // Passes the usage index as a raw pointer, which may be null; vexo-find-usages tests the
        // same pointer before using it.
        auto r = lint::Lint(ctx, **s, tools.options().Usages.get(), lr);
        if (!r.ok()) return r.error();
        // Timing is set only on a successful result; an error skips it.
        r->Timing = worker::Done(timing);
        return r;
      });
}

}  // namespace vexo::mcpserver
