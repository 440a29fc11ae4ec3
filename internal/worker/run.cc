/*
 * Runs one .p procedure through a single worker call on the session and turns the answer into a
 * RunResult. Run first checks the run policy, that runnableRoots is set, the extension, and that
 * the file, with links followed, lies in a runnable root. It then builds the request from the
 * worker path, the PROPATH, databases and trace types. A missing result becomes the outcome
 * "crashed", while any other call error is returned. Errors from the answer and uncaught "** ...
 * (n)" output lines are cleaned, merged without repeats, and the output is capped.
 */
#include "internal/worker/run.h"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/platform/dirs.h"
#include "internal/platform/env.h"
#include "internal/platform/path.h"
#include "internal/worker/command_line.h"
#include "internal/worker/text.h"

namespace vexo::worker {
namespace {

// A folder removed with everything in it when the value goes.
struct RemovedFolder {
  std::string Path;
  // An empty Path means no folder was made, so a RemovedFolder left unset on the no-trace path
  // removes nothing.
  ~RemovedFolder() {
    if (Path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
};

}  // namespace

// Only databases with a connect string are sent. With none, null comes back instead of an empty
// array, so Run adds no "databases" key at all.
base::json::Value RequestDatabases(const Session& s) {
  base::json::Value out = base::json::Value::array();
  for (const auto& db : s.Settings.Databases.List) {
    if (db.Connect.empty()) continue;
    out.push_back({{"name", db.Name}, {"connect", db.Connect}, {"aliases", db.Aliases}});
  }
  return out.empty() ? base::json::Value() : out;
}

base::Result<RunResult> Run(const base::Context& ctx, const Session& session,
                            const std::string& program, std::chrono::nanoseconds timeout,
                            const std::vector<std::string>& trace) {
  const auto& settings = session.Settings;
  if (base::Error refused = session.PolicyRefusal("running programs", "run")) return refused;
  if (settings.RunnableRoots.empty()) {
    return base::Errorf(
        "environment %q has no runnableRoots: list the folders whose programs %s may run",
        session.Environment, session.Words.Run);
  }
  if (platform::Extension(program) != ".p") {
    return base::Errorf("%s: only .p procedures can be run", base::Bounded(program));
  }
  // Within follows links: the client runs the file a link points to, so that must lie in a
  // runnable root too.
  auto abs = session.Within(program, settings.RunnableRoots);
  if (!abs.ok()) return abs.error();

  // The session is copied so a per-run timeout never changes the caller's session; a zero or
  // negative timeout keeps the session's own.
  Session s = session;
  if (timeout > std::chrono::nanoseconds::zero()) s.Timeout = timeout;
  base::json::Value request = {{"program", s.WorkerPath(*abs)}, {"propath", s.Propath()}};
  if (auto dbs = RequestDatabases(s); !dbs.is_null()) request["databases"] = std::move(dbs);
  static const std::pair<const char*, const char*> kKinds[] = {{"queries", "QryInfo:3"},
                                                               {"calls", "4GLTrace:3"}};
  std::vector<std::string> types;
  // Duplicates collapse and order follows first mention: {"calls","queries","calls"} gives
  // "4GLTrace:3,QryInfo:3". An unknown kind fails before any temporary folder or process exists.
  for (const auto& kind : trace) {
    auto it = std::find_if(std::begin(kKinds), std::end(kKinds),
                           [&](const auto& k) { return kind == k.first; });
    if (it == std::end(kKinds)) return base::Errorf("unknown trace %q: use queries, calls", kind);
    if (std::find(types.begin(), types.end(), it->second) == types.end()) {
      types.push_back(it->second);
    }
  }
  if (!types.empty()) {
    std::string joined;
    for (const auto& t : types) joined += (joined.empty() ? "" : ",") + t;
    request["trace"] = joined;
  }
  // Declared before RunOnce so the folder outlives ReadTrace and is removed on every return path,
  // error returns included.
  RemovedFolder trace_dir;
  if (!types.empty()) {
    auto dir = platform::MakeTempDir(platform::ProcessEnviron(), "vexo-run-");
    if (!dir.ok()) return dir.error();
    trace_dir.Path = *dir;
  }

  auto began = base::Clock::now();
  Session::OneShot once;
  base::Error err = s.RunOnce(ctx, "vexo_run.r", std::move(request), trace_dir.Path, &once);
  RunResult r;
  r.Environment = s.Environment;
  r.OpenEdge = s.Installation;
  r.Program = s.Display(*abs);
  r.DurationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(base::Clock::now() - began).count();
  // A call that produced no result still yields a RunResult, and its output is still scanned
  // below; any other error discards the result.
  if (err && err.Is(base::ErrNoResult())) {
    r.Outcome = "crashed";
    r.Errors.push_back(err.message());
  } else if (err) {
    return err;
  } else {
    if (const auto* outcome = base::json::FindKey(once.Answer, "outcome");
        outcome && outcome->is_string()) {
      r.Outcome = outcome->get<std::string>();
    }
    std::vector<std::string> errors;
    if (const auto* e = base::json::FindKey(once.Answer, "errors")) {
      if (base::Error bad = base::json::DecodeInto(*e, errors, "errors")) return bad;
    }
    for (const auto& e : errors) r.Errors.push_back(CleanMessage(e));
    auto dbs = ReadDatabaseStatuses(once.Answer, s.Remote(), s.Words);
    if (!dbs.ok()) return dbs.error();
    r.Databases = std::move(*dbs);
  }
  // OpenEdge writes errors that nothing caught to the terminal: "** text (number)".
  re2::StringPiece input(once.Output);
  re2::StringPiece line;
  // Matches whole lines starting "**" and ending in a parenthesised number, e.g. "** x.p could not
  // be found (293)". Lines already reported in the answer's errors are not added again.
  static const RE2 capture(R"((?m)^(\*\*.*\(\d+\)\s*)$)");
  while (RE2::FindAndConsume(&input, capture, &line)) {
    std::string cleaned = CleanMessage(std::string_view(line.data(), line.size()));
    if (std::find(r.Errors.begin(), r.Errors.end(), cleaned) == r.Errors.end()) {
      r.Errors.push_back(std::move(cleaned));
    }
  }
  // Line endings are normalised before the size check, so kMaxRunOutput counts the LF-only text.
  r.Output = text::CrlfToLf(once.Output);
  if (r.Output.size() > kMaxRunOutput) {
    r.Output.resize(kMaxRunOutput);
    r.Truncated = true;
  }
  if (!types.empty()) {
    r.Trace = ReadTrace(platform::Join(trace_dir.Path, "trace.log"), TraceSource(s));
  }
  return r;
}

}  // namespace vexo::worker
