#include "internal/usages/index.h"

#include <limits>
#include <set>
#include <tuple>

#include "internal/archives/gzip.h"
#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/json.h"
#include "internal/base/sha256.h"
#include "internal/base/strings.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::usages {
namespace {

int64_t UnixNanos(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
int64_t UnixSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// A MessagePack writer for the index record: maps, arrays, texts, integers and booleans.
class Packer {
 public:
  void Map(size_t n) { Header(n, 0x80, 0xde, 0xdf, 16); }
  void Array(size_t n) { Header(n, 0x90, 0xdc, 0xdd, 16); }
  void Str(std::string_view s) {
    if (s.size() < 32) {
      out_.push_back(static_cast<char>(0xa0 | s.size()));
    } else if (s.size() < 256) {
      out_.push_back(static_cast<char>(0xd9));
      out_.push_back(static_cast<char>(s.size()));
    } else if (s.size() < 65536) {
      out_.push_back(static_cast<char>(0xda));
      Be(s.size(), 2);
    } else {
      out_.push_back(static_cast<char>(0xdb));
      Be(s.size(), 4);
    }
    out_.append(s);
  }
  void Bool(bool b) { out_.push_back(static_cast<char>(b ? 0xc3 : 0xc2)); }
  void Int(int64_t v) {
    if (v >= 0 && v < 128) {
      out_.push_back(static_cast<char>(v));
    } else if (v >= -32 && v < 0) {
      out_.push_back(static_cast<char>(v));
    } else if (v >= 0 && v <= 0xffffffffLL) {
      out_.push_back(static_cast<char>(0xce));
      Be(static_cast<uint64_t>(v), 4);
    } else {
      out_.push_back(static_cast<char>(0xd3));
      Be(static_cast<uint64_t>(v), 8);
    }
  }
  std::string& bytes() { return out_; }

 private:
  void Header(size_t n, int fix, int b16, int b32, size_t fix_max) {
    if (n < fix_max) {
      out_.push_back(static_cast<char>(fix | n));
    } else if (n < 65536) {
      out_.push_back(static_cast<char>(b16));
      Be(n, 2);
    } else {
      out_.push_back(static_cast<char>(b32));
      Be(n, 4);
    }
  }
  void Be(uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  std::string out_;
};

// A MessagePack reader over the index file's bytes; every read checks the bounds and the type.
class Unpacker {
 public:
  explicit Unpacker(std::string_view in) : in_(in) {}
  bool Map(size_t* n) { return Header(n, 0x80, 0xde, 0xdf); }
  bool Array(size_t* n) { return Header(n, 0x90, 0xdc, 0xdd); }
  bool Str(std::string* s) {
    uint8_t b;
    if (!Byte(&b)) return false;
    uint64_t n;
    if ((b & 0xe0) == 0xa0) {
      n = b & 0x1f;
    } else if (b == 0xd9 || b == 0xda || b == 0xdb) {
      if (!Be(b == 0xd9 ? 1 : b == 0xda ? 2 : 4, &n)) return false;
    } else {
      return false;
    }
    if (n > in_.size() - pos_) return false;
    s->assign(in_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  bool Bool(bool* v) {
    uint8_t b;
    if (!Byte(&b) || (b != 0xc2 && b != 0xc3)) return false;
    *v = b == 0xc3;
    return true;
  }
  bool Int(int64_t* v) {
    uint8_t b;
    if (!Byte(&b)) return false;
    uint64_t u;
    if (b < 0x80) {
      *v = b;
    } else if (b >= 0xe0) {
      *v = static_cast<int8_t>(b);
    } else if (b >= 0xcc && b <= 0xcf) {
      if (!Be(1 << (b - 0xcc), &u) || u > static_cast<uint64_t>(INT64_MAX)) return false;
      *v = static_cast<int64_t>(u);
    } else if (b >= 0xd0 && b <= 0xd3) {
      int bytes = 1 << (b - 0xd0);
      if (!Be(bytes, &u)) return false;
      if (bytes < 8 && (u >> (8 * bytes - 1)) & 1) u |= ~uint64_t{0} << (8 * bytes);  // sign
      *v = static_cast<int64_t>(u);
    } else {
      return false;
    }
    return true;
  }
  template <class T>
  bool Uint(T* v) {
    int64_t x;
    if (!Int(&x) || x < 0 || static_cast<uint64_t>(x) > std::numeric_limits<T>::max()) return false;
    *v = static_cast<T>(x);
    return true;
  }
  bool Done() const { return pos_ == in_.size(); }

 private:
  bool Byte(uint8_t* b) {
    if (pos_ >= in_.size()) return false;
    *b = static_cast<uint8_t>(in_[pos_++]);
    return true;
  }
  bool Be(int bytes, uint64_t* v) {
    if (in_.size() - pos_ < static_cast<size_t>(bytes)) return false;
    *v = 0;
    for (int i = 0; i < bytes; ++i) *v = (*v << 8) | static_cast<uint8_t>(in_[pos_++]);
    return true;
  }
  bool Header(size_t* n, int fix, int b16, int b32) {
    uint8_t b;
    if (!Byte(&b)) return false;
    uint64_t u;
    if ((b & 0xf0) == fix) {
      *n = b & 0x0f;
    } else if (b == b16 || b == b32) {
      if (!Be(b == b16 ? 2 : 4, &u)) return false;
      *n = static_cast<size_t>(u);
    } else {
      return false;
    }
    return *n <= in_.size() - pos_;  // every element takes a byte at least
  }
  std::string_view in_;
  size_t pos_ = 0;
};

std::string EncodeIndex(const Index& ix) {
  Packer p;
  p.Map(5);
  p.Str("Version");
  p.Int(ix.Version);
  p.Str("Fingerprint");
  p.Str(ix.Fingerprint);
  p.Str("Built");
  p.Int(UnixNanos(ix.Built));
  p.Str("Strings");
  p.Array(ix.Strings.size());
  for (const auto& s : ix.Strings) p.Str(s);
  p.Str("Files");
  p.Map(ix.Files.size());
  for (const auto& [key, e] : ix.Files) {
    p.Str(key);
    p.Map(5);
    p.Str("Sources");
    p.Array(e.Sources.size());
    for (const auto& s : e.Sources) {
      p.Array(3);
      p.Int(s.Path);
      p.Int(s.Mod);
      p.Int(s.Size);
    }
    p.Str("Error");
    p.Str(e.Error);
    p.Str("Failed");
    p.Int(e.Failed);
    p.Str("FailingSince");
    p.Int(e.FailingSince);
    p.Str("Refs");
    p.Array(e.Refs.size());
    for (const auto& r : e.Refs) {
      p.Array(6);
      p.Int(r.Use);
      p.Int(r.Target);
      p.Bool(r.Field);
      p.Int(r.Where);
      p.Int(r.Line);
      p.Int(r.Detail);
    }
  }
  return std::move(p.bytes());
}

base::Error DecodeIndex(std::string_view bytes, Index& ix) {
  const base::Error bad = base::Error::New("decoding the usage index: not a valid index record");
  Unpacker u(bytes);
  size_t fields;
  if (!u.Map(&fields)) return bad;
  bool have_version = false;
  std::string key;
  for (size_t f = 0; f < fields; ++f) {
    if (!u.Str(&key)) return bad;
    if (key == "Version") {
      int64_t v;
      if (!u.Int(&v)) return bad;
      ix.Version = static_cast<int>(v);
      have_version = true;
      if (ix.Version != 2) return base::Error::New("index written by another version");
    } else if (key == "Fingerprint") {
      if (!u.Str(&ix.Fingerprint)) return bad;
    } else if (key == "Built") {
      int64_t ns;
      if (!u.Int(&ns)) return bad;
      ix.Built =
          TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(ns)));
    } else if (key == "Strings") {
      size_t n;
      if (!u.Array(&n)) return bad;
      ix.Strings.resize(n);
      for (auto& s : ix.Strings) {
        if (!u.Str(&s)) return bad;
      }
    } else if (key == "Files") {
      size_t n;
      if (!u.Map(&n)) return bad;
      for (size_t i = 0; i < n; ++i) {
        std::string file;
        size_t members;
        if (!u.Str(&file) || !u.Map(&members)) return bad;
        Entry e;
        for (size_t m = 0; m < members; ++m) {
          std::string name;
          if (!u.Str(&name)) return bad;
          size_t items, width;
          if (name == "Sources") {
            if (!u.Array(&items)) return bad;
            e.Sources.resize(items);
            for (auto& s : e.Sources) {
              if (!u.Array(&width) || width != 3 || !u.Uint(&s.Path) || !u.Int(&s.Mod) ||
                  !u.Int(&s.Size)) {
                return bad;
              }
            }
          } else if (name == "Error") {
            if (!u.Str(&e.Error)) return bad;
          } else if (name == "Failed") {
            if (!u.Int(&e.Failed)) return bad;
          } else if (name == "FailingSince") {
            if (!u.Int(&e.FailingSince)) return bad;
          } else if (name == "Refs") {
            if (!u.Array(&items)) return bad;
            e.Refs.resize(items);
            for (auto& r : e.Refs) {
              int64_t line;
              if (!u.Array(&width) || width != 6 || !u.Uint(&r.Use) || !u.Uint(&r.Target) ||
                  !u.Bool(&r.Field) || !u.Uint(&r.Where) || !u.Int(&line) || !u.Uint(&r.Detail)) {
                return bad;
              }
              r.Line = static_cast<int32_t>(line);
            }
          } else {
            return bad;
          }
        }
        ix.Files.emplace(std::move(file), std::move(e));
      }
    } else {
      return bad;
    }
  }
  if (!have_version) return base::Error::New("index written by another version");
  if (!u.Done()) return bad;
  // Every position must name a stored text.
  const size_t n = ix.Strings.size();
  for (const auto& [_, e] : ix.Files) {
    for (const auto& s : e.Sources) {
      if (s.Path >= n) return bad;
    }
    for (const auto& r : e.Refs) {
      if (r.Target >= n || r.Where >= n || r.Detail >= n || r.Use >= kUseNames.size()) return bad;
    }
  }
  return {};
}

}  // namespace

std::string UseNameList() {
  std::string out;
  for (auto n : kUseNames) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

int UseCode(std::string_view name) {
  for (size_t i = 0; i < kUseNames.size(); ++i) {
    if (kUseNames[i] == name) return static_cast<int>(i);
  }
  return -1;
}

bool StatFile(const std::string& path, int64_t* mod, int64_t* size) {
  auto info = platform::Stat(path);
  if (!info.ok() || !info->Exists) return false;
  *mod = UnixNanos(std::chrono::time_point_cast<TimePoint::duration>(info->Mtime));
  *size = info->Size;
  return true;
}

std::string IndexFileName(const std::string& environment) {
  return base::SafeName(environment) + ".msgpack.gz";
}

std::string Fingerprint(const worker::Session& s) {
  using base::json::Value;
  auto list = [](const std::vector<std::string>& v) { return v.empty() ? Value() : Value(v); };
  Value roots =
      s.Settings.SourceRoots.empty() ? Value() : base::json::Encode(s.Settings.SourceRoots);
  std::vector<std::string> dbs;
  for (const auto& d : s.Settings.Databases.List) {
    std::string aliases;
    for (const auto& a : d.Aliases) aliases += (aliases.empty() ? "" : ",") + a;
    dbs.push_back(d.Name + " " + d.Connect + " " + aliases);
  }
  Value v = Value::array(
      {2, list(s.Settings.Propath), roots, list(dbs), s.Installation.Version, s.Settings.Charset});
  return base::Sha256Hex(base::json::Dump(v)).substr(0, 16);
}

std::vector<Use> Convert(const worker::XrefReference& r) {
  const std::string& t = r.Type;
  const bool temp = !r.TempRef.empty();
  const bool dotted = r.Object.find('.') != std::string::npos;
  if (t == "NEW") return {{"new", r.Object, r.Context, false}};
  if (t == "RUN") {
    if (r.Object.empty()) return {};
    return {{"run", r.Object, r.Detail, false}};
  }
  if (t == "INVOKE") return {{"invoke", r.Object, r.Context, false}};
  if (t == "SEARCH") {
    if (temp || !dotted) return {};
    std::string detail = r.Context;
    if (r.Detail.find("WHOLE-INDEX") != std::string::npos)
      detail = base::Trim(r.Context + " WHOLE-INDEX", " \t\r\n");
    return {{"search", r.Object, detail, false}};
  }
  if (t == "CREATE" || t == "DELETE") {
    if (temp || !dotted) return {};
    return {{t == "CREATE" ? "create" : "delete", r.Object, "", false}};
  }
  if (t == "ACCESS" || t == "UPDATE") {
    if (temp) return {};
    const char* use = t == "ACCESS" ? "read" : "write";
    if (r.Object.find(':') != std::string::npos) return {{use, r.Object, "", false}};
    const std::string& c = r.Context;
    if (c.find('.') != std::string::npos && c.find_first_of(" :") == std::string::npos) {
      return {{use, c + "." + r.Object, "", true}};
    }
    return {};
  }
  if (t == "CLASS" || t == "INTERFACE") {
    std::vector<Use> out;
    for (const auto& n : r.Inherits) out.push_back({"inherits", n, "", false});
    for (const auto& n : r.Implements) out.push_back({"implements", n, "", false});
    return out;
  }
  return {};
}

uint32_t Index::Intern(const std::string& text) {
  if (!ids_) {
    ids_.emplace();
    for (size_t i = 0; i < Strings.size(); ++i) ids_->emplace(Strings[i], static_cast<uint32_t>(i));
  }
  auto [it, added] = ids_->try_emplace(text, static_cast<uint32_t>(Strings.size()));
  if (added) Strings.push_back(text);
  return it->second;
}

void Index::Add(const std::string& key, const worker::Session& s, const worker::XrefFile& x,
                TimePoint now, const StatFunc& stat) {
  Entry e;
  e.Error = x.Error;
  if (!e.Error.empty()) {
    e.Failed = UnixSeconds(now);
    e.FailingSince = UnixNanos(now);
    auto old = Files.find(key);
    if (old != Files.end() && !old->second.Error.empty() && old->second.FailingSince != 0) {
      e.FailingSince = old->second.FailingSince;
    }
  }
  auto add_source = [&](const std::string& shown, const std::string& local) {
    Source src{Intern(shown), 0, 0};
    if (!stat(local, &src.Mod, &src.Size)) src.Mod = src.Size = 0;
    e.Sources.push_back(src);
  };
  for (const auto& local : x.Sources) add_source(s.Display(local), local);
  if (x.Sources.empty()) {
    std::string local = platform::IsAbs(key) ? key : platform::Join(s.Root, key);
    add_source(key, local);
  }
  std::set<std::tuple<uint8_t, uint32_t, bool, uint32_t, int32_t, uint32_t>> seen;
  for (const auto& r : x.References) {
    for (const Use& u : Convert(r)) {
      Ref ref{static_cast<uint8_t>(UseCode(u.Kind)), Intern(u.Target), u.Field, Intern(r.File),
              static_cast<int32_t>(r.Line),          Intern(u.Detail)};
      if (seen.emplace(ref.Use, ref.Target, ref.Field, ref.Where, ref.Line, ref.Detail).second) {
        e.Refs.push_back(ref);
      }
    }
  }
  Files[key] = std::move(e);
}

bool Index::Fresh(const Entry& e, const std::string& root, const StatFunc& stat,
                  TimePoint now) const {
  return Fresh(
      e,
      [&](uint32_t path, int64_t* mod, int64_t* size) {
        const std::string& shown = Strings[path];
        std::string local = platform::IsAbs(shown) ? shown : platform::Join(root, shown);
        return stat(local, mod, size);
      },
      now);
}

bool Index::Fresh(const Entry& e, const SourceStatFunc& stat, TimePoint now) const {
  if (!e.Error.empty() && UnixSeconds(now) - e.Failed > 600) return false;
  for (const auto& src : e.Sources) {
    if (src.Path >= Strings.size()) return false;
    int64_t mod = 0, size = 0;
    if (!stat(src.Path, &mod, &size) || mod != src.Mod || size != src.Size) return false;
  }
  return true;
}

base::Error Index::Save(const std::string& path) const {
  std::string folder = platform::Clean(path + "/..");
  if (base::Error err = platform::MakeDirs(folder, 0755)) return err;
  auto gz = archives::Gzip(EncodeIndex(*this));
  if (!gz.ok()) return gz.error();
  return base::WriteFileAtomic(path, *gz, 0644);
}

base::Result<Index> Index::Load(const std::string& path) {
  auto data = platform::ReadFile(path);
  if (!data.ok()) return data.error();
  auto raw = archives::Gunzip(*data);
  if (!raw.ok()) return raw.error();
  Index ix;
  if (base::Error err = DecodeIndex(*raw, ix)) return err;
  return ix;
}

}  // namespace vexo::usages
