// The reference scanner: what one ABL source file names statically (include files, RUN targets
// with their arguments, classes it uses, USING imports) and the dynamic references whose target
// is built at run time, read from the lexer's tokens alone (nothing is preprocessed or compiled).
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/abl/token.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/platform/contain.h"

namespace vexo::deps {

/// One argument of a RUN statement.
struct Arg {
  std::string Mode;  ///< "INPUT", "OUTPUT" or "INPUT-OUTPUT"
  std::string Kind;  ///< "TABLE", "BUFFER", "DATASET", "TABLE-HANDLE", "DATASET-HANDLE" or ""
  std::string Text;  ///< the whole argument as written, mode and kind words included

  bool operator==(const Arg&) const = default;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("mode", &Arg::Mode), Field("kind", &Arg::Kind).OmitEmpty(),
                      Field("text", &Arg::Text)};
  }
};

/// One static reference of a file.
struct Ref {
  /// "include", "run", "new", "type", "using", "inherits", "implements" or "static".
  std::string Kind;
  std::string Name;  ///< as written in the source
  int Line = 0;
  std::vector<Arg> Args;   ///< "run" only
  bool ArgsKnown = false;  ///< "run" only: the argument list is complete
  bool InHandle = false;   ///< "run" only: RUN ... IN handle
  /// "run" only: a conditional (&IF ... &ENDIF) stands in the statement, so its arguments
  /// depend on which branch the preprocessor takes (ArgsKnown is false)
  bool Conditional = false;
  /// "run" only: the statement lies between an &IF and its &ENDIF, so whether the compiler sees
  /// it depends on which branch the preprocessor takes
  bool InBranch = false;

  bool operator==(const Ref&) const = default;
};

/// One reference whose target is built at run time (RUN VALUE, DYNAMIC-NEW, DYNAMIC-INVOKE,
/// DYNAMIC-PROPERTY, include names assembled from preprocessor names).
struct Dynamic {
  int Line = 0;
  std::string Text;                  ///< an excerpt: at most six tokens from the first
  std::vector<std::string> Strings;  ///< strings and include names among twelve tokens
  bool Include = false;              ///< an include name built from preprocessor names

  bool operator==(const Dynamic&) const = default;
};

/// What a scan of one file gives.
struct Scanned {
  std::vector<Ref> Refs;               ///< in token order
  std::vector<std::string> Imports;    ///< USING imports; a wildcard one as "Package."
  std::vector<deps::Dynamic> Dynamic;  ///< in token order

  bool operator==(const Scanned&) const = default;
};

/// Scans the text of one source file. Pure; cannot fail.
Scanned Scan(std::string_view text);
/// The same, keeping of the references other than includes only those for which `keep(kind,
/// name)` holds (a caller that follows a few names spares building the others).
Scanned Scan(std::string_view text,
             const std::function<bool(std::string_view kind, std::string_view name)>& keep);

/// Scans of files, each served again while the file's modification time and size are unchanged
/// (keyed by the path text as given), holding at most `limit` files: beyond that the least
/// recently used is dropped, so a long-lived server that serves many projects doesn't grow
/// without bound. Scans are shared and never changed. Safe to call from any thread.
class ScanCache {
 public:
  explicit ScanCache(size_t limit);
  ~ScanCache();
  ScanCache(const ScanCache&) = delete;
  ScanCache& operator=(const ScanCache&) = delete;

  /// The scan of a file, read only when it lies in one of `roots` (platform::ReadInside; a scan
  /// held from an earlier read is served while the file is unchanged). Errors: ReadInside's.
  base::Result<std::shared_ptr<const Scanned>> Get(const std::string& path,
                                                   const std::vector<std::string>& roots);
  /// The same, read through `reader` (whose roots bound the read).
  base::Result<std::shared_ptr<const Scanned>> Get(const std::string& path,
                                                   platform::InsideReader& reader);
  /// The scan of `text`, what was read of `path` when it had the modification time and size
  /// `read` gives, held as Get holds its scans.
  std::shared_ptr<const Scanned> Add(const std::string& path, std::string_view text,
                                     const platform::OpenedFile& read);
  /// The files held now.
  size_t size() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The process's scan cache: 50,000 files (a large project's sources and include files).
inline constexpr size_t kScanCacheFiles = 50000;

/// Scans a file through the process's scan cache (read only when it lies in one of `roots`).
base::Result<std::shared_ptr<const Scanned>> ScanFile(const std::string& path,
                                                      const std::vector<std::string>& roots);

/// ScanFile through `reader`.
base::Result<std::shared_ptr<const Scanned>> ScanFile(const std::string& path,
                                                      platform::InsideReader& reader);

/// The scan of `text`, read of `path` as `read` says, through the process's scan cache.
std::shared_ptr<const Scanned> ScanText(const std::string& path, std::string_view text,
                                        const platform::OpenedFile& read);

/// The arguments of a RUN statement from `start` (the token after the RUN target): the argument
/// list, whether IN stood outside it, whether the list is known to be complete, and whether a
/// conditional directive word (&IF, &ELSEIF, &ELSE, &THEN, &ENDIF) stood in the statement (the
/// list is then not known).
struct RunArguments {
  std::vector<Arg> Args;
  bool InHandle = false;
  bool ArgsKnown = false;
  bool Conditional = false;
};
RunArguments RunArgs(std::span<const abl::Token> tokens, size_t start);

/// One argument from its tokens (not empty).
Arg ReadArg(std::span<const abl::Token> tokens);

}  // namespace vexo::deps
