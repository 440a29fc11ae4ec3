// Compiles that survive a file whose compile kills the OpenEdge session: the file is set apart
// by compiling smaller and smaller parts of the request, so that the other files are answered;
// a session that dies on every file fails the whole compile instead of restarting per file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/worker/compile.h"
#include "internal/worker/database_status.h"
#include "internal/worker/session.h"

namespace vexo::worker {

/// The answers of an isolating compile, one entry per file in the order given.
struct IsolatedCompile {
  /// The worker's answer of each file; absent for a file whose compile stopped the session.
  std::vector<std::optional<CompiledFile>> Files;
  /// For each file without an answer, why (one line with the session's last output); else "".
  std::vector<std::string> Stopped;
  std::vector<DatabaseStatus> Databases;
  /// Empty, or why VE-XO stopped compiling before every file was tried: the session died on
  /// kStoppedInARow files in a row. The files not tried have no answer and this as their reason.
  std::string Broken;
};

/// How many files in a row, each compiled alone on a session that it then stopped, make the
/// session count as one that can't compile.
inline constexpr int kStoppedInARow = 3;

/// Compiles `files` like Compile. When the OpenEdge session stops during the request, the files
/// are compiled again in halves down to the one file whose compile stops it; that file gets no
/// answer but the reason, and the others are compiled. Past a few such files the rest goes one
/// file per request. When kStoppedInARow files in a row each stop the session on their own, the
/// session dies on every compile: VE-XO stops compiling, keeps the answers it has, and gives the
/// files not tried the reason "the OpenEdge session stopped while compiling each of %s, one file
/// at a time, so VE-XO stopped compiling: %s" (the files, the session's last error), also in
/// Broken. Other errors of a request (Compile's own, the pool's, a session that can't start, the
/// time limit, cancellation) fail the compile as they are.
base::Result<IsolatedCompile> CompileIsolating(const base::Context& ctx, const Session& s,
                                               const std::vector<std::string>& files,
                                               const std::vector<std::string>& outputs);

/// The FileResult of a file that got no answer because its compile stopped the session: not
/// compiled, one error diagnostic with the reason.
FileResult StoppedResult(const Session& s, const std::string& path, const std::string& why);

}  // namespace vexo::worker
