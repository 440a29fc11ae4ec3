// The per-user cache of built references, and the one place that opens a reference: from
// memory, from the cache file, or by building it from the help file.
//
// A reference is known by the key of the help file it was built from: the SHA-256 of the file's
// whole content, so that a file gets only the reference of its own bytes. A project may name a
// help file of its own, and what it puts in the cache is found by every other project of the
// user; a key of a part of the file would let a file that shares that part fill the others'
// entry. A cache file is named by the key's first 16 hexadecimal digits and ".json.gz" and lies
// in the folder "ref" of the per-user cache folder "vexo": one gzip-compressed JSON document of
// the Reference, which records the help file's path and the whole key, and a line end. A cache
// file whose record holds another key is no cache of the help file.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "internal/base/error.h"
#include "internal/platform/contain.h"
#include "internal/platform/env.h"
#include "internal/ref/reference.h"

namespace vexo::ref {

/// The cache key of a help file: the SHA-256 of its whole content in lower-case hexadecimal (64
/// digits), read in pieces. `info`, when given, gets the size and time of the file as it was
/// opened. Errors: those of reading a help file (platform::ReadRegularFile's for a help file,
/// its size limit included).
base::Result<std::string> CacheKey(const std::string& path, platform::OpenedFile* info = nullptr);

/// Writes the reference to `path` (making its folder), through a fresh temporary file in that
/// folder renamed over the target, so a failure leaves neither a torn file nor the temporary.
base::Error SaveReference(const Reference& ref, const std::string& path);

/// Reads and indexes a cache file. Errors: a missing or unreadable file, data that is not gzip
/// or not the JSON of a Reference, or "%s: format %d" for another cache format.
base::Result<Reference> LoadReference(const std::string& path);

/// What Open gives: the reference, shared and never changed, whether this call built it, and
/// the help file this call named.
struct Opened {
  std::shared_ptr<const ref::Reference> Reference;
  bool Built = false;
  std::string From;

  /// The reference's summary naming the help file this call read: the reference itself keeps
  /// the path of the build that filled the cache, which may be another installation's.
  ref::Info Info() const;
};

/// The references opened in this process, by cache key. A reference enters once and stays.
/// Safe to share between threads: one lock covers a whole Open, its key and building included,
/// so a help file is read and built at most once and concurrent opens wait.
class ReferenceCache {
 public:
  /// Uses the per-user cache folder that `env` names (XDG_CACHE_HOME, else HOME); `env` must
  /// outlive the cache.
  explicit ReferenceCache(const platform::Environ& env = platform::ProcessEnviron());

  /// The reference of the help file at `path`: from memory, else from the cache file, else
  /// built (with `version` recorded) and saved under the key of the bytes the build read. The
  /// key of a path is read again only when the file's size or modification time has changed
  /// since the last open. Errors: those of CacheKey, of finding the user's cache folder, of the
  /// build, or "saving the ABL reference: %w".
  base::Result<Opened> Open(const std::string& path, const std::string& version);

  /// The cache file of a key.
  base::Result<std::string> CacheFile(const std::string& key) const;

 private:
  // The key of the help file at `path`, from keys_ while the file keeps the size and time it
  // had when the key was read. Called with mu_ held.
  base::Result<std::string> KeyOf(const std::string& path);

  struct Keyed {
    int64_t Size = 0;
    std::chrono::system_clock::time_point Mtime;
    std::string Key;
  };

  const platform::Environ& env_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<const Reference>> loaded_;  // by key
  std::map<std::string, Keyed> keys_;                               // by help file path
};

/// Open of the process's own ReferenceCache.
base::Result<Opened> Open(const std::string& path, const std::string& version);

}  // namespace vexo::ref
