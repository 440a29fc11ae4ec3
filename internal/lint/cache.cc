#include "internal/lint/cache.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "internal/archives/gzip.h"
#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/log.h"
#include "internal/base/sha256.h"
#include "internal/lint/code.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/project/workdir.h"

namespace vexo::lint {
namespace {

// Guards every lint cache file of the process: opens read or delete under it, saves merge and
// write under it.
std::mutex cache_mu;

constexpr std::string_view kMagic = "vexo-lint\n";

int64_t Nanos(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The encoding: unsigned LEB128 numbers, signed ones zigzag-mapped, texts as length and bytes,
// lists as count and items, records as their fields in declaration order.
class Writer {
 public:
  void U(uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<char>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
  }
  void I(int64_t v) { U((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }
  void S(std::string_view s) {
    U(s.size());
    out_.append(s);
  }
  std::string& out() { return out_; }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool U(uint64_t* v) {
    *v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= in_.size()) return false;
      uint8_t b = static_cast<uint8_t>(in_[pos_++]);
      *v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  bool I(int64_t* v) {
    uint64_t u;
    if (!U(&u)) return false;
    *v = static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
    return true;
  }
  bool S(std::string* s) {
    uint64_t n;
    if (!U(&n) || n > in_.size() - pos_) return false;
    s->assign(in_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  // A list's count, refused when it can't fit in what is left (every item takes a byte).
  bool N(size_t* n) {
    uint64_t u;
    if (!U(&u) || u > in_.size() - pos_) return false;
    *n = static_cast<size_t>(u);
    return true;
  }
  bool Done() const { return pos_ == in_.size(); }

 private:
  std::string_view in_;
  size_t pos_ = 0;
};

void Put(Writer& w, const FileFacts& f) {
  w.U(f.Sources.size());
  for (const auto& s : f.Sources) {
    w.S(s.Path);
    w.I(s.Mod);
    w.I(s.Size);
  }
  w.U(f.Files.size());
  for (const auto& s : f.Files) w.S(s);
  w.U(f.Encoding.size());
  for (const auto& d : f.Encoding) {
    w.S(d.Severity);
    w.I(d.Number);
    w.S(d.File);
    w.I(d.Line);
    w.I(d.Column);
    w.S(d.Message);
    w.S(d.Source);
  }
  w.U(f.Findings.size());
  for (const auto& r : f.Findings) {
    w.S(r.Rule);
    w.U(r.Places.size());
    for (const auto& p : r.Places) {
      w.S(p.File);
      w.I(p.Line);
      w.I(p.Column);
      w.I(p.Col);
      w.S(p.Message);
      w.S(p.Source);
      w.I(p.Sup);
    }
  }
  w.U(f.Counts.size());
  for (const auto& c : f.Counts) {
    w.S(c.Key);
    w.S(c.File);
    w.I(c.Kind);
    w.I(c.Line);
    w.I(c.Column);
    w.S(c.What);
  }
  w.U(f.Sups.size());
  for (const auto& s : f.Sups) {
    w.S(s.File);
    w.I(s.Line);
    w.U(s.FileLevel ? 1 : 0);
    w.U(s.Rules.size());
    for (const auto& r : s.Rules) w.S(r);
  }
}

bool Get(Reader& r, FileFacts& f) {
  size_t n;
  if (!r.N(&n)) return false;
  f.Sources.clear();
  for (size_t i_s = 0; i_s < n; ++i_s) {
    auto& s = f.Sources.emplace_back();
    if (!r.S(&s.Path) || !r.I(&s.Mod) || !r.I(&s.Size)) return false;
  }
  if (!r.N(&n)) return false;
  f.Files.clear();
  for (size_t i_s = 0; i_s < n; ++i_s) {
    auto& s = f.Files.emplace_back();
    if (!r.S(&s)) return false;
  }
  if (!r.N(&n)) return false;
  f.Encoding.clear();
  for (size_t i_d = 0; i_d < n; ++i_d) {
    auto& d = f.Encoding.emplace_back();
    if (!r.S(&d.Severity) || !r.I(&d.Number) || !r.S(&d.File) || !r.I(&d.Line) || !r.I(&d.Column) ||
        !r.S(&d.Message) || !r.S(&d.Source)) {
      return false;
    }
  }
  if (!r.N(&n)) return false;
  f.Findings.clear();
  for (size_t i_x = 0; i_x < n; ++i_x) {
    auto& x = f.Findings.emplace_back();
    size_t m;
    if (!r.S(&x.Rule) || !r.N(&m)) return false;
    x.Places.clear();
    for (size_t i_p = 0; i_p < m; ++i_p) {
      auto& p = x.Places.emplace_back();
      if (!r.S(&p.File) || !r.I(&p.Line) || !r.I(&p.Column) || !r.I(&p.Col) || !r.S(&p.Message) ||
          !r.S(&p.Source) || !r.I(&p.Sup)) {
        return false;
      }
    }
  }
  if (!r.N(&n)) return false;
  f.Counts.clear();
  for (size_t i_c = 0; i_c < n; ++i_c) {
    auto& c = f.Counts.emplace_back();
    if (!r.S(&c.Key) || !r.S(&c.File) || !r.I(&c.Kind) || !r.I(&c.Line) || !r.I(&c.Column) ||
        !r.S(&c.What)) {
      return false;
    }
  }
  if (!r.N(&n)) return false;
  f.Sups.clear();
  for (size_t i_s = 0; i_s < n; ++i_s) {
    auto& s = f.Sups.emplace_back();
    uint64_t level;
    size_t m;
    if (!r.S(&s.File) || !r.I(&s.Line) || !r.U(&level) || !r.N(&m)) return false;
    s.FileLevel = level != 0;
    s.Rules.clear();
    for (size_t i_x = 0; i_x < m; ++i_x) {
      auto& x = s.Rules.emplace_back();
      if (!r.S(&x)) return false;
    }
  }
  return true;
}

bool Exists(const std::string& path) {
  auto info = platform::Stat(path);
  return info.ok() && info->Exists;
}

}  // namespace

base::Result<std::string> EncodeCache(const StoredCache& c) {
  Writer w;
  w.out().append(kMagic);
  w.I(c.Version);
  w.S(c.Fingerprint);
  w.U(c.Files.size());
  for (const auto& [key, facts] : c.Files) {
    w.S(key);
    Put(w, facts);
  }
  return archives::Gzip(w.out());
}

base::Result<StoredCache> DecodeCache(std::string_view bytes) {
  auto raw = archives::Gunzip(bytes);
  if (!raw.ok()) return raw.error();
  std::string_view in = *raw;
  if (!in.starts_with(kMagic)) return base::Error::New("lint cache: damaged data");
  Reader r(in.substr(kMagic.size()));
  StoredCache c;
  if (!r.I(&c.Version)) return base::Error::New("lint cache: damaged data");
  if (c.Version != 1) return base::Error::New("lint cache written by another version");
  size_t n;
  if (!r.S(&c.Fingerprint) || !r.N(&n)) return base::Error::New("lint cache: damaged data");
  for (size_t i = 0; i < n; ++i) {
    std::string key;
    FileFacts f;
    if (!r.S(&key) || !Get(r, f)) return base::Error::New("lint cache: damaged data");
    c.Files[std::move(key)] = std::move(f);
  }
  if (!r.Done()) return base::Error::New("lint cache: damaged data");
  return c;
}

base::Result<StoredCache> LoadCache(const std::string& path) {
  auto bytes = platform::ReadFile(path);
  if (!bytes.ok()) return bytes.error();
  return DecodeCache(*bytes);
}

const std::string& ProgramStamp() {
  static const std::string stamp = [] {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    auto info = platform::Stat(std::string(buf, static_cast<size_t>(n)));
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
    for (const auto& a : db.Aliases) aliases += (aliases.empty() ? "" : ",") + a;
    configured.push_back(db.Name + " " + db.Connect + " " + aliases);
  }
  Value schemas = Value::array();
  for (const auto& info : catalog.List()) {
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
  for (int i = 0; i < 8; ++i)
    out += base::Format("%02x", static_cast<int>(digest[static_cast<size_t>(i)]));
  return out;
}

Cache Cache::Open(const worker::Session& s, const schema::Catalog& catalog, bool fresh) {
  Cache c("", Fingerprint(s, catalog));
  auto dir = project::WorkDir(s.Root, "lint");
  if (dir.Err) {
    base::log::Warn("lint cache", {{"error", dir.Err}});
    return c;
  }
  c.path_ = platform::Join(dir.Path, base::SafeName(s.Environment) + ".lintcache.gz");
  std::lock_guard lock(cache_mu);
  if (fresh) {
    if (::unlink(c.path_.c_str()) != 0 && errno != ENOENT) {
      base::log::Warn("clearing the lint cache",
                      {{"error", base::Errorf("remove %q: %s", c.path_, std::strerror(errno))}});
    }
    return c;
  }
  auto stored = LoadCache(c.path_);
  if (stored.ok() && stored->Fingerprint == c.fingerprint_) c.files_ = std::move(stored->Files);
  return c;
}

const FileFacts* Cache::Get(const std::string& path) {
  auto it = files_.find(Key(path));
  if (it == files_.end() || it->second.Sources.empty()) return nullptr;
  for (const auto& src : it->second.Sources) {
    auto [st, added] = stamps_.try_emplace(src.Path);
    if (added) {
      auto info = platform::Stat(src.Path);
      if (info.ok() && info->Exists) st->second = {true, Nanos(info->Mtime), info->Size};
    }
    if (!st->second.OK || st->second.Mod != src.Mod || st->second.Size != src.Size) return nullptr;
  }
  return &it->second;
}

void Cache::Put(const std::string& path, std::optional<FileFacts> facts) {
  if (facts && facts->Sources.empty()) facts.reset();
  std::string key = Key(path);
  if (!facts && !files_.contains(key)) return;
  changed_[key] = std::move(facts);
}

void Cache::Save() {
  if (path_.empty() || changed_.empty()) return;
  std::lock_guard lock(cache_mu);
  StoredCache out;
  out.Fingerprint = fingerprint_;
  auto disk = LoadCache(path_);
  if (disk.ok() && disk->Fingerprint == fingerprint_) out.Files = std::move(disk->Files);
  for (auto& [key, facts] : changed_) {
    if (facts) {
      out.Files[key] = *facts;
    } else {
      out.Files.erase(key);
    }
  }
  std::erase_if(out.Files, [](const auto& e) {
    return e.second.Sources.empty() || !Exists(e.second.Sources[0].Path);
  });
  auto bytes = EncodeCache(out);
  base::Error err = bytes.ok() ? base::WriteFileAtomic(path_, *bytes, 0644) : bytes.error();
  if (err) base::log::Warn("saving the lint cache", {{"error", err}});
}

}  // namespace vexo::lint
