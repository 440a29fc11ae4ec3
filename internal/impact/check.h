// The impact check: what a change can break, in one call. From the changed files (named, from
// the git working tree, or changed since a git ref) it follows the static dependency graph to
// every file whose compile the change can affect, compiles those nearest first up to a limit,
// reports the files that no longer compile with the chain that links each to the change, checks
// the RUN statements that call a changed procedure against its parameters, records what it
// compiled in the usage index, and says which changed files nothing verified and why.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/deps/graph.h"
#include "internal/usages/indexes.h"
#include "internal/worker/compile.h"
#include "internal/worker/database_status.h"
#include "internal/worker/session.h"
#include "internal/worker/timing.h"

namespace vexo::impact {

/// The counts of a check.
struct Summary {
  int ChangedFiles = 0;
  int Dependents = 0;
  int Compiled = 0;
  int Failed = 0;
  int RunCallsChecked = 0;
  int RunMismatches = 0;
  int Unchecked = 0;

  static auto JsonFields() {
    using base::json::Field;
    using S = Summary;
    return std::tuple{Field("changedFiles", &S::ChangedFiles),
                      Field("dependents", &S::Dependents),
                      Field("compiled", &S::Compiled),
                      Field("failed", &S::Failed),
                      Field("runCallsChecked", &S::RunCallsChecked),
                      Field("runMismatches", &S::RunMismatches),
                      Field("unchecked", &S::Unchecked).OmitEmpty()};
  }
};

/// A compiled file that failed, with how the change reaches it.
struct Failure {
  std::string File;
  bool Success = false;
  int64_t Errors = 0;
  int64_t Warnings = 0;
  std::vector<worker::Diagnostic> Diagnostics;
  std::string Because;
  bool FailedBefore = false;  ///< the usage index recorded it failing before the change

  static auto JsonFields() {
    using base::json::Field;
    using F = Failure;
    return std::tuple{Field("file", &F::File),
                      Field("success", &F::Success),
                      Field("errors", &F::Errors),
                      Field("warnings", &F::Warnings),
                      Field("diagnostics", &F::Diagnostics),
                      Field("because", &F::Because),
                      Field("failedBefore", &F::FailedBefore).OmitEmpty()};
  }
};

/// A changed file for which nothing was compiled.
struct Unchecked {
  std::string File;
  std::string Reason;
  std::vector<deps::Mention> Mentions;
  int MentionFiles = 0;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("file", &Unchecked::File), Field("reason", &Unchecked::Reason),
                      Field("mentions", &Unchecked::Mentions).OmitEmpty(),
                      Field("mentionFiles", &Unchecked::MentionFiles).OmitEmpty()};
  }
};

/// A deleted file that no file references by name.
struct Removal {
  std::string File;
  std::string Verified;
  std::vector<deps::Mention> Mentions;
  int MentionFiles = 0;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("file", &Removal::File), Field("verified", &Removal::Verified),
                      Field("mentions", &Removal::Mentions).OmitEmpty(),
                      Field("mentionFiles", &Removal::MentionFiles).OmitEmpty()};
  }
};

/// A RUN statement of a changed procedure, checked or not.
struct RunCheck {
  std::string File;
  int Line = 0;
  std::string Runs;
  std::vector<std::string> Problems;
  std::string Reason;
  std::string Because;

  static auto JsonFields() {
    using base::json::Field;
    using R = RunCheck;
    return std::tuple{Field("file", &R::File),
                      Field("line", &R::Line),
                      Field("runs", &R::Runs),
                      Field("problems", &R::Problems).OmitEmpty(),
                      Field("reason", &R::Reason).OmitEmpty(),
                      Field("because", &R::Because)};
  }
};

/// The answer of Check.
struct Result {
  std::optional<worker::Timing> Timing;
  std::string Environment;
  bool Success = false;
  impact::Summary Summary;
  std::vector<std::string> Changed;
  std::vector<std::string> Deleted;
  std::vector<std::string> Ignored;
  std::vector<Failure> Failures;
  std::vector<impact::Unchecked> Unchecked;
  std::vector<Removal> Removed;
  std::vector<RunCheck> RunMismatches;
  std::vector<RunCheck> RunsNotChecked;
  std::vector<std::string> Skipped;
  int NotCompiled = 0;
  bool Truncated = false;
  std::vector<deps::DynamicRef> Possible;
  int DynamicReferences = 0;
  std::vector<worker::DatabaseStatus> Databases;
  std::string Note;

  static auto JsonFields() {
    using base::json::Field;
    using R = Result;
    return std::tuple{Field("timing", &R::Timing).OmitEmpty(),
                      Field("environment", &R::Environment),
                      Field("success", &R::Success),
                      Field("summary", &R::Summary),
                      Field("changed", &R::Changed),
                      Field("deleted", &R::Deleted).OmitEmpty(),
                      Field("ignored", &R::Ignored).OmitEmpty(),
                      Field("failures", &R::Failures),
                      Field("unchecked", &R::Unchecked).OmitEmpty(),
                      Field("removed", &R::Removed).OmitEmpty(),
                      Field("runMismatches", &R::RunMismatches),
                      Field("runsNotChecked", &R::RunsNotChecked).OmitEmpty(),
                      Field("skipped", &R::Skipped).OmitEmpty(),
                      Field("notCompiled", &R::NotCompiled).OmitEmpty(),
                      Field("truncated", &R::Truncated).OmitEmpty(),
                      Field("possible", &R::Possible).OmitEmpty(),
                      Field("dynamicReferences", &R::DynamicReferences),
                      Field("databases", &R::Databases).OmitEmpty(),
                      Field("note", &R::Note)};
  }
};

/// Checks what a change can break. `files` may be relative to the project root or absolute;
/// `changed` adds the git working tree's changes, `since` the changes since that git ref;
/// `max_files` 0 or less means 500. `indexes` (may be null) records the compiled files.
/// Errors: "give the changed files ('files'), or ask for the git working tree ('changed') or
/// the changes since a git ref ('since')", the arguments named in the session's words
/// (Session::Words), as every text of the answer names them; "%s is outside the project";
/// GitChanges'; a compile batch's (no partial result).
base::Result<Result> Check(const base::Context& ctx, const worker::Session& s,
                           usages::Indexes* indexes, const std::vector<std::string>& files,
                           bool changed, const std::string& since, int max_files);

}  // namespace vexo::impact
