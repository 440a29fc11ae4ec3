// What one compiled file contributes to lint runs: its findings before severities and
// suppressions, its suppression comments, its counted reads and CATCH blocks, and the sources
// its compile read. Plain data, kept by the lint cache and merged by the collector.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/msgpack.h"
#include "internal/worker/compile.h"

// A compiler message's row in the lint cache (the cache owns that format, not the worker).
template <>
struct vexo::base::msgpack::Layout<vexo::worker::Diagnostic> {
  static auto Fields() {
    using D = worker::Diagnostic;
    return std::tuple{&D::Severity, &D::Number,  &D::File,  &D::Line,
                      &D::Column,   &D::Message, &D::Source};
  }
};

// A failed compile's verdict in the lint cache.
template <>
struct vexo::base::msgpack::Layout<vexo::worker::FileResult> {
  static auto Fields() {
    using R = worker::FileResult;
    return std::tuple{&R::File, &R::Success, &R::Errors, &R::Warnings, &R::Diagnostics};
  }
};

namespace vexo::lint {

/// A source file the compile read, with its modification time (ns since 1970) and size; both 0
/// when it could not be examined. Or a place on the PROPATH that a failed compile looked at for a
/// name and found empty (`Missing`): the entry holds while no file is there.
struct CachedSource {
  std::string Path;
  int64_t Mod = 0;
  int64_t Size = 0;
  bool Missing = false;

  static auto MsgpackFields() {
    return std::tuple{&CachedSource::Path, &CachedSource::Mod, &CachedSource::Size,
                      &CachedSource::Missing};
  }
};

/// One place of a raw finding.
struct Placed {
  std::string File;    ///< the source file as listed
  int64_t Line = 0;    ///< the source line
  int64_t Column = 0;  ///< byte column in the source line; 0 when not found
  int64_t Col = 0;     ///< the token's listing column (for duplicates)
  std::string Message;
  std::string Source;  ///< the source line trimmed
  int64_t Sup = -1;    ///< the covering suppression's position in the facts' Sups, or -1

  static auto MsgpackFields() {
    return std::tuple{&Placed::File,    &Placed::Line,   &Placed::Column, &Placed::Col,
                      &Placed::Message, &Placed::Source, &Placed::Sup};
  }
};

/// A finding of a rule at one or more places (the collector reports the first in a target).
struct RawFinding {
  std::string Rule;
  std::vector<Placed> Places;

  static auto MsgpackFields() { return std::tuple{&RawFinding::Rule, &RawFinding::Places}; }
};

/// A suppression comment.
struct RawSuppression {
  std::string File;
  int64_t Line = 0;
  bool FileLevel = false;
  std::vector<std::string> Rules;

  static auto MsgpackFields() {
    return std::tuple{&RawSuppression::File, &RawSuppression::Line, &RawSuppression::FileLevel,
                      &RawSuppression::Rules};
  }
};

/// Kinds of counted items.
enum CountKind : int { kDatabaseRead = 0, kTempTableRead = 1, kNotChecked = 2, kCatchBlock = 3 };

/// One counted read or CATCH block.
struct CountedItem {
  std::string Key;
  std::string File;
  int64_t Kind = 0;
  int64_t Line = 0;      ///< not-checked reads only
  int64_t Column = 0;    ///< not-checked reads only
  std::string What;      ///< not-checked reads only
  std::string Database;  ///< database reads only: the database the cross-reference names

  static auto MsgpackFields() {
    return std::tuple{&CountedItem::Key,     &CountedItem::File,   &CountedItem::Kind,
                      &CountedItem::Line,    &CountedItem::Column, &CountedItem::What,
                      &CountedItem::Database};
  }
};

/// The lint facts of one compiled file, or the verdict of a compile that failed.
struct FileFacts {
  std::vector<CachedSource> Sources;
  std::vector<std::string> Files;  ///< file keys of the listed files, distinct
  std::vector<worker::Diagnostic> Encoding;
  std::vector<RawFinding> Findings;
  std::vector<CountedItem> Counts;
  std::vector<RawSuppression> Sups;
  /// The file didn't compile: `Failure` is the compiler's verdict, and the facts above are empty.
  bool Failed = false;
  worker::FileResult Failure;

  static auto MsgpackFields() {
    return std::tuple{&FileFacts::Sources,  &FileFacts::Files,  &FileFacts::Encoding,
                      &FileFacts::Findings, &FileFacts::Counts, &FileFacts::Sups,
                      &FileFacts::Failed,   &FileFacts::Failure};
  }
};

/// A read that no XREF search confirmed.
struct Location {
  std::string File;
  int64_t Line = 0;
  int64_t Column = 0;
  std::string What;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("file", &Location::File), Field("line", &Location::Line),
                      Field("column", &Location::Column).OmitEmpty(),
                      Field("what", &Location::What)};
  }
};

/// One finding of a lint result.
struct Finding {
  std::string File;
  int64_t Line = 0;
  int64_t Column = 0;
  std::string Rule;
  std::string Severity;
  std::string Message;
  std::string Fix;
  std::string Source;
  static auto JsonFields() {
    using base::json::Field;
    using F = Finding;
    return std::tuple{Field("file", &F::File),
                      Field("line", &F::Line),
                      Field("column", &F::Column).OmitEmpty(),
                      Field("rule", &F::Rule),
                      Field("severity", &F::Severity),
                      Field("message", &F::Message),
                      Field("fix", &F::Fix),
                      Field("source", &F::Source).OmitEmpty()};
  }
};

/// A suppression comment that suppresses nothing any more.
struct Suppression {
  std::string File;
  int64_t Line = 0;
  std::string Rule;
  std::string Reason;
  static auto JsonFields() {
    using base::json::Field;
    using S = Suppression;
    return std::tuple{Field("file", &S::File), Field("line", &S::Line), Field("rule", &S::Rule),
                      Field("reason", &S::Reason)};
  }
};

/// The counts of what was checked.
struct Checked {
  int64_t DatabaseReads = 0;
  int64_t TempTableReads = 0;
  int64_t NotChecked = 0;
  int64_t CatchBlocks = 0;
  static auto JsonFields() {
    using base::json::Field;
    using C = Checked;
    return std::tuple{Field("databaseReads", &C::DatabaseReads),
                      Field("tempTableReads", &C::TempTableReads),
                      Field("notChecked", &C::NotChecked), Field("catchBlocks", &C::CatchBlocks)};
  }
};

}  // namespace vexo::lint
