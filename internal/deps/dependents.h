// The dependents query: which files depend on a file or class, directly and transitively, with
// the dynamic references that may reach it and, when nothing references it, the lines that
// mention its name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/config/settings.h"
#include "internal/deps/graph.h"

namespace vexo::deps {

/// One file that depends on the target.
struct Dependent {
  std::string File;
  int Depth = 0;    ///< 1 for a direct dependent
  std::string Via;  ///< from depth 2: the file through which it was reached
  std::vector<std::string> Kinds;
  int Line = 0;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("file", &Dependent::File), Field("depth", &Dependent::Depth),
                      Field("via", &Dependent::Via).OmitEmpty(), Field("kinds", &Dependent::Kinds),
                      Field("line", &Dependent::Line)};
  }
};

/// The answer of Find.
struct Result {
  std::string Target;
  std::string Class;
  int Scanned = 0;
  int Direct = 0;
  int Total = 0;
  std::vector<Dependent> Dependents;
  bool Truncated = false;
  std::vector<DynamicRef> Possible;
  int DynamicRefs = 0;
  std::vector<deps::Mention> Mentions;
  std::optional<int> MentionFiles;  ///< present only when nothing references the target
  std::string Note;

  static auto JsonFields() {
    using base::json::Field;
    using R = Result;
    return std::tuple{Field("target", &R::Target),
                      Field("class", &R::Class).OmitEmpty(),
                      Field("scannedFiles", &R::Scanned),
                      Field("direct", &R::Direct),
                      Field("total", &R::Total),
                      Field("dependents", &R::Dependents),
                      Field("truncated", &R::Truncated).OmitEmpty(),
                      Field("possible", &R::Possible).OmitEmpty(),
                      Field("dynamicReferences", &R::DynamicRefs),
                      Field("mentions", &R::Mentions).OmitEmpty(),
                      Field("mentionFiles", &R::MentionFiles).OmitEmpty(),
                      Field("note", &R::Note)};
  }
};

/// The files that depend on `target` (a file relative to the root or absolute, a PROPATH-relative
/// name or a class name), breadth first. `depth` 0 or less follows every level; `limit` 0 or less
/// lists at most 200. The target must lie in `scope` (see Graph::Locate). Errors: Locate's.
base::Result<Result> Find(const std::string& root, const std::vector<std::string>& propath,
                          const std::string& target, int depth, int limit,
                          const CallerScope& scope = {});

/// Find's answer over a graph loaded for it (Load, or LoadToward of `path`), for the target at
/// `path` (its class name, if it was given as one).
Result Answer(Graph& g, const std::string& path, const std::string& class_name, int depth,
              int limit);

/// The scope of a caller's target in the environment `settings` of the project `root`: the rule
/// of every command for a caller's file (worker::Session::MayName), the project's real tree and
/// the roots outside it that the user's own configuration file sets; a refusal names the root
/// outside the project that would have held the path and that file. Its look-ups look only where
/// the project's readers may read (worker::TextRoots).
CallerScope ScopeFor(const std::string& root, const config::Settings& settings);

/// The note for a target that nothing references, from the number of files that mention it and
/// the number of dynamic references that may use it.
std::string Unused(int mention_files, int possible);

/// Whether `word` stands in `line` (both lower-cased) with no word byte ("a"-"z", "0"-"9", "_",
/// "-", bytes from 128 up) right before or after it.
bool WordIn(std::string_view line, std::string_view word);

}  // namespace vexo::deps
