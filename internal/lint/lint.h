// Lint: compiles ABL files with cross-reference and listing output, applies the rules of the rule
// table to what the compiler reports and to the listed source, and returns the findings with their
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
#include "internal/base/words.h"
#include "internal/deps/graph.h"
#include "internal/lint/facts.h"
#include "internal/lint/rules.h"
#include "internal/schema/catalog.h"
#include "internal/usages/indexes.h"
#include "internal/worker/compile.h"
#include "internal/worker/database_status.h"
#include "internal/worker/session.h"
#include "internal/worker/timing.h"

namespace vexo::lint {

/// What a lint run is asked to do.
struct Request {
  std::vector<std::string> Files;  ///< files or folders, relative to the project root or absolute
  bool Changed = false;            ///< the git working tree's changes
  std::string Since;               ///< also the changes since this git ref
  std::vector<std::string> Rules;  ///< only these rules (none: all)
  std::string MinSeverity;         ///< empty: "info"
  int MaxFiles = 0;                ///< below 1: 500
  bool Fresh = false;              ///< clear the cache first
  int Offset = 0;
  int Limit = 0;  ///< below 1: 100; at most 1000
};

/// The counts of a run.
struct Summary {
  lint::Checked Checked;
  int64_t Files = 0;
  int64_t Compiled = 0;
  int64_t Cached = 0;
  int64_t Failed = 0;
  int64_t Findings = 0;
  std::map<std::string, int64_t> BySeverity;
  int64_t Suppressed = 0;
  static auto JsonFields() {
    using base::json::Field;
    using S = Summary;
    return std::tuple{Field("checked", &S::Checked),       Field("files", &S::Files),
                      Field("compiled", &S::Compiled),     Field("cached", &S::Cached),
                      Field("failed", &S::Failed),         Field("findings", &S::Findings),
                      Field("bySeverity", &S::BySeverity), Field("suppressed", &S::Suppressed)};
  }
};

/// A target left out, and why.
struct Skipped {
  std::string File;
  std::string Reason;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("file", &Skipped::File), Field("reason", &Skipped::Reason)};
  }
};

/// The answer of Lint.
struct Result {
  std::optional<worker::Timing> Timing;
  std::string Environment;
  bool Success = false;
  std::string Note;
  lint::Summary Summary;
  std::map<std::string, Severity> Rules;
  std::vector<Finding> Findings;
  int64_t Total = 0;
  int64_t Offset = 0;
  int64_t NextOffset = 0;
  std::vector<Location> NotChecked;
  std::vector<worker::FileResult> Failures;
  std::vector<worker::Diagnostic> Encoding;
  std::vector<Suppression> StaleSuppressions;
  std::vector<lint::Skipped> Skipped;
  int64_t NotCompiled = 0;
  bool Truncated = false;
  std::vector<worker::DatabaseStatus> Databases;
  /// Not part of the answer, for the note: the files of `Failures` never sent to the compiler
  /// because the session died on every file, and why (the compile's Broken).
  int64_t Untried = 0;
  std::string Broken;

  static auto JsonFields() {
    using base::json::Field;
    using R = Result;
    return std::tuple{Field("timing", &R::Timing).OmitEmpty(),
                      Field("environment", &R::Environment),
                      Field("success", &R::Success),
                      Field("note", &R::Note),
                      Field("summary", &R::Summary),
                      Field("rules", &R::Rules),
                      Field("findings", &R::Findings),
                      Field("total", &R::Total),
                      Field("offset", &R::Offset),
                      Field("nextOffset", &R::NextOffset).OmitEmpty(),
                      Field("notChecked", &R::NotChecked).OmitEmpty(),
                      Field("failures", &R::Failures),
                      Field("encoding", &R::Encoding).OmitEmpty(),
                      Field("staleSuppressions", &R::StaleSuppressions).OmitEmpty(),
                      Field("skipped", &R::Skipped).OmitEmpty(),
                      Field("notCompiled", &R::NotCompiled).OmitEmpty(),
                      Field("truncated", &R::Truncated).OmitEmpty(),
                      Field("databases", &R::Databases).OmitEmpty()};
  }
};

/// Lints what the request names. `indexes` (may be null) records the compiled files'
/// cross-references. Errors: "give the files or folders to lint ('files'), or ask for the git
/// working tree ('changed') or the changes since a git ref ('since')", the arguments named in
/// the session's words (Session::Words), as every text of the answer names them; the severity
/// errors;
/// "%s: no such file or folder"; "%s is outside the project" (with the outside root that would
/// hold it, as for every command); GitChanges'; a failed compile batch's (after the cache is
/// saved).
base::Result<Result> Lint(const base::Context& ctx, const worker::Session& s,
                          usages::Indexes* indexes, const Request& req);

/// The procedures and classes that include `file`, directly or through include files, nearest
/// first; at least `limit` when there are that many (all of the last file read are kept).
std::vector<std::string> Includers(deps::Graph& g, const std::string& file, size_t limit);

/// Whether a path's extension is ".p", ".w" or ".cls" (any case).
bool Compilable(std::string_view path);

/// The note of a finished result. `databases` (those of the environment that the run read, with
/// the state of their schema) names those whose reads find-ambiguous couldn't check for want of
/// a schema; `words` name the options it mentions.
std::string Note(const Result& r, const std::vector<schema::DatabaseInfo>& databases = {},
                 const base::Words& words = base::kToolWords);

}  // namespace vexo::lint
