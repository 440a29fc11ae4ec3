/*
 * Reads, writes and merges the per-environment lint cache file, which holds gzip of MessagePack of
 * a StoredCache. Open computes the fingerprint, places the file in the project's "lint" work
 * folder, and either deletes it (fresh) or loads it, keeping the entries only when the stored
 * fingerprint matches. Get reuses an entry only while each of its sources still has the recorded
 * status, statting each source path once per Cache. Put only records changes in changed_. Save
 * rereads the file, merges those changes, prunes entries and writes the result atomically, all
 * under cache_mu so that concurrent runs don't drop each other's entries.
 */
#include "internal/lint/cache.h"

#include <filesystem>
#include <mutex>

#include "internal/archives/gzip.h"
#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/log.h"
#include "internal/base/msgpack.h"
#include "internal/base/sha256.h"
#include "internal/deps/graph.h"
#include "internal/lint/code.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/platform/system.h"
#include "internal/project/workdir.h"

namespace vexo::lint {
namespace {

// Guards every lint cache file of the process: opens read or delete under it, saves merge and
// write under it.
std::mutex cache_mu;

// Nanoseconds since the clock's epoch. Get compares stored and current stamps exactly, so every
// stamp has to be made through this function.
int64_t Nanos(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Files of version 1 began with this line; they read as stale, not as damaged.
constexpr std::string_view kVersion1Magic = "vexo-lint\n";

const base::Error& ErrOtherVersion() {
  static const base::Error err = base::Error::New("lint cache written by another version");
  return err;
}

const base::Error& ErrDamaged() {
  static const base::Error err = base::Error::New("lint cache: damaged data");
  return err;
}

}  // namespace

base::Result<std::string> EncodeCache(const StoredCache& c) {
  base::msgpack::Writer w;
  base::msgpack::Put(w, c);
  return archives::Gzip(w.bytes());
}

base::Result<StoredCache> DecodeCache(std::string_view bytes) {
  auto raw = archives::Gunzip(bytes);
  if (!raw.ok()) return raw.error();
  // The old leading line is checked on the unzipped bytes before any MessagePack parsing, so
  // nothing after it is ever read.
  if (std::string_view(*raw).starts_with(kVersion1Magic)) return ErrOtherVersion();
  base::msgpack::Reader in(*raw);
  StoredCache c;
  // Version comes first: a file of another version is stale, not damaged, whatever follows it.
  c.Version = -1;
  const bool read = base::msgpack::Take(in, c) && in.Done();
  // A version that was read and differs wins over a parse failure, so a newer file that this
  // reader can't fully parse still reads as stale rather than damaged.
  if (c.Version != -1 && c.Version != kCacheVersion) return ErrOtherVersion();
  if (!read) return ErrDamaged();
  // The parse succeeded but left the -1 sentinel, so the data carried no version; this counts as
  // stale.
  if (c.Version == -1) return ErrOtherVersion();
  return c;
}

base::Result<StoredCache> LoadCache(const std::string& path) {
  auto bytes = platform::ReadFile(path);
  if (!bytes.ok()) return bytes.error();
  auto c = DecodeCache(*bytes);
  // A stale file is told apart from a damaged one, which names the file.
  if (!c.ok() && !c.error().Is(ErrOtherVersion())) {
    // Stale errors skip this branch and come back unchanged. Open and Save only test ok(), so both
    // kinds simply leave them starting from no entries.
    return base::Error::Wrap(
        base::Format("lint cache %q is damaged: %s", path, c.error().message()), c.error());
  }
  return c;
}

const std::string& ProgramStamp() {
  // Computed once, on the first call. When the executable path or its stat is unavailable, the
  // stamp is "" and it still goes into the fingerprint. Otherwise, for example, mtime 5000 ns and
  // size 300 give "5000 300".
  static const std::string stamp = [] {
    auto exe = platform::ExecutablePath();
    if (!exe.ok()) return std::string();
    auto info = platform::Stat(*exe);
    if (!info.ok() || !info->Exists) return std::string();
    return base::Format("%d %d", Nanos(info->Mtime), info->Size);
  }();
  return stamp;
}

std::string Fingerprint(const worker::Session& s, const schema::Catalog& catalog) {
  using base::json::Value;
  Value configured = Value::array();
  for (const auto& db : s.Settings.Databases.List) {
    std::string aliases;
    // The aliases are joined with commas, so {"a","b"} gives "a,b" and the entry reads "name
    // connect a,b".
    for (const auto& a : db.Aliases) aliases += (aliases.empty() ? "" : ",") + a;
    configured.push_back(db.Name + " " + db.Connect + " " + aliases);
  }
  Value schemas = Value::array();
  for (const auto& info : catalog.List()) {
    // Stays 0 when the schema has no path or the stat fails, so the fingerprint changes once the
    // file can be stat'ed again.
    int64_t updated = 0;
    if (!info.Path.empty()) {
      auto st = platform::Stat(info.Path);
      if (st.ok() && st->Exists) updated = Nanos(st->Mtime);
    }
    schemas.push_back(info.Name + info.Kind + info.File + std::to_string(updated));
  }
  Value all = Value::array({1, ProgramStamp(), base::json::Encode(s.Settings.Propath),
                            base::json::Encode(s.Settings.SourceRoots), configured, schemas,
                            s.Installation.Version, s.Settings.Charset});
  auto digest = base::Sha256(base::json::Dump(all));
  std::string out;
  // Only the first 8 digest bytes are kept, each as two lowercase hex digits (byte 10 gives "0a"),
  // for 16 characters.
  for (int i = 0; i < 8; ++i)
    out += base::Format("%02x", static_cast<int>(digest[static_cast<size_t>(i)]));
  return out;
}

CachedSource Stamped(const std::string& path) {
  // A source that can't be stat'ed keeps Mod and Size 0. Get never reuses such an entry while that
  // file stays unreadable, because it needs an OK stamp for any source not marked Missing.
  CachedSource c{path, 0, 0};
  auto info = platform::Stat(path);
  if (info.ok() && info->Exists) {
    c.Mod = Nanos(info->Mtime);
    c.Size = info->Size;
  }
  return c;
}

std::optional<FileFacts> FailedCompile(const worker::Session& s, const std::string& file,
                                       const worker::FileResult& verdict) {
  deps::CompileInputs in =
      deps::InputsOf(s.Abs(file), worker::LocalPropath(s.Root, s.Settings), s.TextRoots());
  // With no entry returned, the caller's Put forgets any earlier entry for this file.
  if (!in.Known) return std::nullopt;
  FileFacts f;
  for (const auto& p : in.Read) f.Sources.push_back(Stamped(p));
  // These places are marked Missing, so Get rejects the entry as soon as a file appears at any of
  // them.
  for (const auto& p : in.Missing) f.Sources.push_back({p, 0, 0, true});
  f.Failed = true;
  f.Failure = verdict;
  return f;
}

Cache Cache::Open(const worker::Session& s, const schema::Catalog& catalog, bool fresh) {
  // path_ stays empty when the work folder can't be made, and Save then writes nothing.
  Cache c("", Fingerprint(s, catalog));
  auto dir = project::WorkDir(s.Root, "lint");
  if (dir.Err) {
    base::log::Warn("lint cache", {{"error", dir.Err}});
    return c;
  }
  c.path_ = platform::Join(dir.Path, base::SafeName(s.Environment) + ".lintcache.gz");
  std::lock_guard lock(cache_mu);
  if (fresh) {
    std::error_code ec;
    // remove returns false without an error code when there was no file, and that case is not
    // warned about.
    if (!std::filesystem::remove(c.path_, ec) && ec) {
      base::log::Warn("clearing the lint cache",
                      {{"error", base::Errorf("remove %q: %s", c.path_, ec.message())}});
    }
    return c;
  }
  auto stored = LoadCache(c.path_);
  // A failed load or another fingerprint leaves files_ empty.
  if (stored.ok() && stored->Fingerprint == c.fingerprint_) c.files_ = std::move(stored->Files);
  return c;
}

const FileFacts* Cache::Get(const std::string& path) {
  auto it = files_.find(Key(path));
  if (it == files_.end() || it->second.Sources.empty()) return nullptr;
  for (const auto& src : it->second.Sources) {
    // Stamps are kept for the whole life of this Cache, so a source that changes after its first
    // check here still matches its old stamp.
    auto [st, added] = stamps_.try_emplace(src.Path);
    if (added) {
      auto info = platform::Stat(src.Path);
      // When the stat fails, OK and Absent both stay false, which fails the test below for missing
      // and present sources alike.
      if (info.ok() && info->Exists) st->second = {true, false, Nanos(info->Mtime), info->Size};
      if (info.ok() && !info->Exists) st->second.Absent = true;
    }
    // For example, a stored source with Mod 5000 and Size 300 matches only a stamp with OK set and
    // those exact numbers, while a Missing source matches only while Absent holds.
    if (src.Missing ? !st->second.Absent
                    : !st->second.OK || st->second.Mod != src.Mod || st->second.Size != src.Size) {
      return nullptr;
    }
  }
  return &it->second;
}

void Cache::Put(const std::string& path, std::optional<FileFacts> facts) {
  // Facts without sources would never pass Get, so they are turned into a removal.
  if (facts && facts->Sources.empty()) facts.reset();
  std::string key = Key(path);
  // A removal is recorded only for a key that was loaded at Open. A later Put for the same key
  // replaces this one.
  if (!facts && !files_.contains(key)) return;
  changed_[key] = std::move(facts);
}

void Cache::Save() {
  // A Cache without a file, or with nothing recorded, neither reads nor writes anything.
  if (path_.empty() || changed_.empty()) return;
  std::lock_guard lock(cache_mu);
  StoredCache out;
  out.Fingerprint = fingerprint_;
  // The file is read again, so entries saved by other runs since Open are kept. A file with
  // another fingerprint, or one that fails to load, is replaced by this run's changes alone.
  auto disk = LoadCache(path_);
  if (disk.ok() && disk->Fingerprint == fingerprint_) out.Files = std::move(disk->Files);
  for (auto& [key, facts] : changed_) {
    if (facts) {
      out.Files[key] = *facts;
    } else {
      out.Files.erase(key);
    }
  }
  // Entries are dropped when their first source no longer exists, even if this run never touched
  // them.
  std::erase_if(out.Files, [](const auto& e) {
    return e.second.Sources.empty() || !platform::Exists(e.second.Sources[0].Path);
  });
  // changed_ is cleared before the write, so a failed write loses this batch and leaves only the
  // warning. files_ is not updated by Save.
  changed_.clear();
  auto bytes = EncodeCache(out);
  base::Error err = bytes.ok() ? base::WriteFileAtomic(path_, *bytes, 0644) : bytes.error();
  if (err) base::log::Warn("saving the lint cache", {{"error", err}});
}

}  // namespace vexo::lint
