// Compiling through the worker: the syntax check and the compile step behind preprocess,
// cross-reference, listing and the batch compiles, with the compiler's messages as diagnostics.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/oe/installation.h"
#include "internal/worker/database_status.h"
#include "internal/worker/session.h"
#include "internal/worker/timing.h"

namespace vexo::worker {

/// One compiler or program message.
struct Diagnostic {
  std::string severity;  ///< "error" or "warning"
  int64_t number = 0;
  std::string file;
  int64_t line = 0;
  int64_t column = 0;
  std::string message;
  std::string source;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("severity", &Diagnostic::severity),
                      Field("number", &Diagnostic::number).OmitEmpty(),
                      Field("file", &Diagnostic::file),
                      Field("line", &Diagnostic::line),
                      Field("column", &Diagnostic::column),
                      Field("message", &Diagnostic::message),
                      Field("source", &Diagnostic::source).OmitEmpty()};
  }
};

/// The compile result of one file.
struct FileResult {
  std::string file;
  bool success = false;
  int64_t errors = 0;
  int64_t warnings = 0;
  std::vector<Diagnostic> diagnostics;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("file", &FileResult::file), Field("success", &FileResult::success),
                      Field("errors", &FileResult::errors),
                      Field("warnings", &FileResult::warnings),
                      Field("diagnostics", &FileResult::diagnostics)};
  }
};

/// The result of a syntax check (and of the generated-code check).
struct CheckSyntaxResult {
  std::optional<Timing> timing;
  std::string environment;
  oe::Installation openEdge;
  bool success = true;
  std::vector<FileResult> results;
  std::vector<DatabaseStatus> databases;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("timing", &CheckSyntaxResult::timing).OmitEmpty(),
                      Field("environment", &CheckSyntaxResult::environment),
                      Field("openEdge", &CheckSyntaxResult::openEdge),
                      Field("success", &CheckSyntaxResult::success),
                      Field("results", &CheckSyntaxResult::results),
                      Field("databases", &CheckSyntaxResult::databases).OmitEmpty()};
  }
};

/// One compiler message as the worker sends it.
struct CompilerMessage {
  int64_t type = 0;  ///< 2: warning; anything else: error
  int64_t number = 0;
  std::string file;
  int64_t line = 0;
  int64_t column = 0;
  std::string text;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{
        Field("type", &CompilerMessage::type),     Field("number", &CompilerMessage::number),
        Field("file", &CompilerMessage::file),     Field("line", &CompilerMessage::line),
        Field("column", &CompilerMessage::column), Field("text", &CompilerMessage::text)};
  }
};

/// An output the worker could not read as text in the session's code page.
struct RawOutput {
  std::string bytes;  ///< Base64 on the wire
  std::string codePage;
  std::string error;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("bytes", &RawOutput::bytes), Field("codePage", &RawOutput::codePage),
                      Field("error", &RawOutput::error)};
  }
};

/// The worker's answer for one file, with the path the system resolved for it and the notes of
/// recovered outputs.
struct CompiledFile {
  bool error = false;
  std::vector<CompilerMessage> messages;
  std::string xref, listing, preprocess;
  std::optional<RawOutput> xrefRaw, listingRaw, preprocessRaw;
  std::string failure;
  std::string path;               ///< the resolved absolute source path (not on the wire)
  std::vector<Diagnostic> notes;  ///< added by the recovery of raw outputs (not on the wire)
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("error", &CompiledFile::error),
                      Field("messages", &CompiledFile::messages),
                      Field("xref", &CompiledFile::xref),
                      Field("listing", &CompiledFile::listing),
                      Field("preprocess", &CompiledFile::preprocess),
                      Field("xrefRaw", &CompiledFile::xrefRaw),
                      Field("listingRaw", &CompiledFile::listingRaw),
                      Field("preprocessRaw", &CompiledFile::preprocessRaw),
                      Field("failure", &CompiledFile::failure)};
  }
};

/// A per-call cache of source files split into lines.
class SourceLines {
 public:
  /// The line (from 1) of a file as diagnostics show it: trailing "\r", blanks and tabs removed,
  /// cut at 300 bytes with "…"; "" for a line that does not exist or a file that can't be read.
  std::string Line(const std::string& path, int64_t line);
  /// Fills a file's lines from text (generated code that is not on disk).
  void Put(const std::string& path, std::string_view text);

 private:
  std::map<std::string, std::vector<std::string>> files_;
};

/// The compile step's answer.
struct Compiled {
  std::vector<CompiledFile> files;
  std::vector<DatabaseStatus> databases;
};

/// Compiles `files` (paths absolute or relative to the project) with the outputs asked for
/// ("xref", "listing", "preprocess"). Errors before anything is sent: "no files given", the
/// source-root and compile-name errors; then the pool's errors; "the worker returned %d results
/// for %d files".
base::Result<Compiled> Compile(const base::Context& ctx, const Session& s,
                               const std::vector<std::string>& files,
                               const std::vector<std::string>& outputs);

/// What the single-file compile operations (preprocess, cross-reference, listing) report of
/// the compile itself. Their results embed it, so its fields are theirs in the output: the
/// leading fields after "timing", their own fields, then "databases".
struct CompileHeader {
  std::string environment;
  oe::Installation openEdge;
  std::string file;
  bool success = false;
  int64_t errors = 0;
  int64_t warnings = 0;
  std::vector<Diagnostic> diagnostics;
  std::vector<DatabaseStatus> databases;
  /// The fields written before the embedding result's own.
  static auto LeadingFields() {
    using base::json::Field;
    using H = CompileHeader;
    return std::tuple{Field("environment", &H::environment), Field("openEdge", &H::openEdge),
                      Field("file", &H::file),               Field("success", &H::success),
                      Field("errors", &H::errors),           Field("warnings", &H::warnings),
                      Field("diagnostics", &H::diagnostics)};
  }
  /// The fields written after the embedding result's own.
  static auto TrailingFields() {
    using base::json::Field;
    return std::tuple{Field("databases", &CompileHeader::databases).OmitEmpty()};
  }
};

/// Fills `h` for one compiled file of the session: its environment and installation, the
/// file's compile result, and the compile step's `databases`.
void FillCompileHeader(CompileHeader& h, const Session& s, const CompiledFile& f,
                       std::vector<DatabaseStatus> databases);

/// The syntax check of `files`: one compile request with no outputs.
base::Result<CheckSyntaxResult> CheckSyntax(const base::Context& ctx, const Session& s,
                                            const std::vector<std::string>& files);

/// The FileResult of one compiled file.
FileResult MakeFileResult(const Session& s, SourceLines& lines, const CompiledFile& f);

/// The name under which a file is compiled: a class file by its name relative to the PROPATH
/// entry that holds it; any other file by its path.
base::Result<std::string> CompileName(const Session& s, const std::string& abs_path);

/// The index of the PROPATH entry that holds `path` (a source root wins, then the longer entry,
/// then the earlier), or -1.
int PropathEntry(const std::vector<std::string>& entries, const std::string& path,
                 const std::function<bool(const std::string&)>& is_source_root);

/// The local path of a file name as the compiler or an XREF gives it.
std::string ReportedFile(const Session& s, const std::string& name);

}  // namespace vexo::worker
