/*
 * Builds, checks and stores a per-environment index of where code uses programs, classes, tables
 * and fields, taken from the worker's cross-reference output. Convert turns each xref entry into
 * zero or more uses. Add interns all their texts into the shared Strings table and stores one
 * Entry per file, holding its sources' stat data and deduplicated refs. Fresh compares those stat
 * values with the disk to decide whether a file must be indexed again. Save writes the index as
 * gzip-compressed msgpack; Load reads it back and tells a file of another version apart from a
 * damaged one.
 */
#include "internal/usages/index.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "internal/archives/gzip.h"
#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/json.h"
#include "internal/base/msgpack.h"
#include "internal/base/sha256.h"
#include "internal/base/strings.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::usages {
namespace {

// Source times and FailingSince are stored in nanoseconds; Failed is stored in seconds.
int64_t UnixNanos(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
int64_t UnixSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Decoding refuses a record written by another version with this value, so that Load can tell
// a stale file from a damaged one.
const base::Error& ErrOtherVersion() {
  // Load tests errors against this one static instance with Is.
  static const base::Error err = base::Error::New("index written by another version");
  return err;
}

std::string EncodeIndex(const Index& ix) {
  base::msgpack::Writer w;
  base::msgpack::Put(w, ix);
  return std::move(w.bytes());
}

base::Error DecodeIndex(std::string_view bytes, Index& ix) {
  const base::Error bad = base::Error::New("not a valid index record");
  base::msgpack::Reader in(bytes);
  // Version comes first: a file of another version is stale, not damaged, whatever follows it.
  ix.Version = -1;
  const bool read = base::msgpack::Take(in, ix) && in.Done();
  if (ix.Version != -1 && ix.Version != 2) return ErrOtherVersion();
  if (!read) return bad;
  if (ix.Version == -1) return ErrOtherVersion();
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

// Whether a RUN entry's object is the expression of RUN VALUE(...), as written ("VALUE(c)",
// "value ('x' + c)"); a program named "value.p" is not.
bool IsRunValue(std::string_view object) {
  // The size check needs at least one character after "VALUE", and the prefix is matched
  // case-insensitively; for "value.p" the rest ".p" does not start with '(' and is rejected.
  if (object.size() < 6 || !base::EqualFold(object.substr(0, 5), "VALUE")) return false;
  std::string_view rest = base::TrimSpace(object.substr(5));
  return !rest.empty() && rest.front() == '(';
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

// A name's code is its position in kUseNames; an unknown name gives -1.
int UseCode(std::string_view name) {
  for (size_t i = 0; i < kUseNames.size(); ++i) {
    if (kUseNames[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// Returns false when the file is missing or stat fails; otherwise mtime is given as Unix
// nanoseconds.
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

// Fingerprints the settings that shape indexing: propath, source roots, databases with their
// connect strings and aliases, installation version and charset. Empty lists use Value() rather
// than an empty array. Changing the leading 2 changes every fingerprint. Only the first 16 hex
// digits (64 bits) of the SHA-256 are kept.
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
  // A dotted object is taken as "database.table"; SEARCH, CREATE and DELETE drop undotted objects
  // and temp-table entries.
  const bool dotted = r.Object.find('.') != std::string::npos;
  if (t == "NEW") return {{"new", r.Object, r.Context, false}};
  if (t == "RUN") {
    // RUN VALUE(expression) runs what the expression gives at run time: the entry names the
    // expression, which is no program.
    if (r.Object.empty() || IsRunValue(r.Object)) return {};
    // The context says how it runs: SUPER (the entry names the routine holding the RUN SUPER,
    // which calls the super procedure's routine of that name) or PERSISTENT.
    return {{"run", r.Object, r.Context.empty() ? r.Detail : r.Context, false}};
  }
  if (t == "INVOKE") return {{"invoke", r.Object, r.Context, false}};
  if (t == "SEARCH") {
    if (temp || !dotted) return {};
    std::string detail = r.Context;
    // An index scan that reads the whole index is kept visible by appending WHOLE-INDEX to the
    // detail, for example "by-name WHOLE-INDEX".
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
    // A bare field name is qualified by a dotted context with no space or colon, and is marked as
    // a field: context "sports.customer" and object "name" give "sports.customer.name".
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

int Index::IndexedFiles() const {
  return static_cast<int>(std::count_if(Files.begin(), Files.end(),
                                        [](const auto& f) { return f.second.Error.empty(); }));
}

// The text-to-id map is built lazily from Strings on first use, which covers an index just read by
// Load; after that, new texts get the next free id and are appended.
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
  // A failed file keeps the earliest FailingSince across repeated failures: an entry failing since
  // T keeps T when it fails again at T+5s, while Failed moves to the new time.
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
    // A source that cannot be stat'ed is recorded as 0/0, so it stays stale until it exists with
    // other values.
    if (!stat(local, &src.Mod, &src.Size)) src.Mod = src.Size = 0;
    e.Sources.push_back(src);
  };
  for (const auto& local : x.Sources) add_source(s.Display(local), local);
  // With no sources reported, the key itself is the source; a relative key is resolved against the
  // session root.
  if (x.Sources.empty()) {
    std::string local = platform::IsAbs(key) ? key : platform::Join(s.Root, key);
    add_source(key, local);
  }
  // Identical refs, for example the same use on the same line reported twice, are stored only
  // once, in first-seen order.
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
  // Each Add replaces the whole entry for its key.
  Files[key] = std::move(e);
}

bool Index::Fresh(const Entry& e, const std::string& root, const StatFunc& stat,
                  TimePoint now) const {
  return Fresh(
      e,
      [&](uint32_t path, int64_t* mod, int64_t* size) {
        const std::string& shown = Strings[path];
        // Shown paths are relative to `root` unless absolute, the same rule Add applies when no
        // sources are reported.
        std::string local = platform::IsAbs(shown) ? shown : platform::Join(root, shown);
        return stat(local, mod, size);
      },
      now);
}

bool Index::Fresh(const Entry& e, const SourceStatFunc& stat, TimePoint now) const {
  // A failed entry counts as stale once more than 600 seconds have passed: failed at 1000 s, it is
  // still fresh at 1600 s and stale at 1601 s.
  if (!e.Error.empty() && UnixSeconds(now) - e.Failed > 600) return false;
  for (const auto& src : e.Sources) {
    // A path outside the table makes the entry stale instead of being looked up.
    if (src.Path >= Strings.size()) return false;
    int64_t mod = 0, size = 0;
    if (!stat(src.Path, &mod, &size) || mod != src.Mod || size != src.Size) return false;
  }
  return true;
}

base::Error Index::Save(const std::string& path) const {
  // Appending "/.." and cleaning gives the parent folder, which is created before writing.
  std::string folder = platform::Clean(path + "/..");
  if (base::Error err = platform::MakeDirs(folder, 0755)) return err;
  auto gz = archives::Gzip(EncodeIndex(*this));
  if (!gz.ok()) return gz.error();
  // The file is written atomically, so a reader sees either the old index or the whole new one.
  return base::WriteFileAtomic(path, *gz, 0644);
}

base::Result<Index> Index::Load(const std::string& path) {
  auto data = platform::ReadFile(path);
  // A read error, such as a missing file, is returned as it is, not as damage.
  if (!data.ok()) return data.error();
  // A stale file is told apart from a damaged one, which names the file.
  auto damaged = [&](const base::Error& err) {
    return base::Error::Wrap(base::Format("usage index %q is damaged: %s", path, err.message()),
                             err);
  };
  auto raw = archives::Gunzip(*data);
  if (!raw.ok()) return damaged(raw.error());
  Index ix;
  if (base::Error err = DecodeIndex(*raw, ix)) {
    // An error from another version is returned unwrapped, so callers can test it with Is and
    // rebuild the index.
    return err.Is(ErrOtherVersion()) ? err : damaged(err);
  }
  return ix;
}

}  // namespace vexo::usages
