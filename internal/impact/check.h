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
    return std::tuple{Field("changedFiles", &S::ChangedFiles), Field("dependents", &S::Dependents),
                      Field("compiled", &S::Compiled),         Field("failed", &S::Failed),
                      Field("runCallsChecked", &S::RunCallsChecked),
                      Field("runMismatches", &S::RunMismatches),
                      Field("unchecked", &S::Unchecked).OmitEmpty()};
  }
};

/// A compiled file that failed, with how the change reaches it.
struct Failure {
  std::string file;
  bool success = false;
  int64_t errors = 0;
  int64_t warnings = 0;
  std::vector<worker::Diagnostic> diagnostics;
  std::string because;
  bool failedBefore = false;  ///< the usage index recorded it failing before the change

  static auto JsonFields() {
    using base::json::Field;
    using F = Failure;
    return std::tuple{Field("file", &F::file),         Field("success", &F::success),
                      Field("errors", &F::errors),     Field("warnings", &F::warnings),
                      Field("diagnostics", &F::diagnostics), Field("because", &F::because),
                      Field("failedBefore", &F::failedBefore).OmitEmpty()};
  }
};

/// A changed file for which nothing was compiled.
struct Unchecked {
  std::string file;
  std::string reason;
  std::vector<deps::Mention> mentions;
  int mentionFiles = 0;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("file", &Unchecked::file), Field("reason", &Unchecked::reason),
                      Field("mentions", &Unchecked::mentions).OmitEmpty(),
                      Field("mentionFiles", &Unchecked::mentionFiles).OmitEmpty()};
  }
};

/// A deleted file that no file references by name.
struct Removal {
  std::string file;
  std::string verified;
  std::vector<deps::Mention> mentions;
  int mentionFiles = 0;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("file", &Removal::file), Field("verified", &Removal::verified),
                      Field("mentions", &Removal::mentions).OmitEmpty(),
                      Field("mentionFiles", &Removal::mentionFiles).OmitEmpty()};
  }
};

/// A RUN statement of a changed procedure, checked or not.
struct RunCheck {
  std::string file;
  int line = 0;
  std::string runs;
  std::vector<std::string> problems;
  std::string reason;
  std::string because;

  static auto JsonFields() {
    using base::json::Field;
    using R = RunCheck;
    return std::tuple{Field("file", &R::file),
                      Field("line", &R::line),
                      Field("runs", &R::runs),
                      Field("problems", &R::problems).OmitEmpty(),
                      Field("reason", &R::reason).OmitEmpty(),
                      Field("because", &R::because)};
  }
};

/// The answer of Check.
struct Result {
  std::optional<worker::Timing> timing;
  std::string environment;
  bool success = false;
  Summary summary;
  std::vector<std::string> changed;
  std::vector<std::string> deleted;
  std::vector<std::string> ignored;
  std::vector<Failure> failures;
  std::vector<Unchecked> unchecked;
  std::vector<Removal> removed;
  std::vector<RunCheck> runMismatches;
  std::vector<RunCheck> runsNotChecked;
  std::vector<std::string> skipped;
  int notCompiled = 0;
  bool truncated = false;
  std::vector<deps::DynamicRef> possible;
  int dynamicReferences = 0;
  std::vector<worker::DatabaseStatus> databases;
  std::string note;

  static auto JsonFields() {
    using base::json::Field;
    using R = Result;
    return std::tuple{Field("timing", &R::timing).OmitEmpty(),
                      Field("environment", &R::environment),
                      Field("success", &R::success),
                      Field("summary", &R::summary),
                      Field("changed", &R::changed),
                      Field("deleted", &R::deleted).OmitEmpty(),
                      Field("ignored", &R::ignored).OmitEmpty(),
                      Field("failures", &R::failures),
                      Field("unchecked", &R::unchecked).OmitEmpty(),
                      Field("removed", &R::removed).OmitEmpty(),
                      Field("runMismatches", &R::runMismatches),
                      Field("runsNotChecked", &R::runsNotChecked).OmitEmpty(),
                      Field("skipped", &R::skipped).OmitEmpty(),
                      Field("notCompiled", &R::notCompiled).OmitEmpty(),
                      Field("truncated", &R::truncated).OmitEmpty(),
                      Field("possible", &R::possible).OmitEmpty(),
                      Field("dynamicReferences", &R::dynamicReferences),
                      Field("databases", &R::databases).OmitEmpty(),
                      Field("note", &R::note)};
  }
};

/// Checks what a change can break. `files` may be relative to the project root or absolute;
/// `changed` adds the git working tree's changes, `since` the changes since that git ref;
/// `max_files` 0 or less means 500. `indexes` (may be null) records the compiled files.
/// Errors: "give the changed files ('files'), or ask for the git working tree ('changed') or
/// the changes since a git ref ('since')"; "%s is outside the project"; GitChanges'; a compile
/// batch's (no partial result).
base::Result<Result> Check(const base::Context& ctx, const worker::Session& s,
                           usages::Indexes* indexes, const std::vector<std::string>& files,
                           bool changed, const std::string& since, int max_files);

/// "1 word" or "%d words".
std::string Count(int n, const std::string& word);

}  // namespace vexo::impact
