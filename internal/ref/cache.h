// The per-user cache of built references, and the one place that opens a reference: from
// memory, from the cache file, or by building it from the help file.
//
// A cache file is named by the help file's key and ".json.gz" and lies in the folder "ref" of
// the per-user cache folder "vexo": one gzip-compressed JSON document of the Reference and a
// line end. The key (16 hexadecimal digits) is the SHA-256 of "1/", the help file's size, "/",
// and its first and last 64 KiB, so a new help file gets a new cache file.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "internal/base/error.h"
#include "internal/platform/env.h"
#include "internal/ref/reference.h"

namespace vexo::ref {

/// The 16-character cache key of a help file. Reads at most two windows of 64 KiB. Errors: those
/// of opening the file or reading its size.
base::Result<std::string> CacheKey(const std::string& path);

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
/// Safe to share between threads: one lock covers a whole Open, building included, so a help
/// file is built at most once and concurrent opens wait.
class ReferenceCache {
 public:
  /// Uses the per-user cache folder that `env` names (XDG_CACHE_HOME, else HOME); `env` must
  /// outlive the cache.
  explicit ReferenceCache(const platform::Environ& env = platform::ProcessEnviron());

  /// The reference of the help file at `path`: from memory, else from the cache file, else
  /// built (with `version` recorded) and saved. Errors: those of CacheKey, of finding the user's
  /// cache folder, of the build, or "saving the ABL reference: %w".
  base::Result<Opened> Open(const std::string& path, const std::string& version);

  /// The cache file of a key.
  base::Result<std::string> CacheFile(const std::string& key) const;

 private:
  const platform::Environ& env_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<const Reference>> loaded_;
};

/// Open of the process's own ReferenceCache.
base::Result<Opened> Open(const std::string& path, const std::string& version);

}  // namespace vexo::ref
