// The tools that find dependents, usages, impact and web routes.
#include "internal/base/format.h"
#include "internal/deps/dependents.h"
#include "internal/impact/check.h"
#include "internal/mcpserver/class_catalog.h"
#include "internal/mcpserver/tools.h"
#include "internal/usages/indexes.h"
#include "internal/web/routes.h"
#include "internal/worker/timing.h"

namespace vexo::mcpserver {
namespace {

using base::json::Field;

// Describes env for the two tools that read only the environment's settings and not a session:
// vexo-find-dependents and vexo-web-routes. The session tools use kEnvDescription.
constexpr const char* kEnvPropathDescription =
    "environment name, for its PROPATH; the project's default environment if omitted";

// Arguments of vexo-find-dependents. Target has no OmitEmpty, unlike the other fields. A MaxDepth
// or Limit of zero is passed on, and the descriptions give it as "all levels" and 200.
struct FindDependentsInput {
  std::string Target;
  int64_t MaxDepth = 0;
  int64_t Limit = 0;
  std::string Env;
  std::string Project;
  static auto JsonFields() {
    using I = FindDependentsInput;
    return std::tuple{
        Field("target", &I::Target)
            .Describe("the file (relative to the project root) or class name (a.b.C) to find the "
                      "dependents of"),
        Field("maxDepth", &I::MaxDepth)
            .OmitEmpty()
            .Describe("levels of dependents to follow (1: direct only; default: all)"),
        Field("limit", &I::Limit)
            .OmitEmpty()
            .Describe("maximum dependents to return (default 200)"),
        Field("env", &I::Env).OmitEmpty().Describe(kEnvPropathDescription),
        Field("project", &I::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// Arguments of vexo-check-impact. The change is chosen the same way as for vexo-lint (files,
// changed, since). A MaxFiles of zero is passed on, and the description gives it as 500.
struct CheckImpactInput {
  std::vector<std::string> Files;
  bool Changed = false;
  std::string Since;
  int64_t MaxFiles = 0;
  std::string Env;
  std::string Project;
  static auto JsonFields() {
    using I = CheckImpactInput;
    return std::tuple{
        Field("files", &I::Files)
            .OmitEmpty()
            .Describe("the changed files (.p, .w, .cls, .i or any include file), relative to the "
                      "project root; deleted files too"),
        Field("changed", &I::Changed)
            .OmitEmpty()
            .Describe("take the changed files from the git working tree: staged, unstaged and "
                      "untracked"),
        Field("since", &I::Since)
            .OmitEmpty()
            .Describe("also the files changed since this git ref (its merge base with HEAD), e.g. "
                      "main, to check a whole branch"),
        Field("maxFiles", &I::MaxFiles)
            .OmitEmpty()
            .Describe("files to compile at most, nearest to the change first (default 500)"),
        Field("env", &I::Env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &I::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// Arguments of vexo-web-routes. Follow does two things: it widens the settings read and it adds
// the class-catalog step after the routes are found.
struct WebRoutesInput {
  std::string Path;
  std::string Handler;
  int64_t Offset = 0;
  int64_t Limit = 0;
  bool Follow = false;
  bool IncludeIgnored = false;
  std::string Env;
  std::string Project;
  static auto JsonFields() {
    using I = WebRoutesInput;
    return std::tuple{
        Field("path", &I::Path)
            .OmitEmpty()
            .Describe("only routes whose path contains this text (case-insensitive), e.g. "
                      "/DataService/di"),
        Field("handler", &I::Handler)
            .OmitEmpty()
            .Describe("only routes whose handler class or procedure contains this text "
                      "(case-insensitive)"),
        Field("offset", &I::Offset)
            .OmitEmpty()
            .Describe("number of matching routes to skip (default 0)"),
        Field("limit", &I::Limit)
            .OmitEmpty()
            .Describe("maximum routes to return (default 100, at most 1000)"),
        Field("follow", &I::Follow)
            .OmitEmpty()
            .Describe("also follow each route's code: the handler branch testing its URI template "
                      "(or the data object's method), the methods it calls in project classes (3 "
                      "levels) and the programs it RUNs, each with file and line; at most 20 "
                      "routes"),
        Field("includeIgnored", &I::IncludeIgnored)
            .OmitEmpty()
            .Describe("also read route files in folders git ignores (left out by default: "
                      "reference copies, build output)"),
        Field("env", &I::Env).OmitEmpty().Describe(kEnvPropathDescription),
        Field("project", &I::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// Arguments of vexo-find-usages. WaitSeconds is optional, unlike the other integers, so a missing
// value (wait 30 s) can be told apart from an explicit 0 (answer at once).
struct FindUsagesInput {
  std::string Target;
  std::vector<std::string> Uses;
  std::string InFile;
  int64_t Offset = 0;
  int64_t Limit = 0;
  std::optional<int64_t> WaitSeconds;
  std::string Env;
  std::string Project;
  static auto JsonFields() {
    using I = FindUsagesInput;
    return std::tuple{
        Field("target", &I::Target)
            .Describe("what to find: a table, field (table.field), program, class or Class:Member"),
        Field("uses", &I::Uses)
            .OmitEmpty()
            .Describe("only these uses: read, write, create, delete, search, run, new, invoke, "
                      "inherits, implements"),
        Field("inFile", &I::InFile)
            .OmitEmpty()
            .Describe("only usages in files whose path contains this text"),
        Field("offset", &I::Offset).OmitEmpty().Describe("number of usages to skip (default 0)"),
        Field("limit", &I::Limit)
            .OmitEmpty()
            .Describe("maximum usages to return (default 100, at most 1000)"),
        Field("waitSeconds", &I::WaitSeconds)
            .OmitEmpty()
            .Describe("how long to wait for the index to be up to date before answering (default "
                      "30, at most 600; 0 answers at once)"),
        Field("env", &I::Env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &I::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// The description the agent reads. It states the behaviour of deps::Find, such as the reference
// kinds, 'possible' and 'mentions', so it has to change along with that code.
constexpr const char* kFindDependentsDescription =
    "Finds the source files that depend on a file or a class: direct dependents and, "
    "transitively, what depends on those. The references followed are include files, RUN of a "
    ".p/.w (or its .r), NEW, INHERITS, IMPLEMENTS, USING, AS, CAST/TYPE-OF and static "
    "Class:Member calls; names resolve through the environment's PROPATH as the compiler does, "
    "while comments and strings are ignored. Each dependent comes with its depth, 'via' (the file "
    "through which it was reached), the kinds of reference and the first line. Dynamic references "
    "(RUN VALUE, DYNAMIC-NEW, include names built from preprocessor names) can't be resolved: "
    "they are counted, and listed under 'possible' when one of their strings mentions the target. "
    "When nothing depends on the target, 'mentions' lists the lines that still name it and "
    "'note' says whether it looks unused, so there is no need to search the files for it. Give a "
    "file relative to the project root or a class name (a.b.C); 'maxDepth' limits the levels and "
    "'limit' the list. Reads the source: no OpenEdge needed. Use it to know what to recompile or "
    "retest after changing a file.";

// States what impact::Check returns ('because', 'failedBefore', 'unchecked', 'removed'), so it has
// to change along with that code.
constexpr const char* kCheckImpactDescription =
    "After changing ABL files, checks what the change can break, in one call. It compiles the "
    "changed procedures and classes, the files that include a changed include file (nested "
    "includes followed), the files that use a changed class, and its subclasses and implementers "
    "with the files that use those. The compiler doesn't check the parameters of a RUN, so the RUN "
    "statements of changed procedures are checked against their DEFINE PARAMETER statements "
    "instead: the number of arguments, their modes and TABLE/DATASET/BUFFER kinds (RUN ... IN "
    "handle isn't). Give the change as 'files', or 'changed: true' for the git working tree "
    "(staged, unstaged, untracked), or 'since' a git ref for a whole branch. It returns the files "
    "that fail to compile with their diagnostics and 'because' (how the change reaches each), "
    "'failedBefore' when the usage index already knew a file as failing before the change, and "
    "the RUN mismatches. Files that compile are only counted. Deleted files are followed too: "
    "what still references them fails or mismatches. Files are compiled nearest to the change "
    "first, up to 'maxFiles'. 'unchecked' lists changed files for which nothing could be compiled, "
    "each with the reason ('success' is false while one exists); 'removed' lists deleted files "
    "that no file references, so removing them breaks no compile. The compiled files also "
    "update the usage index.";

// States the route files web::Find reads and what 'follow' adds, so it has to change along with
// that code.
constexpr const char* kWebRoutesDescription =
    "Lists the HTTP routes the project declares for PASOE, with the code that serves each one, "
    "read from the project's files: .handlers files (WEB transport handlers), service.properties "
    "and openedge.properties (handlerN and defaultHandler properties), and .map and .gen files "
    "(Data Object Handler services). Route paths are /web/<service><uri> for web handlers and "
    "/web/pdo/<service><uri> for data objects. Each web handler route gets 'dispatch': the "
    "handler methods (HandleGet, HandlePost, ...) that test its URI template, with the line, and "
    "'methods', the HTTP verbs they serve; 'handlers' describes each handler class (source file, "
    "parent class, Handle methods). Route files set aside (such as ROOT.handlers.bak) are read "
    "and their routes marked inactive. Filter with 'path' and 'handler', page with 'offset' and "
    "'limit'. With 'follow', each route also gets the controller methods (followed 3 levels into "
    "the project's classes) and the programs it RUNs. Route files in folders git ignores are left "
    "out and listed in 'ignored' unless 'includeIgnored'. Reads the files: no OpenEdge or running "
    "server needed.";

// States the target matching and index states of the usage index's Find, so it has to change along
// with that code.
constexpr const char* kFindUsagesDescription =
    "Finds where a database table or field, a program, a class or a class member is used across "
    "the project, from the compiler's cross-reference of every source file: reads, writes, "
    "creates, deletes and index searches of tables and fields, RUN of programs, NEW, INHERITS and "
    "IMPLEMENTS of classes, and method calls. 'target' matches whole name segments, "
    "case-insensitively: Customer finds the table in any database and its fields' reads and "
    "writes, Customer.Name or Name a field, orders/calc.p or calc a program with or without its "
    "folder and extension, Order or acme.Order a class, and Order:Save or Save a member. "
    "'matched' lists the names that matched with their counts; when nothing matches, 'note' says "
    "why and 'didYouMean' proposes close names. A usage inside an include file names the include "
    "file, with 'via' the compiled file through which it was found. The index is built on the "
    "first call (compiling every source file: minutes on a big project, in the background) and "
    "kept up to date after that; while it builds, 'index.state' is building and the results are "
    "partial ('waitSeconds' waits for it). Files that don't compile aren't indexed. Static "
    "references only: RUN VALUE(), DYNAMIC-NEW and dynamic queries aren't seen.";

// Registers vexo-find-dependents. It reads only files and settings and opens no OpenEdge session.
void AddFindDependentsTool(Server& server, Tools& tools) {
  server.AddTool<FindDependentsInput, deps::Result>(
      {"vexo-find-dependents",
       "Find dependents",
       kFindDependentsDescription,
       {.ReadOnly = true, .Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req, const FindDependentsInput& in) -> base::Result<deps::Result> {
        // Loads the project and environment and names the settings the call reads. The result's
        // first member carries the project root and the second the environment's settings.
        auto e = tools.Environment(
            req.Ctx, in.Project, in.Env,
            {"propath", "sourceRoots", "workingDirectory", "testRoots", "runnableRoots"});
        if (!e.ok()) return e.error();
        const std::string& root = e->first.Root;
        // The PROPATH is built from the root and the settings, so names resolve as the environment
        // would resolve them. MaxDepth and Limit are cast to int as given, and zero keeps its
        // meaning of "default".
        return deps::Find(root, worker::LocalPropath(root, e->second.Settings), in.Target,
                          static_cast<int>(in.MaxDepth), static_cast<int>(in.Limit),
                          deps::ScopeFor(root, e->second.Settings));
      });
}

// Registers vexo-check-impact. Like vexo-lint, it needs a session because it compiles, and it
// records the run's timing the same way.
void AddCheckImpactTool(Server& server, Tools& tools) {
  server.AddTool<CheckImpactInput, impact::Result>(
      {"vexo-check-impact",
       "Check the impact of a change",
       kCheckImpactDescription,
       {.ReadOnly = true, .Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req, const CheckImpactInput& in) -> base::Result<impact::Result> {
        auto s = tools.Session(req.Ctx, in.Project, in.Env, kSessionOnly);
        if (!s.ok()) return s.error();
        auto [ctx, timing] = worker::WithTiming(req.Ctx);
        // The usage index pointer may be null. The three ways of naming the change are all passed
        // on, and MaxFiles is cast to int as given.
        auto r = impact::Check(ctx, **s, tools.options().Usages.get(), in.Files, in.Changed,
                               in.Since, static_cast<int>(in.MaxFiles));
        if (!r.ok()) return r.error();
        // Timing is set only once the check succeeded.
        r->Timing = worker::Done(timing);
        return r;
      });
}

// Registers vexo-web-routes. It reads files only, and with Follow it also reads project classes.
void AddWebRoutesTool(Server& server, Tools& tools) {
  server.AddTool<WebRoutesInput, web::Result>(
      {"vexo-web-routes",
       "PASOE web routes",
       kWebRoutesDescription,
       {.ReadOnly = true, .Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req, const WebRoutesInput& in) -> base::Result<web::Result> {
        // Without Follow only the PROPATH settings are read. With Follow, kClassReads is used,
        // since the class catalog built below needs the settings for class sources.
        auto e =
            tools.Environment(req.Ctx, in.Project, in.Env, in.Follow ? kClassReads : kPropathReads);
        if (!e.ok()) return e.error();
        const std::string& root = e->first.Root;
        // Positional, so the order must follow web::Query's members. The last member pairs the
        // catalog text roots (which use the forced DLC) with the remedy for files outside them.
        web::Query q{in.Path,
                     in.Handler,
                     static_cast<int>(in.Offset),
                     static_cast<int>(in.Limit),
                     in.IncludeIgnored,
                     e->second.Settings.Origins.NoGit(web::kNoGitInstead),
                     {CatalogTextRoots(root, tools.options().ForcedDLC, e->second.Settings),
                      OutsideRemedy(e->second.Settings)}};
        auto r = web::Find(root, worker::LocalPropath(root, e->second.Settings), q);
        // Returns at once on failure or when Follow is off. The class catalog, which can use the
        // worker pool, is built only when routes are to be followed.
        if (!r.ok() || !in.Follow) return r;
        // If the catalog fails, its error is returned and the routes already found are dropped.
        auto cat = ClassCatalog(req.Ctx, root, e->second, tools.options().ForcedDLC,
                                tools.options().Workers);
        if (!cat.ok()) return cat.error();
        // web::Follow fills in the routes in place and returns a note. The note is appended after
        // a space only when it is not empty, so an empty note leaves r->Note unchanged.
        std::string note = web::Follow(*cat, r->Routes);
        if (!note.empty()) r->Note += " " + note;
        return r;
      });
}

// Registers vexo-find-usages. It answers from the usage index and needs a session for the
// environment the index belongs to.
void AddFindUsagesTool(Server& server, Tools& tools) {
  server.AddTool<FindUsagesInput, usages::Result>(
      {"vexo-find-usages",
       "Find usages",
       kFindUsagesDescription,
       {.ReadOnly = true, .Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req, const FindUsagesInput& in) -> base::Result<usages::Result> {
        auto s = tools.Session(req.Ctx, in.Project, in.Env, kSessionOnly);
        if (!s.ok()) return s.error();
        // Checked after the session, so a missing project folder or a project that isn't enabled
        // is reported before the missing index.
        if (!tools.options().Usages) return base::Error::New("the usage index isn't available");
        // An absent WaitSeconds waits 30 seconds. A given value is clamped to 0..600, so 900 waits
        // 600 and -5 answers at once.
        int64_t wait = in.WaitSeconds ? std::clamp<int64_t>(*in.WaitSeconds, 0, 600) : 30;
        return tools.options().Usages->Find(req.Ctx, **s, in.Target, in.Uses, in.InFile,
                                            static_cast<int>(in.Offset), static_cast<int>(in.Limit),
                                            std::chrono::seconds(wait));
      });
}

}  // namespace

// Registers the four navigation tools on the server. Each captures tools by reference, so the
// Tools must outlive the server.
void AddNavigationTools(Server& server, Tools& tools) {
  AddFindDependentsTool(server, tools);
  AddCheckImpactTool(server, tools);
  AddWebRoutesTool(server, tools);
  AddFindUsagesTool(server, tools);
}

}  // namespace vexo::mcpserver
