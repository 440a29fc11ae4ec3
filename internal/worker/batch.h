// Compiles of many files in one request, for the usage index (cross-references), the impact
// check (results with cross-references) and lint (with listings too).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/worker/compile.h"
#include "internal/worker/database_status.h"
#include "internal/worker/listing.h"
#include "internal/worker/session.h"
#include "internal/worker/xref.h"

namespace vexo::worker {

/// The cross-reference of one file of a batch.
struct XrefFile {
  std::string File;                  ///< the file exactly as the caller gave it
  std::string Error;                 ///< empty, or why the file has no cross-reference
  std::vector<std::string> Sources;  ///< local paths: the compiled file and its include files
  std::vector<XrefReference> References;
};

/// The compile result of one file of a batch, with its cross-reference.
struct CheckedFile {
  FileResult Result;
  XrefFile Xref;
};

/// A checked file with its listing's block table and listed lines.
struct AnalyzedFile {
  CheckedFile Checked;
  std::vector<ListingBlock> Blocks;
  std::vector<ListedLine> Lines;
  /// The compiler gave its verdict on the file: it was neither refused before compiling, nor
  /// stopped by the session's end, nor left untried.
  bool Answered = false;
};

/// What CheckBatch gives: one entry per file in the order given; `Compiled` holds the worker's
/// answer of each file that was sent (absent for a file refused before compiling).
struct CheckBatchResult {
  std::vector<CheckedFile> Files;
  std::vector<std::optional<CompiledFile>> Compiled;
  std::vector<DatabaseStatus> Databases;
  /// Empty, or why VE-XO stopped compiling part way (CompileIsolating's Broken): the files not
  /// tried failed with it, and a caller with more files to compile gives them NotTried.
  std::string Broken;
};

/// Compiles `files` in one request with the outputs asked for. A file outside the source roots
/// or without a compile name is not sent: its record says why. A file that does not compile, or
/// whose XREF-XML can't be read, says so in its XrefFile's Error. A file whose compile kills the
/// OpenEdge process is set apart (CompileIsolating): it fails like a compile error (its Error and
/// its one diagnostic say the session stopped, with the session's output) and the others are
/// compiled. A session that dies on every file stops the compile: the files done keep their
/// answers and the others fail with the reason in Broken. Only the request's own errors (the
/// pool's, a session that can't start, the time limit, cancellation, the worker's count
/// mismatch) fail the batch.
base::Result<CheckBatchResult> CheckBatch(const base::Context& ctx, const Session& s,
                                          const std::vector<std::string>& files,
                                          const std::vector<std::string>& outputs);

/// The records of `files` left out after an earlier batch's Broken (`broken`): nothing is sent,
/// and each file fails with that reason as the files not tried of that batch do.
CheckBatchResult NotTried(const Session& s, const std::vector<std::string>& files,
                          const std::string& broken);

/// Whether the file of `x` was left untried after `broken` (a batch's Broken): it has no answer
/// to record, as a usage index would record a compile.
inline bool LeftUntried(const XrefFile& x, const std::string& broken) {
  return !broken.empty() && x.Error == broken;
}

/// What AnalyzeBatch gives.
struct AnalyzeBatchResult {
  std::vector<AnalyzedFile> Files;
  std::vector<DatabaseStatus> Databases;
  std::string Broken;  ///< as in CheckBatchResult
};

/// The files compiled with "xref" and "listing", each with its block table and listed lines
/// when it compiled (CheckBatch with both outputs).
base::Result<AnalyzeBatchResult> AnalyzeBatch(const base::Context& ctx, const Session& s,
                                              const std::vector<std::string>& files);

}  // namespace vexo::worker
