#include "internal/ref/cache.h"

#include "internal/archives/gzip.h"
#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/sha256.h"
#include "internal/platform/dirs.h"
#include "internal/platform/file_io.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/ref/build.h"
#include "internal/ref/files.h"

namespace vexo::ref {
namespace {

constexpr int64_t kWindow = 64 * 1024;

}  // namespace

base::Result<std::string> CacheKey(const std::string& path) {
  base::Result<platform::FileEnds> ends = platform::ReadEnds(path, kWindow);
  if (!ends.ok()) return ends.error();
  std::string input = base::Format("1/%d/", ends->Size);
  input += ends->Head;
  input += ends->Tail;
  return base::Sha256Hex(input).substr(0, 16);
}

base::Error SaveReference(const Reference& ref, const std::string& path) {
  const std::string folder = platform::Clean(path + "/..");
  if (base::Error err = platform::MakeDirs(folder, 0755)) return err;
  std::string text = base::json::Dump(base::json::Encode(ref));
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
  ref.Format = 0;
  if (base::Error err = base::json::DecodeInto(*value, ref)) {
    return base::Errorf("%s: %w", path, err);
  }
  if (ref.Format != 1) return base::Errorf("%s: format %d", path, ref.Format);
  ref.Index();
  return ref;
}

ReferenceCache::ReferenceCache(const platform::Environ& env) : env_(env) {}

base::Result<std::string> ReferenceCache::CacheFile(const std::string& key) const {
  base::Result<std::string> dir = platform::UserCacheDir(env_);
  if (!dir.ok()) return dir.error();
  return platform::Join({*dir, "vexo", "ref", key + ".json.gz"});
}

base::Result<Opened> ReferenceCache::Open(const std::string& path, const std::string& version) {
  base::Result<std::string> key = CacheKey(path);
  if (!key.ok()) return key.error();
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = loaded_.find(*key); it != loaded_.end()) return Opened{it->second, false, path};
  base::Result<std::string> file = CacheFile(*key);
  if (!file.ok()) return file.error();
  if (base::Result<Reference> cached = LoadReference(*file); cached.ok()) {
    auto ref = std::make_shared<const Reference>(std::move(*cached));
    loaded_.emplace(*key, ref);
    return Opened{ref, false, path};
  }
  base::Result<Reference> built = BuildFromCHM(path, version);
  if (!built.ok()) return built.error();
  if (base::Error err = SaveReference(*built, *file)) {
    return base::Errorf("saving the ABL reference: %w", err);
  }
  auto ref = std::make_shared<const Reference>(std::move(*built));
  loaded_.emplace(*key, ref);
  return Opened{ref, true, path};
}

ref::Info Opened::Info() const {
  ref::Info info = Reference->Info();
  info.From = From;
  return info;
}

base::Result<Opened> Open(const std::string& path, const std::string& version) {
  static auto* cache = new ReferenceCache();
  return cache->Open(path, version);
}

}  // namespace vexo::ref
