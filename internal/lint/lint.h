// Lint: compiles ABL files with cross-reference and listing output, applies the eight rules to
// what the compiler reports and to the listed source, and returns the findings with their
// severities, sorted and paged, with a summary and a note. Files whose sources are unchanged
// come from the lint cache; include files are linted through a procedure or class including them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/deps/graph.h"
#include "internal/lint/facts.h"
#include "internal/lint/severity.h"
#include "internal/usages/indexes.h"
#include "internal/worker/compile.h"
#include "internal/worker/database_status.h"
#include "internal/worker/session.h"
#include "internal/worker/timing.h"

namespace vexo::lint {

/// What a lint run is asked to do.
struct Request {
  std::vector<std::string> files;  ///< files or folders, relative to the project root or absolute
  bool changed = false;            ///< the git working tree's changes
  std::string since;               ///< also the changes since this git ref
  std::vector<std::string> rules;  ///< only these rules (none: all)
  std::string minSeverity;         ///< empty: "info"
  int maxFiles = 0;                ///< below 1: 500
  bool fresh = false;              ///< clear the cache first
  int offset = 0;
  int limit = 0;                   ///< below 1: 100; at most 1000
};

/// The counts of a run.
struct Summary {
  lint::Checked checked;
  int64_t files = 0;
  int64_t compiled = 0;
  int64_t cached = 0;
  int64_t failed = 0;
  int64_t findings = 0;
  std::map<std::string, int64_t> bySeverity;
  int64_t suppressed = 0;
  static auto JsonFields() {
    using base::json::Field;
    using S = Summary;
    return std::tuple{Field("checked", &S::checked),     Field("files", &S::files),
                      Field("compiled", &S::compiled),   Field("cached", &S::cached),
                      Field("failed", &S::failed),       Field("findings", &S::findings),
                      Field("bySeverity", &S::bySeverity), Field("suppressed", &S::suppressed)};
  }
};

/// A target left out, and why.
struct Skipped {
  std::string file;
  std::string reason;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("file", &Skipped::file), Field("reason", &Skipped::reason)};
  }
};

/// The answer of Lint.
struct Result {
  std::optional<worker::Timing> timing;
  std::string environment;
  bool success = false;
  std::string note;
  Summary summary;
  std::map<std::string, Severity> rules;
  std::vector<Finding> findings;
  int64_t total = 0;
  int64_t offset = 0;
  int64_t nextOffset = 0;
  std::vector<Location> notChecked;
  std::vector<worker::FileResult> failures;
  std::vector<worker::Diagnostic> encoding;
  std::vector<Suppression> staleSuppressions;
  std::vector<Skipped> skipped;
  int64_t notCompiled = 0;
  bool truncated = false;
  std::vector<worker::DatabaseStatus> databases;

  static auto JsonFields() {
    using base::json::Field;
    using R = Result;
    return std::tuple{Field("timing", &R::timing).OmitEmpty(),
                      Field("environment", &R::environment),
                      Field("success", &R::success),
                      Field("note", &R::note),
                      Field("summary", &R::summary),
                      Field("rules", &R::rules),
                      Field("findings", &R::findings),
                      Field("total", &R::total),
                      Field("offset", &R::offset),
                      Field("nextOffset", &R::nextOffset).OmitEmpty(),
                      Field("notChecked", &R::notChecked).OmitEmpty(),
                      Field("failures", &R::failures),
                      Field("encoding", &R::encoding).OmitEmpty(),
                      Field("staleSuppressions", &R::staleSuppressions).OmitEmpty(),
                      Field("skipped", &R::skipped).OmitEmpty(),
                      Field("notCompiled", &R::notCompiled).OmitEmpty(),
                      Field("truncated", &R::truncated).OmitEmpty(),
                      Field("databases", &R::databases).OmitEmpty()};
  }
};

/// Lints what the request names. `indexes` (may be null) records the compiled files'
/// cross-references. Errors: "give the files or folders to lint ('files'), or ask for the git
/// working tree ('changed') or the changes since a git ref ('since')"; the severity errors;
/// "%s: no such file or folder"; "%s is outside the project"; GitChanges'; a failed compile
/// batch's (after the cache is saved).
base::Result<Result> Lint(const base::Context& ctx, const worker::Session& s,
                          usages::Indexes* indexes, const Request& req);

/// The procedures and classes that include `file`, directly or through include files, nearest
/// first; at least `limit` when there are that many (all of the last file read are kept).
std::vector<std::string> Includers(deps::Graph& g, const std::string& file, size_t limit);

/// Whether a path's extension is ".p", ".w" or ".cls" (any case).
bool Compilable(std::string_view path);

/// The note of a finished result.
std::string Note(const Result& r);

}  // namespace vexo::lint
