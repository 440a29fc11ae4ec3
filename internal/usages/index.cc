#include "internal/usages/index.h"

#include <set>
#include <tuple>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/json.h"
#include "internal/base/sha256.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::usages {
namespace {

using nlohmann::json;

int64_t UnixNanos(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
int64_t UnixSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

base::Result<std::string> Gzip(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return base::Error::New("gzip: cannot start the compressor");
  }
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return base::Errorf("gzip: compression failed (%d)", rc);
  return out;
}

base::Result<std::string> Gunzip(std::string_view data) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return base::Error::New("gzip: cannot start the reader");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[1 << 16];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      std::string why = z.msg ? z.msg : (rc == Z_BUF_ERROR ? "unexpected end of data" : "bad data");
      inflateEnd(&z);
      return base::Errorf("gzip: %s", why);
    }
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

json EncodeIndex(const Index& ix) {
  json files = json::object();
  for (const auto& [key, e] : ix.Files) {
    json sources = json::array();
    for (const auto& s : e.Sources) sources.push_back(json::array({s.Path, s.Mod, s.Size}));
    json refs = json::array();
    for (const auto& r : e.Refs) {
      refs.push_back(json::array({r.Use, r.Target, r.Field, r.Where, r.Line, r.Detail}));
    }
    files[key] = {{"Sources", std::move(sources)},
                  {"Error", e.Error},
                  {"Failed", e.Failed},
                  {"FailingSince", e.FailingSince},
                  {"Refs", std::move(refs)}};
  }
  return {{"Version", ix.Version},
          {"Fingerprint", ix.Fingerprint},
          {"Built", UnixNanos(ix.Built)},
          {"Strings", ix.Strings},
          {"Files", std::move(files)}};
}

base::Error DecodeIndex(const json& v, Index& ix) {
  if (!v.is_object()) return base::Error::New("not an index record");
  ix.Version = v.value("Version", 0);
  if (ix.Version != 2) return base::Error::New("index written by another version");
  ix.Fingerprint = v.value("Fingerprint", "");
  ix.Built = TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::nanoseconds(v.value("Built", int64_t{0}))));
  ix.Strings = v.value("Strings", std::vector<std::string>{});
  const uint64_t n = ix.Strings.size();
  auto pos = [n](const json& p) {
    uint64_t i = p.get<uint64_t>();
    if (i >= n) throw std::out_of_range("string position");
    return static_cast<uint32_t>(i);
  };
  if (auto it = v.find("Files"); it != v.end() && it->is_object()) {
    for (const auto& [key, ev] : it->items()) {
      Entry e;
      e.Error = ev.value("Error", "");
      e.Failed = ev.value("Failed", int64_t{0});
      e.FailingSince = ev.value("FailingSince", int64_t{0});
      for (const auto& s : ev.value("Sources", json::array())) {
        e.Sources.push_back({pos(s.at(0)), s.at(1).get<int64_t>(), s.at(2).get<int64_t>()});
      }
      for (const auto& r : ev.value("Refs", json::array())) {
        e.Refs.push_back({r.at(0).get<uint8_t>(), pos(r.at(1)), r.at(2).get<bool>(), pos(r.at(3)),
                          r.at(4).get<int32_t>(), pos(r.at(5))});
      }
      ix.Files.emplace(key, std::move(e));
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
  if (!info.ok() || !info->exists) return false;
  *mod = UnixNanos(std::chrono::time_point_cast<TimePoint::duration>(info->mtime));
  *size = info->size;
  return true;
}

std::string IndexFileName(const std::string& environment) {
  return base::SafeName(environment) + ".msgpack.gz";
}

std::string Fingerprint(const worker::Session& s) {
  using base::json::Value;
  auto list = [](const std::vector<std::string>& v) { return v.empty() ? Value() : Value(v); };
  Value roots = s.Settings.SourceRoots.empty() ? Value() : base::json::Encode(s.Settings.SourceRoots);
  std::vector<std::string> dbs;
  for (const auto& d : s.Settings.Databases.List) {
    std::string aliases;
    for (const auto& a : d.Aliases) aliases += (aliases.empty() ? "" : ",") + a;
    dbs.push_back(d.Name + " " + d.Connect + " " + aliases);
  }
  Value v = Value::array({2, list(s.Settings.Propath), roots, list(dbs), s.Installation.Version,
                          s.Settings.Charset});
  return base::Sha256Hex(base::json::Dump(v)).substr(0, 16);
}

std::vector<Use> Convert(const worker::XrefReference& r) {
  const std::string& t = r.type;
  const bool temp = !r.tempRef.empty();
  const bool dotted = r.object.find('.') != std::string::npos;
  if (t == "NEW") return {{"new", r.object, r.context, false}};
  if (t == "RUN") {
    if (r.object.empty()) return {};
    return {{"run", r.object, r.detail, false}};
  }
  if (t == "INVOKE") return {{"invoke", r.object, r.context, false}};
  if (t == "SEARCH") {
    if (temp || !dotted) return {};
    std::string detail = r.context;
    if (r.detail.find("WHOLE-INDEX") != std::string::npos) detail = Trim(r.context + " WHOLE-INDEX");
    return {{"search", r.object, detail, false}};
  }
  if (t == "CREATE" || t == "DELETE") {
    if (temp || !dotted) return {};
    return {{t == "CREATE" ? "create" : "delete", r.object, "", false}};
  }
  if (t == "ACCESS" || t == "UPDATE") {
    if (temp) return {};
    const char* use = t == "ACCESS" ? "read" : "write";
    if (r.object.find(':') != std::string::npos) return {{use, r.object, "", false}};
    const std::string& c = r.context;
    if (c.find('.') != std::string::npos && c.find_first_of(" :") == std::string::npos) {
      return {{use, c + "." + r.object, "", true}};
    }
    return {};
  }
  if (t == "CLASS" || t == "INTERFACE") {
    std::vector<Use> out;
    for (const auto& n : r.inherits) out.push_back({"inherits", n, "", false});
    for (const auto& n : r.implements) out.push_back({"implements", n, "", false});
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
      Ref ref{static_cast<uint8_t>(UseCode(u.use)), Intern(u.target), u.field, Intern(r.file),
              static_cast<int32_t>(r.line), Intern(u.detail)};
      if (seen.emplace(ref.Use, ref.Target, ref.Field, ref.Where, ref.Line, ref.Detail).second) {
        e.Refs.push_back(ref);
      }
    }
  }
  Files[key] = std::move(e);
}

bool Index::Fresh(const Entry& e, const std::string& root, const StatFunc& stat,
                  TimePoint now) const {
  if (!e.Error.empty() && UnixSeconds(now) - e.Failed > 600) return false;
  for (const auto& src : e.Sources) {
    if (src.Path >= Strings.size()) return false;
    const std::string& shown = Strings[src.Path];
    std::string local = platform::IsAbs(shown) ? shown : platform::Join(root, shown);
    int64_t mod = 0, size = 0;
    if (!stat(local, &mod, &size) || mod != src.Mod || size != src.Size) return false;
  }
  return true;
}

base::Error Index::Save(const std::string& path) const {
  std::string folder = platform::Clean(path + "/..");
  if (base::Error err = platform::MakeDirs(folder, 0755)) return err;
  std::vector<uint8_t> packed = json::to_msgpack(EncodeIndex(*this));
  auto gz = Gzip(std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size()));
  if (!gz.ok()) return gz.error();
  return base::WriteFileAtomic(path, *gz, 0644);
}

base::Result<Index> Index::Load(const std::string& path) {
  auto data = platform::ReadFile(path);
  if (!data.ok()) return data.error();
  auto raw = Gunzip(*data);
  if (!raw.ok()) return raw.error();
  Index ix;
  try {
    json v = json::from_msgpack(*raw);
    if (base::Error err = DecodeIndex(v, ix)) return err;
  } catch (const std::exception& e) {
    return base::Errorf("decoding the usage index: %s", e.what());
  }
  return ix;
}

}  // namespace vexo::usages
