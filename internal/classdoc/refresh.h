// Class documentation files: one PCT JsonDocumentation file per PROPATH folder of the project
// that holds classes, refreshed from the source, with the `documentation` key each new file
// needs in openedge-project.json reported (and added on request).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/classes/catalog.h"
#include "internal/config/environment.h"
#include "internal/config/model.h"

namespace vexo::classdoc {

/// One documentation file considered.
struct File {
  std::string Path;    ///< shown relative to the root with "/" when inside it
  std::string Folder;  ///< the PROPATH folder, shown likewise ("." for the root)
  int Classes = 0;
  std::string Status;  ///< unchanged, would write, written
  bool Configured = false;
  int64_t Bytes = 0;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("file", &File::Path),
                      Field("folder", &File::Folder),
                      Field("classes", &File::Classes),
                      Field("status", &File::Status),
                      Field("configured", &File::Configured),
                      Field("bytes", &File::Bytes)};
  }
};

/// The documentation key a file that no classDocumentation entry names needs.
struct Key {
  int BuildPathIndex = -1;
  std::string Path;
  std::string Add;
  bool Added = false;
  std::string Reason;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("buildPathIndex", &Key::BuildPathIndex), Field("path", &Key::Path),
                      Field("add", &Key::Add), Field("added", &Key::Added),
                      Field("reason", &Key::Reason).OmitEmpty()};
  }
};

/// A classDocumentation entry that is not refreshed.
struct Skipped {
  std::string File;
  std::string Path;
  std::string Reason;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("file", &Skipped::File), Field("path", &Skipped::Path).OmitEmpty(),
                      Field("reason", &Skipped::Reason)};
  }
};

/// The outcome of a refresh.
struct Result {
  std::vector<File> Files;
  std::vector<Key> Keys;
  std::vector<classdoc::Skipped> Skipped;
  std::vector<classes::TypeIssue> TypeIssues;
  int TypeIssueCount = 0;
  std::vector<std::string> Problems;
  int Classes = 0;
  bool DryRun = false;
  int64_t ElapsedMs = 0;
  std::string Note;

  static auto JsonFields() {
    using base::json::Field;
    using R = Result;
    return std::tuple{Field("files", &R::Files),
                      Field("keys", &R::Keys).OmitEmpty(),
                      Field("skipped", &R::Skipped).OmitEmpty(),
                      Field("typeIssues", &R::TypeIssues).OmitEmpty(),
                      Field("typeIssueCount", &R::TypeIssueCount).OmitEmpty(),
                      Field("problems", &R::Problems).OmitEmpty(),
                      Field("classes", &R::Classes),
                      Field("dryRun", &R::DryRun).OmitEmpty(),
                      Field("elapsedMs", &R::ElapsedMs),
                      Field("note", &R::Note).OmitEmpty()};
  }
};

/// Writes (or, in a dry run, previews) one documentation file per PROPATH folder of the project
/// with classes, from the freshly loaded `catalog`. `builtin` may be empty (no ABL reference);
/// `dir` is the folder for new files (relative to the root or absolute; empty: beside the
/// existing ones, or "doc"); with `add_keys` the documentation key of new files is added to
/// openedge-project.json. Files whose content is unchanged are not rewritten. Errors: the
/// writer's, or a folder or file that can't be made or written (files written before stay).
base::Result<Result> Refresh(const std::string& root, const config::Model& model,
                             const config::Environment& env, classes::Catalog& catalog,
                             const classes::BuiltInPredicate& builtin, const std::string& dir,
                             bool add_keys, bool dry_run);

}  // namespace vexo::classdoc
