// The lint cache: per project environment, the lint facts of every file that compiled (and the
// verdict of every file that didn't), reused while every source its compile read keeps its
// modification time and size (and every place a failed compile looked at stays empty), and while
// the cache's fingerprint (the executable, PROPATH, source roots, databases and their schema
// sources, the OpenEdge version, the code page) is unchanged.
//
// The file is "<environment>.lintcache.gz" in the project's work folder "lint": gzip of
// MessagePack (see cache.cc) of {Version, Fingerprint, Files: file key -> FileFacts}; a file of
// an earlier version is stale and starts the cache afresh. Saves read the file again and merge
// under one process-wide lock, so overlapping runs keep each other's entries.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

#include "internal/base/error.h"
#include "internal/base/msgpack.h"
#include "internal/lint/facts.h"
#include "internal/schema/catalog.h"
#include "internal/worker/session.h"

namespace vexo::lint {

/// The version of the cache file's layout; a file of another version is stale.
inline constexpr int64_t kCacheVersion = 4;

/// What a cache file holds.
struct StoredCache {
  int64_t Version = kCacheVersion;
  std::string Fingerprint;
  std::map<std::string, FileFacts> Files;

  /// The file's layout (MessagePack, as the usage index writes it): a map, Version first so that
  /// another version is told apart; each FileFacts and its parts an array of their fields.
  static auto MsgpackFields() {
    namespace mp = base::msgpack;
    return std::tuple{mp::Key("Version", &StoredCache::Version),
                      mp::Key("Fingerprint", &StoredCache::Fingerprint),
                      mp::Key("Files", &StoredCache::Files)};
  }
};

/// The cache file's bytes for `c`.
base::Result<std::string> EncodeCache(const StoredCache& c);
/// A cache file's content. Errors: gzip's, "lint cache: damaged data", "lint cache written by
/// another version" (a stale file, version 1 included).
base::Result<StoredCache> DecodeCache(std::string_view bytes);
/// The cache file at `path`. Errors: reading's; "lint cache <path> is damaged: ..." for
/// DecodeCache's damage; a stale file's, unchanged.
base::Result<StoredCache> LoadCache(const std::string& path);

/// The executable's modification time (ns) and size, "" when unknown; fixed for the process.
const std::string& ProgramStamp();

/// The 16 hex digits that a cache must carry to be used with this session and catalog.
std::string Fingerprint(const worker::Session& s, const schema::Catalog& catalog);

/// A source as an entry holds it: its modification time and size now (both 0 when unknown).
CachedSource Stamped(const std::string& path);

/// The entry of a file that didn't compile (`file` as the run names it): the compiler's verdict,
/// held while the file, the include and class files its compile read and the places on the
/// PROPATH it looked at for them stay as they are (deps::InputsOf), so that a new or changed
/// include makes it stale. None when what the compile read can't be told from the texts.
std::optional<FileFacts> FailedCompile(const worker::Session& s, const std::string& file,
                                       const worker::FileResult& verdict);

/// One run's view of the cache. Used by one task; the file itself is shared under a lock.
class Cache {
 public:
  /// Opens the environment's cache (a fresh run deletes it first). Never fails: problems are
  /// logged and leave the cache empty (or without a file when the work folder can't be made).
  static Cache Open(const worker::Session& s, const schema::Catalog& catalog, bool fresh);
  /// A cache over `path` (may be empty: nothing is read or written) with that fingerprint.
  Cache(std::string path, std::string fingerprint)
      : path_(std::move(path)), fingerprint_(std::move(fingerprint)) {}

  /// The facts of a file whose sources are all unchanged, or null. Each source's status is read
  /// once per cache (once per run): an include file that many programs read costs one read.
  const FileFacts* Get(const std::string& path);
  /// Records new facts of a file; none (or facts without sources) forgets it.
  void Put(const std::string& path, std::optional<FileFacts> facts);
  /// Merges what Put recorded into the file on disk and forgets it; nothing when nothing was
  /// recorded. A run saves after each batch, so that it holds no more than one batch's facts.
  void Save();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string fingerprint_;
  std::map<std::string, FileFacts> files_;
  std::map<std::string, std::optional<FileFacts>> changed_;
  struct Stamp {
    bool OK = false;      // the status was read
    bool Absent = false;  // the status says no file is there
    int64_t Mod = 0;
    int64_t Size = 0;
  };
  std::unordered_map<std::string, Stamp> stamps_;  // by source path, as Get read them
};

}  // namespace vexo::lint
