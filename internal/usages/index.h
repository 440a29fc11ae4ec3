// The usage index of one project and environment: for every indexed source file, what it uses
// according to the compiler's cross-reference (tables read, written, created, deleted and
// searched, fields read and written, programs run, classes instantiated, inherited and
// implemented, methods invoked), the settings fingerprint that decides whether a stored index
// still fits its environment, the freshness of one file's entry, and the index file.
//
// The index file ("<environment>.msgpack.gz" in the project's work folder "usages") holds the
// stored fields of one Index: {"Version", "Fingerprint", "Built" (Unix nanoseconds), "Strings",
// "Files": {key: {"Sources": [[path, mod, size]...], "Error", "Failed", "FailingSince",
// "Refs": [[use, target, field, where, line, detail]...]}}} in MessagePack, gzip-compressed.
// It is read only by this system.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/msgpack.h"
#include "internal/worker/batch.h"
#include "internal/worker/session.h"

namespace vexo::usages {

using TimePoint = std::chrono::system_clock::time_point;

/// The use names in code order; messages list them in this order.
inline constexpr std::array<std::string_view, 10> kUseNames = {
    "read", "write", "create", "delete",   "search",
    "run",  "new",   "invoke", "inherits", "implements"};

/// The use names joined by ", ".
std::string UseNameList();

/// The code of a use name, or -1.
int UseCode(std::string_view name);

/// One file that a compile read.
struct Source {
  uint32_t Path = 0;  ///< position in Strings of the file as results show it
  int64_t Mod = 0;    ///< modification time in Unix nanoseconds; 0 when unreadable
  int64_t Size = 0;   ///< size in bytes; 0 when unreadable

  static auto MsgpackFields() { return std::tuple{&Source::Path, &Source::Mod, &Source::Size}; }
};

/// One use.
struct Ref {
  uint8_t Use = 0;      ///< the code in kUseNames
  uint32_t Target = 0;  ///< what is used, as the cross-reference spells it
  bool Field = false;   ///< the target is table "." field
  uint32_t Where = 0;   ///< the file in which the use stands
  int32_t Line = 0;
  uint32_t Detail = 0;

  bool operator==(const Ref&) const = default;
  static auto MsgpackFields() {
    return std::tuple{&Ref::Use, &Ref::Target, &Ref::Field, &Ref::Where, &Ref::Line, &Ref::Detail};
  }
};

/// One indexed source file.
struct Entry {
  std::vector<Source> Sources;
  std::string Error;         ///< empty when the file compiled and its cross-reference was read
  int64_t Failed = 0;        ///< Unix seconds of the compile that set Error
  int64_t FailingSince = 0;  ///< Unix nanoseconds of the first compile of the failing run
  std::vector<Ref> Refs;

  static auto MsgpackFields() {
    namespace mp = base::msgpack;
    return std::tuple{mp::Key("Sources", &Entry::Sources), mp::Key("Error", &Entry::Error),
                      mp::Key("Failed", &Entry::Failed),
                      mp::Key("FailingSince", &Entry::FailingSince), mp::Key("Refs", &Entry::Refs)};
  }
};

/// What one cross-reference entry gives before it is stored.
struct Use {
  std::string Kind;
  std::string Target;
  std::string Detail;
  bool Field = false;

  bool operator==(const Use&) const = default;
};

/// A file's modification time (Unix nanoseconds) and size; false when it can't be read.
using StatFunc = std::function<bool(const std::string& path, int64_t* mod, int64_t* size)>;

/// Like StatFunc, for a source file named by its position in an index's Strings.
using SourceStatFunc = std::function<bool(uint32_t path, int64_t* mod, int64_t* size)>;

/// The stat of the file system.
bool StatFile(const std::string& path, int64_t* mod, int64_t* size);

/// One usage index. Not safe to share between threads: the set guards it with a lock.
class Index {
 public:
  int Version = 2;
  std::string Fingerprint;
  TimePoint Built{};  ///< the end of the last build without a failed batch; zero until then
  std::vector<std::string> Strings;
  std::map<std::string, Entry> Files;  ///< by the file as results show it

  /// The layout of the index file: a map, Version first so that another version is told apart.
  static auto MsgpackFields() {
    namespace mp = base::msgpack;
    return std::tuple{mp::Key("Version", &Index::Version),
                      mp::Key("Fingerprint", &Index::Fingerprint), mp::Key("Built", &Index::Built),
                      mp::Key("Strings", &Index::Strings), mp::Key("Files", &Index::Files)};
  }

  /// The files indexed: those whose compile gave a cross-reference (the others have an Error).
  int IndexedFiles() const;
  /// The position of a text in Strings, appending it the first time.
  uint32_t Intern(const std::string& text);
  /// Makes a file's entry from its cross-reference and stores it under `key`, replacing the
  /// earlier one (a failure run keeps its start).
  void Add(const std::string& key, const worker::Session& s, const worker::XrefFile& x,
           TimePoint now, const StatFunc& stat = StatFile);
  /// Whether an entry still describes the files on disk: every file its compile read unchanged,
  /// and, for a failed compile, not more than 600 seconds old.
  bool Fresh(const Entry& e, const std::string& root, const StatFunc& stat, TimePoint now) const;
  /// The same, asking for each source by its position in Strings, so that a caller checking
  /// many entries can stat each file once and skip making its path again.
  bool Fresh(const Entry& e, const SourceStatFunc& stat, TimePoint now) const;

  /// Writes the index file: a uniquely named temporary file in its folder (made when missing),
  /// renamed over the target. On failure the old file stays.
  base::Error Save(const std::string& path) const;
  /// Reads an index file. Errors: the file's; "usage index <path> is damaged: ..." when its
  /// bytes don't decompress or decode; "index written by another version" for a stale file,
  /// which callers rebuild.
  static base::Result<Index> Load(const std::string& path);

 private:
  std::optional<std::unordered_map<std::string, uint32_t>> ids_;
};

/// The 16 hexadecimal digits that identify the settings an index was built with: the format
/// version, `propath`, `sourceRoots`, the databases (name, connect, aliases), the OpenEdge
/// version and `charset`.
std::string Fingerprint(const worker::Session& s);

/// The uses one cross-reference entry gives, possibly none.
std::vector<Use> Convert(const worker::XrefReference& r);

/// The index file's name for an environment.
std::string IndexFileName(const std::string& environment);

}  // namespace vexo::usages
