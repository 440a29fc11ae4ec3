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
  std::string Severity;  ///< "error" or "warning"
  int64_t Number = 0;
  std::string File;
  int64_t Line = 0;
  int64_t Column = 0;
  std::string Message;
  std::string Source;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("severity", &Diagnostic::Severity),
                      Field("number", &Diagnostic::Number).OmitEmpty(),
                      Field("file", &Diagnostic::File),
                      Field("line", &Diagnostic::Line),
                      Field("column", &Diagnostic::Column),
                      Field("message", &Diagnostic::Message),
                      Field("source", &Diagnostic::Source).OmitEmpty()};
  }
};

/// The compile result of one file.
struct FileResult {
  std::string File;
  bool Success = false;
  int64_t Errors = 0;
  int64_t Warnings = 0;
  std::vector<Diagnostic> Diagnostics;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("file", &FileResult::File), Field("success", &FileResult::Success),
                      Field("errors", &FileResult::Errors),
                      Field("warnings", &FileResult::Warnings),
                      Field("diagnostics", &FileResult::Diagnostics)};
  }
};

/// The result of a syntax check (and of the generated-code check).
struct CheckSyntaxResult {
  std::optional<worker::Timing> Timing;
  std::string Environment;
  oe::Installation OpenEdge;
  bool Success = true;
  std::vector<FileResult> Results;
  std::vector<DatabaseStatus> Databases;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("timing", &CheckSyntaxResult::Timing).OmitEmpty(),
                      Field("environment", &CheckSyntaxResult::Environment),
                      Field("openEdge", &CheckSyntaxResult::OpenEdge),
                      Field("success", &CheckSyntaxResult::Success),
                      Field("results", &CheckSyntaxResult::Results),
                      Field("databases", &CheckSyntaxResult::Databases).OmitEmpty()};
  }
};

/// One compiler message as the worker sends it.
struct CompilerMessage {
  int64_t Type = 0;  ///< 2: warning; anything else: error
  int64_t Number = 0;
  std::string File;
  int64_t Line = 0;
  int64_t Column = 0;
  std::string Text;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{
        Field("type", &CompilerMessage::Type),     Field("number", &CompilerMessage::Number),
        Field("file", &CompilerMessage::File),     Field("line", &CompilerMessage::Line),
        Field("column", &CompilerMessage::Column), Field("text", &CompilerMessage::Text)};
  }
};

/// An output the worker could not read as text in the session's code page.
struct RawOutput {
  std::string Bytes;  ///< Base64 on the wire
  std::string CodePage;
  std::string Error;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("bytes", &RawOutput::Bytes), Field("codePage", &RawOutput::CodePage),
                      Field("error", &RawOutput::Error)};
  }
};

/// The worker's answer for one file, with the path the system resolved for it and the notes of
/// recovered outputs. An output comes inside the answer, or, when the request asked the worker
/// to leave its outputs, in a file of the worker's scratch folder that the answer names (the
/// compile step reads it into the text and clears the name).
struct CompiledFile {
  bool Error = false;
  std::vector<CompilerMessage> Messages;
  std::string Xref, Listing, Preprocess;
  std::string XrefFile, ListingFile, PreprocessFile;  ///< names in the scratch folder
  std::optional<RawOutput> XrefRaw, ListingRaw, PreprocessRaw;
  std::string Failure;
  std::string Path;               ///< the resolved absolute source path (not on the wire)
  std::vector<Diagnostic> Notes;  ///< added by the recovery of raw outputs (not on the wire)
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("error", &CompiledFile::Error),
                      Field("messages", &CompiledFile::Messages),
                      Field("xref", &CompiledFile::Xref),
                      Field("listing", &CompiledFile::Listing),
                      Field("preprocess", &CompiledFile::Preprocess),
                      Field("xrefFile", &CompiledFile::XrefFile),
                      Field("listingFile", &CompiledFile::ListingFile),
                      Field("preprocessFile", &CompiledFile::PreprocessFile),
                      Field("xrefRaw", &CompiledFile::XrefRaw),
                      Field("listingRaw", &CompiledFile::ListingRaw),
                      Field("preprocessRaw", &CompiledFile::PreprocessRaw),
                      Field("failure", &CompiledFile::Failure)};
  }
};

/// A per-call cache of source files split into lines. Used by one thread (Line fills the cache);
/// not to be shared.
class SourceLines {
 public:
  /// The line (from 1) of a file as diagnostics show it: trailing "\r", blanks and tabs removed,
  /// cut at 300 bytes with "…"; "" for a line that does not exist or a file that can't be read
  /// (no FIFO or device is read).
  std::string Line(const std::string& path, int64_t line);
  /// Fills a file's lines from text (generated code that is not on disk).
  void Put(const std::string& path, std::string_view text);

 private:
  std::map<std::string, std::vector<std::string>> files_;
};

/// The compile step's answer.
struct Compiled {
  std::vector<CompiledFile> Files;
  std::vector<DatabaseStatus> Databases;
};

/// Compiles `files` (paths absolute or relative to the project) with the outputs asked for
/// ("xref", "listing", "preprocess"). A local worker leaves the outputs in its scratch folder,
/// each read from there once; a worker on an SSH host sends them inside its answer. An output
/// that can't be read from the folder fails its file's result. Errors before anything is sent:
/// "no files given", the source-root and compile-name errors; then the pool's errors; "the
/// worker returned %d results for %d files".
base::Result<Compiled> Compile(const base::Context& ctx, const Session& s,
                               const std::vector<std::string>& files,
                               const std::vector<std::string>& outputs);

/// What the single-file compile operations (preprocess, cross-reference, listing) report of
/// the compile itself. Their results embed it, so its fields are theirs in the output: the
/// leading fields after "timing", their own fields, then "databases".
struct CompileHeader {
  std::string Environment;
  oe::Installation OpenEdge;
  std::string File;
  bool Success = false;
  int64_t Errors = 0;
  int64_t Warnings = 0;
  std::vector<Diagnostic> Diagnostics;
  std::vector<DatabaseStatus> Databases;
  /// The fields written before the embedding result's own.
  static auto LeadingFields() {
    using base::json::Field;
    using H = CompileHeader;
    return std::tuple{Field("environment", &H::Environment),
                      Field("openEdge", &H::OpenEdge),
                      Field("file", &H::File),
                      Field("success", &H::Success),
                      Field("errors", &H::Errors),
                      Field("warnings", &H::Warnings),
                      Field("diagnostics", &H::Diagnostics)};
  }
  /// The fields written after the embedding result's own.
  static auto TrailingFields() {
    using base::json::Field;
    return std::tuple{Field("databases", &CompileHeader::Databases).OmitEmpty()};
  }
};

/// Fills `h` for one compiled file of the session: its environment and installation, the
/// file's compile result, and the compile step's `databases`.
void FillCompileHeader(CompileHeader& h, const Session& s, const CompiledFile& f,
                       std::vector<DatabaseStatus> databases);

/// The syntax check of `files`: one compile request with no outputs. A file named more than
/// once (as written, or by paths that resolve to one file) is compiled and listed once, where
/// it first appears. A file whose compile kills the session is set apart (CompileIsolating): its
/// result fails with the session's output and the other files are answered.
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

/// The local path of a file name as the compiler or an XREF gives it. A name that climbs with
/// ".." is placed as the system places it (links followed before the ".."), so the path is the
/// file the compiler read, not one a lexical clean would name.
std::string ReportedFile(const Session& s, const std::string& name);

}  // namespace vexo::worker
