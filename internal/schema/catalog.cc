#include "internal/schema/catalog.h"

#include <filesystem>
#include <mutex>

#include "internal/abl/lexer.h"
#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/utf8.h"
#include "internal/config/model.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/project/marker.h"
#include "internal/schema/codepage.h"
#include "internal/schema/names.h"
#include "internal/schema/parse.h"
#include "internal/schema/trailer.h"

namespace vexo::schema {
namespace {

using Time = std::chrono::system_clock::time_point;

// The parse cache: one entry per path as given, replaced when the file's time or size changes.
struct CacheEntry {
  Time Mtime;
  int64_t Size = 0;
  std::shared_ptr<const Database> DB;
};

struct ParseCache {
  std::mutex Mu;
  std::map<std::string, CacheEntry> Entries;
};

ParseCache& TheParseCache() {
  static ParseCache* cache = new ParseCache();  // lives as long as the process
  return *cache;
}

std::string JoinNames(const std::vector<config::Database>& dbs) {
  std::string out;
  for (const auto& db : dbs) {
    if (!out.empty()) out += ", ";
    out += db.Name;
  }
  return out;
}

// The path of a configured schemaFile: itself when absolute, else under the root. A Windows
// absolute path names nothing here.
std::string SchemaFilePath(const std::string& root, const std::string& setting) {
  if (platform::IsForeignAbs(setting)) return "";
  return platform::IsAbs(setting) ? platform::Clean(setting) : platform::Join(root, setting);
}

// Whether a database's schemaFile may be read: a file of the project (links followed, not
// looked at past it), or any file when the user's own configuration file names it. A project's
// own files are outside input.
bool SchemaFileReadable(const std::string& root, const config::Database& db,
                        const std::string& path) {
  return db.UserSchemaFile || platform::MayLook(path, {root});
}

// Why a configured schemaFile is not read, or empty (none set, or a file that is read); a refresh
// is offered when the database is `refreshable`.
std::string SchemaFileProblem(const std::string& root, const config::Database& db, bool refreshable,
                              const base::Words& words) {
  if (db.SchemaFile.empty()) return "";
  std::string path = SchemaFilePath(root, db.SchemaFile);
  if (!path.empty() && !SchemaFileReadable(root, db, path)) {
    return base::Format(
        "schemaFile %s is outside the project, which isn't trusted: a schema file elsewhere is "
        "read only when a source that speaks for you names it; %s",
        db.SchemaFile, config::TrustRemedy(config::UserConfigPath()));
  }
  // A Windows path names nothing here.
  auto info =
      path.empty() ? base::Result<platform::FileInfo>(platform::FileInfo{}) : platform::Stat(path);
  std::string what;
  if (!info.ok()) {
    what = "can't be read (" + info.error().message() + ")";
  } else if (!info->Exists) {
    what = "doesn't exist";
  } else if (info->IsDir) {
    what = "is a folder, not a .df file";
  } else {
    return "";
  }
  return base::Format("schemaFile %s %s: correct the path in the VE-XO config%s", db.SchemaFile,
                      what, refreshable ? base::Format(", or run %s", words.RefreshSchema) : "");
}

Source MakeSource(const Catalog& c, std::string kind, const std::string& path, Time t) {
  Source s;
  s.Kind = std::move(kind);
  s.File = c.Rel(path);
  s.UpdatedAt = project::FormatRFC3339(t);
  s.Path = path;
  return s;
}

// Why a dump as OpenEdge wrote it is damaged, or null. A dump is text that ends with its
// trailer: NUL bytes are what a crash or a full disk leaves in a file, and a missing trailer is a
// file cut short. Either would parse as a smaller schema.
const char* DumpDamage(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return "it holds NUL bytes";
  if (!FindTrailer(text).Found) return "it lacks the trailer that ends a dump, so it was cut short";
  return nullptr;
}

// A parse error, with what dumps a schema in UTF-8 when the code page was the trouble.
base::Error WithDumpHint(const base::Error& err, const base::Words& words) {
  if (!err.Is(ErrUnreadableCodePage())) return err;
  return base::Errorf("%w (%s does)", err, words.RefreshSchema);
}

}  // namespace

std::string CachePath(const std::string& root, std::string_view env, std::string_view db) {
  return platform::Join(
      {root, ".vexo/cache/schema", base::SafeName(env), base::SafeName(db) + ".df"});
}

std::optional<Time> FileTime(const std::string& path) {
  auto info = platform::Stat(path);
  if (!info.ok() || !info->Exists || info->IsDir) return std::nullopt;
  return info->Mtime;
}

std::string Shorten(std::string_view text) { return base::Shorten(text, 200); }

base::Result<std::shared_ptr<const Database>> Load(const std::string& path, bool stored,
                                                   const base::Context& ctx,
                                                   const base::Words& words) {
  auto info = platform::Stat(path);
  if (!info.ok()) return info.error();
  if (!info->Exists || info->IsDir) return platform::ReadFile(path).error();
  ParseCache& cache = TheParseCache();
  {
    std::lock_guard lock(cache.Mu);
    auto it = cache.Entries.find(path);
    if (it != cache.Entries.end() && it->second.Mtime == info->Mtime &&
        it->second.Size == info->Size) {
      return it->second.DB;
    }
  }
  // Read and parse outside the lock: two loads of one changed file both parse, the later wins.
  // Where the file may lie was checked when it was chosen; it must still be a regular file of
  // a schema's size.
  auto text = platform::ReadRegularFile(path, platform::FileKind::kSchema);
  if (!text.ok()) return text.error();
  if (const char* why = stored ? DumpDamage(*text) : nullptr) {
    return base::Errorf("%s is damaged (%s): run %s to dump the database again", path, why,
                        words.RefreshSchema);
  }
  // Any file would read as a schema of no tables: one that holds no definition and isn't text
  // (a binary file, or one damaged beyond reading) is no .df, while an empty dump is one. Its
  // head tells, and the parse takes the bytes over.
  const bool text_bytes = abl::IsSourceText(std::string_view(*text).substr(0, 1 << 20));
  auto parsed = ParseOwned(std::move(*text), ctx);
  if (!parsed.ok() && ctx.Done()) return parsed.error();
  if (!parsed.ok()) return base::Errorf("%s: %w", path, WithDumpHint(parsed.error(), words));
  if (parsed->Tables.empty() && parsed->Sequences.empty() && !text_bytes) {
    return base::Errorf(
        "%s: not a .df schema: it holds no definitions and its bytes aren't text (a binary or "
        "damaged file?)",
        path);
  }
  auto db = std::make_shared<const Database>(std::move(*parsed));
  std::lock_guard lock(cache.Mu);
  cache.Entries[path] = CacheEntry{info->Mtime, info->Size, db};
  return std::shared_ptr<const Database>(db);
}

base::Result<std::string> Store(const std::string& root, std::string_view env, std::string_view db,
                                std::string_view dump) {
  auto dir = project::Dir(root, {"cache", "schema", base::SafeName(env)});
  if (!dir.ok()) return dir.error();
  std::string path = CachePath(root, env, db);
  // The new dump is written whole beside the current one before anything moves, so a failed
  // write (a full disk) leaves the current and previous dumps as they were.
  std::string fresh = path + ".new";
  if (base::Error err = base::WriteFileAtomic(fresh, dump, 0644)) return err;
  std::string previous = path.substr(0, path.size() - 3) + ".previous.df";
  bool rotated = false;
  std::error_code ec;
  if (FileTime(path)) {
    std::filesystem::rename(path, previous, ec);
    if (ec) {
      std::filesystem::remove(fresh, ec);
      return base::Errorf("rename %q %q: %s", path, previous, ec.message());
    }
    rotated = true;
  }
  std::filesystem::rename(fresh, path, ec);
  if (ec) {
    std::string why = ec.message();
    if (rotated) std::filesystem::rename(previous, path, ec);  // put the current dump back
    std::filesystem::remove(fresh, ec);
    return base::Errorf("rename %q %q: %s", fresh, path, why);
  }
  return path;
}

std::vector<std::string> ChangedTables(const Database& old_schema, const Database& new_schema) {
  std::vector<std::string> out;
  for (const Table& t : new_schema.Tables) {
    const Table* before = old_schema.Table(t.Name);
    if (before == nullptr) {
      out.push_back("+" + t.Name);
    } else if (base::json::Encode(*before) != base::json::Encode(t)) {
      out.push_back("~" + t.Name);
    }
  }
  for (const Table& t : old_schema.Tables) {
    if (new_schema.Table(t.Name) == nullptr) out.push_back("-" + t.Name);
  }
  return out;
}

Catalog NewCatalog(std::string root, std::string env, const config::Settings& settings,
                   const base::Context& ctx) {
  Catalog c{std::move(root), std::move(env), settings.Databases.List, settings.Relations, ctx};
  c.NoDump = settings.Origins.NoOpenEdge();
  c.Untrusted = settings.Origins.Untrusted();
  return c;
}

bool Catalog::Inside(const std::string& path) const {
  return platform::LiesIn(path, Root, !Untrusted);
}

bool Catalog::Refreshable(const config::Database& db) const {
  return !db.Connect.empty() && NoDump.empty();
}

std::string Catalog::NoSchemaRemedy(const config::Database& db, std::string_view where) const {
  if (Refreshable(db)) return base::Format("run %s", Words.RefreshSchema);
  if (db.Connect.empty() || NoDump.empty()) {
    return base::Format("set schemaFile (a .df file) or connect for %s", where);
  }
  return base::Format(
      "set schemaFile (a .df file) for %s (a dump needs an OpenEdge session, and %s)", where,
      NoDump);
}

base::Result<config::Database> Catalog::Find(std::string_view name) const {
  if (Databases.empty()) return base::Errorf("environment %q has no databases configured", Env);
  if (name.empty()) {
    if (Databases.size() == 1) return Databases[0];
    return base::Errorf("environment %q has several databases (%s): say which one", Env,
                        JoinNames(Databases));
  }
  for (const auto& db : Databases) {
    if (SameName(db.Name, name)) return db;
    for (const auto& alias : db.Aliases) {
      if (SameName(alias, name)) return db;
    }
  }
  return base::Errorf("no database %q in environment %q (databases: %s)", name, Env,
                      JoinNames(Databases));
}

std::string Catalog::Rel(const std::string& path) const {
  auto rel = platform::Rel(Root, path);
  if (rel.ok() && *rel != ".") return platform::ToSlash(*rel);
  return platform::ToSlash(platform::Clean(path));
}

Source Catalog::SourceOf(const config::Database& db) const {
  std::string cache = CachePath(Root, Env, db.Name);
  // A committed link in place of the cache file is no dump of this project's; one that leads out
  // of an untrusted project is placed before its time is asked, so nothing past it is looked at.
  if (auto t = Inside(cache) ? FileTime(cache) : std::nullopt) {
    return MakeSource(*this, "cache", cache, *t);
  }
  if (!db.SchemaFile.empty()) {
    std::string path = SchemaFilePath(Root, db.SchemaFile);
    if (!path.empty() && SchemaFileReadable(Root, db, path)) {
      if (auto t = FileTime(path)) return MakeSource(*this, "schemaFile", path, *t);
    }
  }
  Source none;
  none.Kind = "none";
  return none;
}

base::Result<Opened> Catalog::Open(std::string_view name) const {
  auto db = Find(name);
  if (!db.ok()) return db.error();
  Opened out;
  out.Config = std::move(*db);
  out.Source = SourceOf(out.Config);
  if (out.Source.Path.empty()) {
    if (std::string problem = SchemaFileProblem(Root, out.Config, Refreshable(out.Config), Words);
        !problem.empty()) {
      return base::Errorf("no schema for database %q in environment %q: %s", out.Config.Name, Env,
                          problem);
    }
    return base::Errorf("no schema for database %q in environment %q: %s", out.Config.Name, Env,
                        NoSchemaRemedy(out.Config, "it in the VE-XO config"));
  }
  auto schema = Load(out.Source.Path, out.Source.Kind == "cache", Ctx, Words);
  if (!schema.ok()) return schema.error();
  out.Schema = std::move(*schema);
  return out;
}

std::vector<DatabaseInfo> Catalog::List() const {
  std::vector<DatabaseInfo> out;
  for (const auto& db : Databases) {
    DatabaseInfo info;
    static_cast<Source&>(info) = SourceOf(db);
    info.Name = db.Name;
    info.Aliases = db.Aliases;
    info.Refreshable = Refreshable(db);
    if (!info.Path.empty()) {
      auto schema = Load(info.Path, info.Kind == "cache", Ctx, Words);
      if (!schema.ok()) {
        info.Problem = schema.error().message();
      } else {
        info.Tables = static_cast<int64_t>((*schema)->Tables.size());
        info.Sequences = static_cast<int64_t>((*schema)->Sequences.size());
      }
    } else if (std::string problem = SchemaFileProblem(Root, db, info.Refreshable, Words);
               !problem.empty()) {
      info.Problem = problem;
    } else {
      info.Problem = (info.Refreshable ? "no schema yet: " : "no schema: ") +
                     NoSchemaRemedy(db, "this database");
    }
    out.push_back(std::move(info));
  }
  return out;
}

base::Result<Saved> Catalog::Save(std::string_view name, std::string_view dump,
                                  const std::string& export_dir) const {
  if (const char* why = DumpDamage(dump)) {
    return base::Errorf("the dump of %s is incomplete (%s): nothing was stored", name, why);
  }
  auto fresh = Parse(dump);
  if (!fresh.ok()) return WithDumpHint(fresh.error(), Words);

  std::string cache = CachePath(Root, Env, name);
  std::shared_ptr<const Database> old;
  std::string compared, hint;
  Saved out;
  if (!Inside(cache) || !FileTime(cache)) {
    out.First = true;
    auto db = Find(name);
    if (db.ok() && !db->SchemaFile.empty()) {
      Source src = SourceOf(*db);
      if (src.Kind == "schemaFile") {
        if (auto loaded = Load(src.Path, false, Ctx, Words); loaded.ok()) {
          old = *loaded;
          compared = src.File + " (schemaFile, which the dump now replaces)";
          hint = "vexo-db-compare with file: " + src.File;
        }
      }
    }
  } else {
    if (auto loaded = Load(cache, true, Ctx, Words); loaded.ok()) old = *loaded;
    compared = Rel(cache) + " (the previous dump)";
    hint = "vexo-db-compare with previous: true";
  }

  auto stored = Store(Root, Env, name, dump);
  if (!stored.ok()) return stored.error();

  out.Database = std::string(name);
  out.File = Rel(*stored);
  out.Tables = static_cast<int64_t>(fresh->Tables.size());
  out.Sequences = static_cast<int64_t>(fresh->Sequences.size());
  for (const Table& t : fresh->Tables) {
    out.Fields += static_cast<int64_t>(t.Fields.size());
    out.Indexes += static_cast<int64_t>(t.Indexes.size());
  }
  if (old) {
    out.ComparedWith = compared;
    out.Changed = ChangedTables(*old, *fresh);
    out.Note = out.Changed.empty() ? "the database's schema is the same as " + compared
                                   : base::Format("%d tables differ from %s; %s shows the details",
                                                  out.Changed.size(), compared, hint);
  }

  if (!export_dir.empty()) {
    std::string dir = platform::IsAbs(export_dir) ? platform::Clean(export_dir)
                                                  : platform::Join(Root, export_dir);
    std::string made;
    if (base::Error err = platform::MakeDirs(dir, 0755, &made)) return err;
    std::string file = platform::Join(dir, base::SafeName(name) + ".df");
    if (base::Error err = base::WriteFileAtomic(file, dump, 0644)) {
      platform::RemoveMadeDirs(dir, made);  // a failed export leaves no folder of its own
      return err;
    }
    out.Exported = Rel(file);
  }
  return out;
}

}  // namespace vexo::schema
