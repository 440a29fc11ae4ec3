/*
 * Hashes help files into cache keys, writes references as gzip-compressed JSON, and reads them
 * back. ReferenceCache::Open puts these together under mu_: KeyOf gives the key, loaded_ answers
 * from memory, and then the cache file is used if its recorded Digest equals the key. Failing
 * both, BuildFromCHM runs and SaveReference stores the result. keys_ keeps each path's key
 * alongside the size and modification time seen when it was hashed, so an unchanged file is not
 * read again. The free Open shares one process-wide cache.
 */
#include "internal/ref/cache.h"

#include "internal/archives/gzip.h"
#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/sha256.h"
#include "internal/platform/contain.h"
#include "internal/platform/dirs.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/ref/build.h"
#include "internal/ref/files.h"

namespace vexo::ref {

base::Result<std::string> CacheKey(const std::string& path, platform::OpenedFile* info) {
  base::Sha256Stream digest;
  // The help file may come from the configuration: read as the build reads it.
  if (base::Error err = platform::ReadRegularFileInPieces(
          path, platform::FileKind::kArchive, [&](std::string_view piece) { digest.Add(piece); },
          info)) {
    return err;
  }
  return digest.Hex();
}

base::Error SaveReference(const Reference& ref, const std::string& path) {
  // Appending "/.." and cleaning yields the containing folder: ".../vexo/ref/x.json.gz/.." becomes
  // ".../vexo/ref".
  const std::string folder = platform::Clean(path + "/..");
  if (base::Error err = platform::MakeDirs(folder, 0755)) return err;
  std::string text = base::json::Dump(base::json::Encode(ref));
  // The line end goes in before compression, so the decompressed text ends in "}\n".
  text += '\n';
  base::Result<std::string> packed = archives::Gzip(text);
  if (!packed.ok()) return packed.error();
  return base::WriteFileAtomic(path, *packed, 0644);
}

base::Result<Reference> LoadReference(const std::string& path) {
  base::Result<std::string> packed = ReadFile(path);
  if (!packed.ok()) return packed.error();
  base::Result<std::string> text = archives::Gunzip(*packed);
  if (!text.ok()) return base::Errorf("%s: %w", path, text.error());
  base::Result<base::json::Value> value = base::json::Parse(*text);
  if (!value.ok()) return base::Errorf("%s: %w", path, value.error());
  // A document without a format is no cache file of ours, whatever else it holds.
  Reference ref;
  // A fresh Reference saves as format 1. Resetting it to 0 means JSON with no "format" (such as
  // "{}" or "null") is refused with "format 0" instead of passing the check.
  ref.Format = 0;
  if (base::Error err = base::json::DecodeInto(*value, ref)) {
    return base::Errorf("%s: %w", path, err);
  }
  if (ref.Format != 1) return base::Errorf("%s: format %d", path, ref.Format);
  // Indexing here lets ByID and Search answer on a loaded reference, just as on a freshly built
  // one.
  ref.Index();
  return ref;
}

ReferenceCache::ReferenceCache(const platform::Environ& env) : env_(env) {}

// The file name uses the key's first 16 characters: a key starting "ba7816bf8f01cfea" gives
// "ba7816bf8f01cfea.json.gz".
base::Result<std::string> ReferenceCache::CacheFile(const std::string& key) const {
  base::Result<std::string> dir = platform::UserCacheDir(env_);
  if (!dir.ok()) return dir.error();
  return platform::Join({*dir, "vexo", "ref", key.substr(0, 16) + ".json.gz"});
}

base::Result<std::string> ReferenceCache::KeyOf(const std::string& path) {
  if (auto it = keys_.find(path); it != keys_.end()) {
    // A failed Stat, a missing file, or any change in size or time falls through to hashing again.
    base::Result<platform::FileInfo> now = platform::Stat(path);
    if (now.ok() && now->Exists && now->Size == it->second.Size && now->Mtime == it->second.Mtime) {
      return it->second.Key;
    }
  }
  platform::OpenedFile read;
  base::Result<std::string> key = CacheKey(path, &read);
  if (!key.ok()) {
    // After a failed read, the old key is forgotten, so a stale one is never served.
    keys_.erase(path);
    return key.error();
  }
  keys_[path] = Keyed{read.Size, read.Mtime, *key};
  return key;
}

base::Result<Opened> ReferenceCache::Open(const std::string& path, const std::string& version) {
  std::lock_guard<std::mutex> lock(mu_);
  base::Result<std::string> key = KeyOf(path);
  if (!key.ok()) return key.error();
  if (auto it = loaded_.find(*key); it != loaded_.end()) return Opened{it->second, false, path};
  base::Result<std::string> file = CacheFile(*key);
  if (!file.ok()) return file.error();
  // A record of other bytes (a file under the same name, or one written before records held
  // their key) is no cache of this file.
  if (base::Result<Reference> cached = LoadReference(*file);
      cached.ok() && cached->Digest == *key) {
    auto ref = std::make_shared<const Reference>(std::move(*cached));
    loaded_.emplace(*key, ref);
    return Opened{ref, false, path};
  }
  base::Result<Reference> built = BuildFromCHM(path, version);
  if (!built.ok()) return built.error();
  // The file changed since its key was read: the reference goes where its own bytes lead.
  if (built->Digest != *key) {
    keys_.erase(path);
    file = CacheFile(built->Digest);
    if (!file.ok()) return file.error();
  }
  // On failure nothing enters loaded_, so the next Open tries the build again.
  if (base::Error err = SaveReference(*built, *file)) {
    return base::Errorf("saving the ABL reference: %w", err);
  }
  auto ref = std::make_shared<const Reference>(std::move(*built));
  loaded_.emplace(ref->Digest, ref);
  return Opened{ref, true, path};
}

ref::Info Opened::Info() const {
  ref::Info info = Reference->Info();
  info.From = From;
  return info;
}

base::Result<Opened> Open(const std::string& path, const std::string& version) {
  // Built once on first use (function-local static initialisation is thread-safe) and never
  // destroyed, with the process environment.
  static auto* cache = new ReferenceCache();
  return cache->Open(path, version);
}

}  // namespace vexo::ref
