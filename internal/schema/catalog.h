// The schema view of one environment: where each configured database's schema is read from (the
// schema cache inside the project, else the database's configured .df file), the refresh that
// stores a fresh dump in that cache, and the look-ups over the schemas (tables, search, relations,
// the previous dump and .df files named by a caller).
//
// The schema cache, inside the project root:
//
//   .vexo/cache/schema/<env>/<db>.df           the latest dump, byte for byte as received
//   .vexo/cache/schema/<env>/<db>.previous.df  the dump that the latest one replaced
//
// where <env> and <db> are the names with every character outside A-Z, a-z, 0-9, ".", "_" and
// "-" written "_". Parsed .df files are kept in one process-wide cache keyed by path and reused
// while a file's modification time and size are unchanged.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/words.h"
#include "internal/config/settings.h"
#include "internal/schema/model.h"

namespace vexo::schema {

/// Where a schema was read from. Records that report a schema derive from it, so its three keys
/// stand among theirs.
struct Source {
  /// "cache", "schemaFile", "none", "previous" (the dump a refresh replaced) or "file" (a .df
  /// file named in a call).
  std::string Kind;
  /// The file read, relative to the project root with "/" when inside it, else absolute.
  std::string File;
  /// The file's modification time, RFC 3339 in local time; empty when there is no file.
  std::string UpdatedAt;
  /// The full path of the file read; empty for "none". Not written.
  std::string Path;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("source", &Source::Kind),
                      json::Field("file", &Source::File).OmitEmpty(),
                      json::Field("updatedAt", &Source::UpdatedAt).OmitEmpty()};
  }
};

/// One configured database as List reports it.
struct DatabaseInfo : Source {
  std::string Name;
  std::vector<std::string> Aliases;
  int64_t Tables = 0;
  int64_t Sequences = 0;
  /// The database has a connect setting, so a refresh can dump it.
  bool Refreshable = false;
  /// Why no schema could be read.
  std::string Problem;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple_cat(std::tuple{json::Field("name", &DatabaseInfo::Name),
                                     json::Field("aliases", &DatabaseInfo::Aliases).OmitEmpty()},
                          Source::JsonFields(),
                          std::tuple{json::Field("tables", &DatabaseInfo::Tables).OmitEmpty(),
                                     json::Field("sequences", &DatabaseInfo::Sequences).OmitEmpty(),
                                     json::Field("refreshable", &DatabaseInfo::Refreshable),
                                     json::Field("problem", &DatabaseInfo::Problem).OmitEmpty()});
  }
};

/// The outcome of storing one fresh dump.
struct Saved {
  std::string Database;  ///< the name the dump was stored under
  std::string File;      ///< the cache file written, in the Source path form
  int64_t Tables = 0;
  int64_t Fields = 0;
  int64_t Indexes = 0;
  int64_t Sequences = 0;
  /// Changed tables: "+", "~" or "-" and the table's name.
  std::vector<std::string> Changed;
  /// What the new dump was compared with.
  std::string ComparedWith;
  /// No dump was cached before this one.
  bool First = false;
  /// The exported copy, in the Source path form.
  std::string Exported;
  /// One sentence on the comparison.
  std::string Note;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("database", &Saved::Database),
                      json::Field("file", &Saved::File),
                      json::Field("tables", &Saved::Tables),
                      json::Field("fields", &Saved::Fields),
                      json::Field("indexes", &Saved::Indexes),
                      json::Field("sequences", &Saved::Sequences),
                      json::Field("changed", &Saved::Changed).OmitEmpty(),
                      json::Field("comparedWith", &Saved::ComparedWith).OmitEmpty(),
                      json::Field("first", &Saved::First).OmitEmpty(),
                      json::Field("exported", &Saved::Exported).OmitEmpty(),
                      json::Field("note", &Saved::Note).OmitEmpty()};
  }
};

/// One page of a database's tables.
struct TableSummary {
  std::string Name;
  std::string Label;
  /// Shortened to 200 characters and "…" when longer.
  std::string Description;
  int64_t Fields = 0;
  int64_t Indexes = 0;
  bool Hidden = false;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("name", &TableSummary::Name),
                      json::Field("label", &TableSummary::Label).OmitEmpty(),
                      json::Field("description", &TableSummary::Description).OmitEmpty(),
                      json::Field("fields", &TableSummary::Fields),
                      json::Field("indexes", &TableSummary::Indexes),
                      json::Field("hidden", &TableSummary::Hidden).OmitEmpty()};
  }
};

struct TableList : Source {
  std::string Database;
  int64_t Total = 0;  ///< tables that pass the filter
  int64_t Offset = 0;
  std::vector<TableSummary> Tables;  ///< written as [] when empty
  int64_t NextOffset = 0;            ///< while tables remain after this page

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple_cat(
        std::tuple{json::Field("database", &TableList::Database)}, Source::JsonFields(),
        std::tuple{json::Field("total", &TableList::Total),
                   json::Field("offset", &TableList::Offset),
                   json::Field("tables", &TableList::Tables),
                   json::Field("nextOffset", &TableList::NextOffset).OmitEmpty()});
  }
};

/// A table found by GetTable: a copy of the table, whole or trimmed to the parts asked for.
struct TableResult : Source {
  std::string Database;  ///< the configured name of the database that holds it
  schema::Table Table;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple_cat(std::tuple{json::Field("database", &TableResult::Database)},
                          Source::JsonFields(),
                          std::tuple{json::Field("table", &TableResult::Table)});
  }
};

/// One match of Search.
struct SearchMatch {
  std::string Database;
  std::string Kind;  ///< "table", "field", "index" or "sequence"
  std::string Table;
  std::string Name;
  std::string Label;
  std::string DataType;
  /// The place of a whole match ("name", "label", ...), or the places of a spread match joined
  /// by "+".
  std::string Matched;
  /// The text found, when the place is not the name; shortened to 200 characters and "…".
  std::string Text;
  int64_t Score = 0;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("database", &SearchMatch::Database),
                      json::Field("kind", &SearchMatch::Kind),
                      json::Field("table", &SearchMatch::Table).OmitEmpty(),
                      json::Field("name", &SearchMatch::Name),
                      json::Field("label", &SearchMatch::Label).OmitEmpty(),
                      json::Field("dataType", &SearchMatch::DataType).OmitEmpty(),
                      json::Field("matched", &SearchMatch::Matched),
                      json::Field("text", &SearchMatch::Text).OmitEmpty(),
                      json::Field("score", &SearchMatch::Score)};
  }
};

/// What one query word matches alone.
struct WordMatches {
  std::string Word;  ///< as folded
  int64_t Matches = 0;
  std::vector<std::string> DidYouMean;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("word", &WordMatches::Word),
                      json::Field("matches", &WordMatches::Matches),
                      json::Field("didYouMean", &WordMatches::DidYouMean).OmitEmpty()};
  }
};

struct SearchResult {
  int64_t Total = 0;
  std::vector<SearchMatch> Matches;  ///< written as [] when empty
  std::vector<std::string> Searched;
  std::vector<std::string> Problems;
  std::vector<WordMatches> Words;  ///< only when nothing matched
  std::string Note;                ///< only when nothing matched

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("total", &SearchResult::Total),
                      json::Field("matches", &SearchResult::Matches),
                      json::Field("searched", &SearchResult::Searched),
                      json::Field("problems", &SearchResult::Problems).OmitEmpty(),
                      json::Field("words", &SearchResult::Words).OmitEmpty(),
                      json::Field("note", &SearchResult::Note).OmitEmpty()};
  }
};

/// One candidate field of another table.
struct RelatedField {
  std::string Database;
  std::string Table;
  std::string Field;
  std::string Kind;  ///< "references", "sameKey", "referencedBy" or "shared"
  std::string Role;
  bool RoleMatch = false;
  bool Indexed = false;
  std::string Label;  ///< the label of the candidate's table

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("database", &RelatedField::Database),
                      json::Field("table", &RelatedField::Table),
                      json::Field("field", &RelatedField::Field),
                      json::Field("kind", &RelatedField::Kind),
                      json::Field("role", &RelatedField::Role).OmitEmpty(),
                      json::Field("roleMatch", &RelatedField::RoleMatch).OmitEmpty(),
                      json::Field("indexed", &RelatedField::Indexed),
                      json::Field("tableLabel", &RelatedField::Label).OmitEmpty()};
  }
};

/// One examined field and its candidates.
struct FieldRelations {
  std::string Field;
  std::string DataType;
  bool Key = false;
  std::string Refers;  ///< the base a role pattern found, when it differs from the name
  std::string Role;
  std::vector<RelatedField> Related;  ///< written as [] when empty
  int64_t More = 0;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("field", &FieldRelations::Field),
                      json::Field("dataType", &FieldRelations::DataType),
                      json::Field("key", &FieldRelations::Key).OmitEmpty(),
                      json::Field("refersTo", &FieldRelations::Refers).OmitEmpty(),
                      json::Field("role", &FieldRelations::Role).OmitEmpty(),
                      json::Field("related", &FieldRelations::Related),
                      json::Field("more", &FieldRelations::More).OmitEmpty()};
  }
};

struct RelationsResult {
  std::string Database;
  std::string Table;
  std::vector<FieldRelations> Fields;  ///< written as [] when empty
  /// The databases whose schema can't be read, each with why and what to do; they give no
  /// candidates.
  std::vector<std::string> Problems;
  std::string Note;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("database", &RelationsResult::Database),
                      json::Field("table", &RelationsResult::Table),
                      json::Field("fields", &RelationsResult::Fields),
                      json::Field("problems", &RelationsResult::Problems).OmitEmpty(),
                      json::Field("note", &RelationsResult::Note)};
  }
};

/// A schema opened by the catalog: the parsed database (shared with the parse cache, never
/// changed), the configured database it belongs to, and where it was read from.
struct Opened {
  std::shared_ptr<const Database> Schema;
  config::Database Config;
  schema::Source Source;
};

/// The schema view of one environment. A plain record (NewCatalog fills it from the
/// environment's settings); it keeps nothing between calls, and its operations only read, so one
/// catalog may be used from several threads.
struct Catalog {
  std::string Root;  ///< the project root, absolute
  std::string Env;   ///< the environment's name
  std::vector<config::Database> Databases;
  std::map<std::string, base::json::Value> Relations;  ///< the raw `relations` setting
  /// The call's context: a schema read for it stops when it ends (with the context's error).
  base::Context Ctx = base::Context::Background();
  /// How its messages name operations: in the words of the interface that prints them.
  base::Words Words = base::kToolWords;
  /// Why no OpenEdge session may dump a schema for it (config::Origins::NoOpenEdge: the project
  /// isn't trusted, with the remedy); empty when one may. Then no database is refreshable, and
  /// no message offers a refresh.
  std::string NoDump = "";
  /// Whether the project is one the user hasn't trusted (config::Origins::Untrusted). Then Inside
  /// places a path by the look check alone, without looking past the project.
  bool Untrusted = false;

  /// Whether the absolute `path` (a cached dump, a file a call names) lies in the project. In a
  /// trusted one its links are followed wherever they lead (platform::ResolvesInside), so a link
  /// that leaves the project and comes back is the file it leads to; in an untrusted one it is
  /// told from the path's text and its links' text (platform::MayLook), so the answer for a path
  /// that leads out is the same whether anything lies there or not.
  bool Inside(const std::string& path) const;

  /// The configured database of a name or alias (without regard to case); an empty name stands
  /// for the only database. Errors: "environment %q has no databases configured", "no database
  /// %q in environment %q (databases: %s)", "environment %q has several databases (%s): say
  /// which one".
  base::Result<config::Database> Find(std::string_view name) const;

  /// Where a configured database's schema comes from: the cached dump (one that lies Inside the
  /// project), else its schemaFile when that file exists, else "none".
  schema::Source SourceOf(const config::Database& db) const;

  /// The path relative to the root with "/" when inside it, else absolute with "/".
  std::string Rel(const std::string& path) const;

  /// A database's current schema. Errors: those of Find, "no schema for database %q in
  /// environment %q: %s", and the reading errors of Load.
  base::Result<Opened> Open(std::string_view name) const;

  /// Every configured database with the state of its schema, in configuration order. Never
  /// fails: a schema that can't be read is reported in Problem.
  std::vector<DatabaseInfo> List() const;

  /// Whether a refresh can dump the database: it has a connect setting and NoDump is empty.
  bool Refreshable(const config::Database& db) const;
  /// What gives a database without a schema one: "run REFRESH" when Refreshable, else "set
  /// schemaFile (a .df file) or connect for WHERE", or, when only NoDump stands in the way, "set
  /// schemaFile (a .df file) for WHERE (a dump needs an OpenEdge session, and NODUMP)".
  std::string NoSchemaRemedy(const config::Database& db, std::string_view where) const;

  /// Stores a fresh dump of a database in the cache (the one it replaces kept as the previous
  /// dump), compares it with what it replaces, and writes a copy named after the database into
  /// `export_dir` (relative to the root, or absolute; empty for none). Errors: the parse error
  /// of the dump (nothing is written), the file system's errors.
  base::Result<Saved> Save(std::string_view name, std::string_view dump,
                           const std::string& export_dir) const;

  /// One page of a database's tables sorted by name, those whose name or label contains `match`
  /// (without regard to case; empty for all). A limit below 1 lists 200, at most 1000.
  base::Result<TableList> ListTables(std::string_view name, std::string_view match, int64_t offset,
                                     int64_t limit) const;

  /// One table by name ("db.table" when no database is named), in the named database or in
  /// whichever of the environment's databases holds it, trimmed to `parts` ("fields",
  /// "indexes", "triggers"; empty for everything). Errors: those of Open; "no table %q in
  /// environment %q" with close names; "table %q is in several databases (%s): say which one".
  base::Result<TableResult> GetTable(std::string_view db, std::string_view table,
                                     const std::vector<std::string>& parts) const;

  /// The tables, fields, indexes and sequences whose names, labels, descriptions or help texts
  /// hold every word of the query, ranked; with an explanation when nothing matches. Errors only
  /// for a named database (Find, Open).
  base::Result<SearchResult> Search(std::string_view query, std::string_view db,
                                    const std::vector<std::string>& kinds, int64_t limit) const;

  /// The fields of other tables likely related to a field of a table (or to each field its
  /// indexes use), guessed from names and the `relations` setting. Errors: the setting's, the
  /// table look-up's (a named database's schema that can't be read included), "table %s.%s has
  /// no field %q". Another database's schema that can't be read is one of the result's Problems.
  base::Result<RelationsResult> FindRelations(std::string_view db, std::string_view table,
                                              std::string_view field, int64_t limit) const;

  /// The dump that the last refresh replaced (one that lies Inside the project). Errors: those of
  /// Find, "no previous dump of %q in environment %q: there is one after a second
  /// vexo-db-refresh-schema", the reading errors.
  base::Result<Opened> Previous(std::string_view name) const;

  /// A .df file named by a caller (an absolute path). Errors: the file system's error from
  /// examining the path, "%s is not a file", the reading errors. `Config` stays empty.
  base::Result<Opened> OpenFile(const std::string& path) const;
};

/// The catalog of a project root and one environment, by its name and settings: the databases and
/// the relations the settings configure, and NoDump for a project the user hasn't trusted; its
/// schema reads stop when `ctx` ends.
Catalog NewCatalog(std::string root, std::string env, const config::Settings& settings,
                   const base::Context& ctx = base::Context::Background());

/// The cache file of a database: `.vexo/cache/schema/<env>/<db>.df` under the root.
std::string CachePath(const std::string& root, std::string_view env, std::string_view db);

/// Writes a dump as the cache file of a database: makes the folder (and `.vexo/.gitignore`),
/// writes the dump whole to `<db>.df.new`, then moves an existing cache file aside as
/// `<db>.previous.df` and the new file in its place. A failure leaves the cache files as they
/// were. Returns the cache file's path, or the first failure.
base::Result<std::string> Store(const std::string& root, std::string_view env, std::string_view db,
                                std::string_view dump);

/// The parsed schema of a .df file through the process-wide parse cache: reused while the file's
/// modification time and size are unchanged. Errors: the file system's, and a parse error as
/// "%s: %w" with the path. With `stored` (a dump of the schema cache, kept as OpenEdge wrote
/// it), a file that holds NUL bytes or lacks the trailer that ends a dump is damaged: "%s is
/// damaged (%s): run vexo-db-refresh-schema to dump the database again", and a code page the
/// parse can't read ends with "(vexo-db-refresh-schema does)", the operation named in `words`.
/// A file that holds no table or sequence and isn't text (abl::IsSourceText) is "%s: not a .df
/// schema: ...", not an empty schema. Thread-safe; the result is shared and never changed. The
/// context's end stops the parse (with its error).
base::Result<std::shared_ptr<const Database>> Load(
    const std::string& path, bool stored = false,
    const base::Context& ctx = base::Context::Background(),
    const base::Words& words = base::kToolWords);

/// The modification time of a file; nothing when it does not exist, can't be examined or is a
/// folder.
std::optional<std::chrono::system_clock::time_point> FileTime(const std::string& path);

/// The changed tables between two schemas: "+" and "~" entries in the new schema's order, then
/// "-" entries in the old one's. Tables are the same when their JSON forms are.
std::vector<std::string> ChangedTables(const Database& old_schema, const Database& new_schema);

/// A text of more than 200 characters as its first 200 and "…"; shorter texts unchanged.
std::string Shorten(std::string_view text);

}  // namespace vexo::schema
