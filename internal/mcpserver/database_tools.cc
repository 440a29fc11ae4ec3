// The tools about a project's environments and databases: the data query, the environment list,
// and the schema tools (list, tables, search, relations, comparison, delta, refresh).
#include <cctype>
#include <memory>

#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/dbquery/query.h"
#include "internal/mcpserver/tools.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/schema/catalog.h"
#include "internal/schema/compare.h"
#include "internal/schema/delta.h"
#include "internal/worker/schema_dump.h"
#include "internal/worker/timing.h"

namespace vexo::mcpserver {
namespace {

using base::json::Field;

constexpr const char* kEnvDescription =
    "environment name; the project's default environment if omitted";
constexpr const char* kProjectDescription =
    "project root directory; the server's project if omitted";
constexpr const char* kDbDescription =
    "database name; may be omitted when the environment has one database";
constexpr const char* kOfDescription =
    "a table of the query it relates to with OF (their shared unique-index fields); default: the "
    "first table, when 'where' is empty";

struct EnvironmentsInput {
  std::string project;
  static auto JsonFields() {
    return std::tuple{Field("project", &EnvironmentsInput::project)
                          .OmitEmpty()
                          .Describe("project root directory; the server's project if omitted")};
  }
};

struct EnvironmentInfo {
  std::string name;
  std::string description;
  bool is_default = false;
  std::vector<std::string> extends;
  std::optional<config::Policy> policy;  // none when the environment could not be resolved
  std::vector<std::string> databases;
  std::string problem;
  static auto JsonFields() {
    return std::tuple{Field("name", &EnvironmentInfo::name),
                      Field("description", &EnvironmentInfo::description).OmitEmpty(),
                      Field("default", &EnvironmentInfo::is_default).OmitEmpty(),
                      Field("extends", &EnvironmentInfo::extends).OmitEmpty(),
                      Field("policy", &EnvironmentInfo::policy).OmitEmpty(),
                      Field("databases", &EnvironmentInfo::databases).OmitEmpty(),
                      Field("problem", &EnvironmentInfo::problem).OmitEmpty()};
  }
};

struct EnvironmentsOutput {
  std::vector<EnvironmentInfo> environments;
  config::DefaultChoice default_choice;
  std::vector<std::string> problems;
  static auto JsonFields() {
    return std::tuple{Field("environments", &EnvironmentsOutput::environments),
                      Field("default", &EnvironmentsOutput::default_choice),
                      Field("problems", &EnvironmentsOutput::problems).OmitEmpty()};
  }
};

struct JoinInput {
  std::string table, of, where;
  bool first = false, outer = false;
  std::vector<std::string> fields;
  static auto JsonFields() {
    return std::tuple{
        Field("table", &JoinInput::table).Describe("the joined table, in the same database"),
        Field("of", &JoinInput::of).OmitEmpty().Describe(kOfDescription),
        Field("where", &JoinInput::where)
            .OmitEmpty()
            .Describe("a WHERE on its fields and, qualified, those of the query's earlier tables "
                      "(e.g. Order.CustNum = Customer.CustNum)"),
        Field("first", &JoinInput::first).OmitEmpty().Describe("only the first related row"),
        Field("outer", &JoinInput::outer)
            .OmitEmpty()
            .Describe("keep rows without a related row (OUTER-JOIN), with null fields"),
        Field("fields", &JoinInput::fields)
            .OmitEmpty()
            .Describe("its fields to return (default: all)")};
  }
};

struct RelatedInput {
  std::string table, of, where;
  static auto JsonFields() {
    return std::tuple{
        Field("table", &RelatedInput::table).Describe("the related table, in the same database"),
        Field("of", &RelatedInput::of).OmitEmpty().Describe(kOfDescription),
        Field("where", &RelatedInput::where)
            .OmitEmpty()
            .Describe("a WHERE on its fields and, qualified, those of the query's earlier tables "
                      "(e.g. Order.CustNum = Customer.CustNum AND OrderStatus = 'Shipped')")};
  }
};

struct DbQueryInput {
  std::string table, where;
  std::vector<std::string> fields, by;
  int64_t limit = 0, offset = 0;
  bool count = false;
  std::vector<JoinInput> joins;
  std::vector<RelatedInput> exists, notExists;
  std::string env, project;
  static auto JsonFields() {
    using I = DbQueryInput;
    return std::tuple{
        Field("table", &I::table).Describe("the table: db.Table, or Table when one database has it"),
        Field("where", &I::where)
            .OmitEmpty()
            .Describe("an ABL WHERE expression, without WHERE: the table's fields, constants, "
                      "operators and side-effect-free built-in functions"),
        Field("fields", &I::fields)
            .OmitEmpty()
            .Describe("the fields to return, in this order (default: all)"),
        Field("by", &I::by)
            .OmitEmpty()
            .Describe("sort: fields, each optionally followed by DESCENDING"),
        Field("limit", &I::limit).OmitEmpty().Describe("rows to return (default 20, at most 200)"),
        Field("offset", &I::offset)
            .OmitEmpty()
            .Describe("rows to skip (use nextOffset for the next page)"),
        Field("count", &I::count).OmitEmpty().Describe("count the rows instead of returning them"),
        Field("joins", &I::joins)
            .OmitEmpty()
            .Describe("tables joined, in order: each related row (or the first) makes a row of the "
                      "result, with its fields"),
        Field("exists", &I::exists)
            .OmitEmpty()
            .Describe("keep only the rows that have a related row in each of these tables"),
        Field("notExists", &I::notExists)
            .OmitEmpty()
            .Describe("keep only the rows that have no related row in each of these tables (at "
                      "most 3)"),
        Field("env", &I::env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &I::project).OmitEmpty().Describe(kProjectDescription)};
  }
};

struct EnvInput {
  std::string env, project;
  static auto JsonFields() {
    return std::tuple{Field("env", &EnvInput::env).OmitEmpty().Describe(kEnvDescription),
                      Field("project", &EnvInput::project).OmitEmpty().Describe(kProjectDescription)};
  }
};

struct DbListOutput {
  std::string environment;
  std::vector<schema::DatabaseInfo> databases;
  static auto JsonFields() {
    return std::tuple{Field("environment", &DbListOutput::environment),
                      Field("databases", &DbListOutput::databases)};
  }
};

struct ListTablesInput {
  std::string db, match;
  int64_t offset = 0, limit = 0;
  std::string env, project;
  static auto JsonFields() {
    using I = ListTablesInput;
    return std::tuple{
        Field("db", &I::db).OmitEmpty().Describe(kDbDescription),
        Field("match", &I::match)
            .OmitEmpty()
            .Describe("only tables whose name or label contains this text (case-insensitive)"),
        Field("offset", &I::offset).OmitEmpty().Describe("number of tables to skip (default 0)"),
        Field("limit", &I::limit)
            .OmitEmpty()
            .Describe("maximum tables to return (default 200, at most 1000)"),
        Field("env", &I::env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &I::project).OmitEmpty().Describe(kProjectDescription)};
  }
};

struct GetTableInput {
  std::string table, db;
  std::vector<std::string> include;
  std::string env, project;
  static auto JsonFields() {
    using I = GetTableInput;
    return std::tuple{
        Field("table", &I::table)
            .Describe("table name, optionally qualified with its database (db.table)"),
        Field("db", &I::db)
            .OmitEmpty()
            .Describe("database name; all the environment's databases if omitted"),
        Field("include", &I::include)
            .OmitEmpty()
            .Describe("parts to return: fields, indexes, triggers (all if omitted)"),
        Field("env", &I::env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &I::project).OmitEmpty().Describe(kProjectDescription)};
  }
};

struct SearchInput {
  std::string query, db;
  std::vector<std::string> kinds;
  int64_t limit = 0;
  std::string env, project;
  static auto JsonFields() {
    using I = SearchInput;
    return std::tuple{
        Field("query", &I::query)
            .Describe("words to find (all must match), e.g. 'credit limit' or 'cust'"),
        Field("db", &I::db)
            .OmitEmpty()
            .Describe("database name; all the environment's databases if omitted"),
        Field("kinds", &I::kinds)
            .OmitEmpty()
            .Describe("kinds of match to return: table, field, index, sequence (all if omitted)"),
        Field("limit", &I::limit)
            .OmitEmpty()
            .Describe("maximum matches to return (default 50, at most 500)"),
        Field("env", &I::env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &I::project).OmitEmpty().Describe(kProjectDescription)};
  }
};

struct FindRelationsInput {
  std::string table, field, db;
  int64_t limit = 0;
  std::string env, project;
  static auto JsonFields() {
    using I = FindRelationsInput;
    return std::tuple{
        Field("table", &I::table)
            .Describe("table name, optionally qualified with its database (db.table)"),
        Field("field", &I::field)
            .OmitEmpty()
            .Describe("field of the table; every field used in its indexes if omitted"),
        Field("db", &I::db)
            .OmitEmpty()
            .Describe("database of the table; all the environment's databases if omitted"),
        Field("limit", &I::limit).OmitEmpty().Describe("maximum matches per field (default 30)"),
        Field("env", &I::env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &I::project).OmitEmpty().Describe(kProjectDescription)};
  }
};

struct CompareInput {
  std::string db, table, otherEnv;
  bool previous = false;
  std::string file;
  bool includeStorage = false;
  int64_t maxTables = 0;
  std::string env, project;
  static auto JsonFields() {
    using I = CompareInput;
    return std::tuple{
        Field("db", &I::db).OmitEmpty().Describe(kDbDescription),
        Field("table", &I::table).OmitEmpty().Describe("compare only this table"),
        Field("otherEnv", &I::otherEnv)
            .OmitEmpty()
            .Describe("compare with this environment's schema of the database"),
        Field("previous", &I::previous)
            .OmitEmpty()
            .Describe("compare the previous dump with the current one: what the last refresh "
                      "changed"),
        Field("file", &I::file).OmitEmpty().Describe("compare with this .df file of the project"),
        Field("includeStorage", &I::includeStorage)
            .OmitEmpty()
            .Describe("also compare storage areas and field order"),
        Field("maxTables", &I::maxTables)
            .OmitEmpty()
            .Describe("changed tables to detail (default 50); the others are only named"),
        Field("env", &I::env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &I::project).OmitEmpty().Describe(kProjectDescription)};
  }
};

struct DeltaInput {
  std::string db, otherEnv;
  bool previous = false;
  std::string file;
  bool allowDrops = false, inactiveIndexes = false;
  std::string out;
  std::string env, project;
  static auto JsonFields() {
    using I = DeltaInput;
    return std::tuple{
        Field("db", &I::db).OmitEmpty().Describe(kDbDescription),
        Field("otherEnv", &I::otherEnv)
            .OmitEmpty()
            .Describe("the delta makes this environment's database like this environment's"),
        Field("previous", &I::previous)
            .OmitEmpty()
            .Describe("the delta applies what the last refresh changed: from the previous dump to "
                      "the current one"),
        Field("file", &I::file)
            .OmitEmpty()
            .Describe("the delta makes this environment's database like this .df file of the "
                      "project"),
        Field("allowDrops", &I::allowDrops)
            .OmitEmpty()
            .Describe("also drop the tables, fields, indexes and sequences the target doesn't have "
                      "(their data is lost); default: listed in notDropped only"),
        Field("inactiveIndexes", &I::inactiveIndexes)
            .OmitEmpty()
            .Describe("add new indexes of existing tables INACTIVE, to build them later with "
                      "proutil idxbuild"),
        Field("out", &I::out).OmitEmpty().Describe("also write the .df to this file of the project"),
        Field("env", &I::env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &I::project).OmitEmpty().Describe(kProjectDescription)};
  }
};

struct RefreshInput {
  std::vector<std::string> databases;
  std::string exportDir;
  std::string env, project;
  static auto JsonFields() {
    using I = RefreshInput;
    return std::tuple{
        Field("databases", &I::databases)
            .OmitEmpty()
            .Describe("databases to refresh; all the environment's databases with a connect "
                      "setting if omitted"),
        Field("exportDir", &I::exportDir)
            .OmitEmpty()
            .Describe("project folder where to also write <db>.df files (optional)"),
        Field("env", &I::env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &I::project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// One side of a comparison or a delta: the environment, then where its schema came from.
struct CompareSide : schema::Source {
  std::string Environment;
  static auto JsonFields() {
    return std::tuple_cat(std::tuple{Field("environment", &CompareSide::Environment).OmitEmpty()},
                          schema::Source::JsonFields());
  }
};

struct SchemaPair {
  std::string Database;
  CompareSide From, To;
  static auto JsonFields() {
    return std::tuple{Field("database", &SchemaPair::Database), Field("from", &SchemaPair::From),
                      Field("to", &SchemaPair::To)};
  }
};

struct CompareOutput : SchemaPair, schema::SchemaDiff {
  static auto JsonFields() {
    return std::tuple_cat(SchemaPair::JsonFields(), schema::SchemaDiff::JsonFields());
  }
};

struct DeltaOutput : SchemaPair, schema::DeltaDF {
  std::string Written;
  static auto JsonFields() {
    return std::tuple_cat(SchemaPair::JsonFields(),
                          std::tuple{Field("written", &DeltaOutput::Written).OmitEmpty()},
                          schema::DeltaDF::JsonFields());
  }
};

// One database of a refresh: its saved dump's record (when it was saved) and its error.
struct RefreshResult {
  std::string database;
  std::optional<schema::Saved> saved;
  std::string error;
};

struct RefreshOutput {
  std::optional<worker::Timing> timing;
  std::string environment;
  bool success = true;
  std::vector<RefreshResult> results;
  static auto JsonFields() {
    return std::tuple{Field("timing", &RefreshOutput::timing).OmitEmpty(),
                      Field("environment", &RefreshOutput::environment),
                      Field("success", &RefreshOutput::success),
                      Field("results", &RefreshOutput::results)};
  }
};

constexpr const char* kListEnvironmentsDescription =
    "Lists the project's configured environments (e.g. dev, test, prod): name, description, "
    "whether it's the default, the environments it extends, its policy (whether vexo-run, "
    "vexo-run-tests and vexo-db-query are allowed) and its database names. Every tool that works "
    "on an environment takes an 'env' argument.";

constexpr const char* kDbQueryDescription =
    "Reads rows of a database table, and of related tables with 'joins', to see the data behind a "
    "problem: the records a program would find, the values that break it, what an order or a "
    "customer really holds. 'table' is db.Table, or Table when one database has it. 'where' is an "
    "ABL WHERE expression without the word WHERE, e.g. CustNum = 42 AND OrderDate >= "
    "DATE(1, 1, 2024); it may use the table's fields, constants, the operators =, <>, <, >, <=, >=, "
    "AND, OR, NOT, BEGINS, MATCHES, CONTAINS, and side-effect-free built-in functions such as "
    "TODAY, NOW, DATE, MONTH, YEAR, SUBSTRING, TRIM, LOOKUP, INDEX, STRING, INTEGER; anything else "
    "is refused. 'fields' picks the columns (default: all), 'by' sorts (Name, or OrderDate "
    "DESCENDING), 'limit' and 'offset' page (use 'nextOffset'), 'count' counts the rows instead. "
    "Related tables: 'exists' keeps only the rows that have a related row in each table listed, "
    "'notExists' only those that have none, and 'joins' adds each related row (or only the first, "
    "with 'first'; 'outer' keeps rows without one) with its own 'fields'. A related table is tied "
    "to the query with 'of' (a table before it; OF uses their shared unique-index fields, and is "
    "the default against the first table when 'where' is empty) or with a 'where' that names the "
    "earlier tables' fields qualified, e.g. Order.CustNum = Customer.CustNum. A query reads at most "
    "4 tables and 3 notExists, all in one database. Plan before querying: find join fields with "
    "vexo-db-find-relations and check them with vexo-db-get-table; fetch related records in one "
    "query with 'joins' rather than one query per row; write an explicit 'where' for a relation on "
    "several fields or an ambiguous one; query independent one-to-many collections separately, as "
    "joining both multiplies the rows. For example, a person's addresses: table Person, where "
    "PersonId = 7, joins [{table: Address, where: \"Address.PersonId = Person.PersonId\", fields: "
    "[Street, City]}]; the person's phone numbers in a second query. Read-only: a NO-LOCK query "
    "with every table's FIND triggers disabled, stopped after the environment's timeout. Returns "
    "'fields', 'rows' (one list of values per row, in the order of 'fields'), the index OpenEdge "
    "chose for each table ('index', 'indexes'; WHOLE-INDEX means no index matches the WHERE, so "
    "the whole table is read, and 'tableIndexes' lists the table's indexes) and the not-exists "
    "filters as NOT CAN-FIND expressions. Fields matching the environment's query.maskFields (and "
    "names such as password, token or card) come back as \"***\". Disabled unless the "
    "environment's policy allows it (policy.query), since the rows read are sent to the AI "
    "provider.";

constexpr const char* kDbListDescription =
    "Lists an environment's databases with where their schema comes from (VE-XO's cache, filled by "
    "vexo-db-refresh-schema, or a configured .df file), when it was updated, and table and "
    "sequence counts.";

constexpr const char* kListTablesDescription =
    "Lists a database's tables by name, with label, description and field and index counts. "
    "'match' keeps tables whose name or label contains the text. Paginated: use 'nextOffset' as "
    "the next 'offset'. To find tables by a field or a description, use vexo-db-search.";

constexpr const char* kGetTableDescription =
    "Returns a table's definition: its label, description, dump name, storage area, validation "
    "and triggers; each field with its data type, format, initial value, label, column label, "
    "help, extent, decimals, order, mandatory and case-sensitive flags, validation and triggers; "
    "each index with its fields and its unique, primary, word and inactive flags. 'include' limits "
    "the parts returned (fields, indexes, triggers). A table name without its database is looked "
    "up in all the environment's databases, with close-match suggestions on a miss.";

constexpr const char* kSearchDescription =
    "Searches the environment's database schemas for tables, fields, indexes and sequences whose "
    "name, label, description or help text contains every word of the query (case and accents "
    "ignored: credit finds Crédit). Ranking: name matches first (exact, then prefix, then "
    "anywhere), then labels, then descriptions and help texts; matches whose words are spread over "
    "several places of an item and its table (matched 'name+table', for example) come last. When "
    "nothing matches, 'words' says how many items each word matches alone, 'didYouMean' proposes "
    "close words from the schemas for a word that matches nothing, and 'note' says what to try "
    "next. Use it to find the table holding some data, or a field by its meaning.";

constexpr const char* kFindRelationsDescription =
    "Finds the fields of other tables (in all the environment's databases) likely related to a "
    "field of a table, or to each field used in the table's indexes when no field is given. A .df "
    "has no foreign keys, so this is a naming heuristic: a candidate has the same name and data "
    "type, or a name that the configured role patterns tie to it (relations.rolePatterns, e.g. "
    "CUST_ID_BILL refers to CUST_ID with role BILL). Kinds: references (the field points to the "
    "candidate's table, whose unique key the candidate is), referencedBy (the candidate points to "
    "this table, whose key the field is), sameKey (both are keys: one-to-one) and shared (the same "
    "name only, the weakest). roleMatch marks a candidate whose table name contains the role; "
    "indexed marks a candidate that leads an index of its table. Check labels or code before "
    "relying on a match.";

constexpr const char* kCompareDescription =
    "Compares a database's schema in this environment with: another environment ('otherEnv'), "
    "the dump a refresh replaced ('previous': what the last vexo-db-refresh-schema changed), or a "
    ".df file of the project ('file'). Covers the whole database or one 'table'. Lists the tables, "
    "fields, indexes and sequences added (only in the second schema) and removed (only in the "
    "first), and for each changed item its changed properties with their 'from' and 'to' values. "
    "Storage areas and field order are left out unless 'includeStorage' is set.";

constexpr const char* kDeltaDescription =
    "Writes the incremental .df that makes a database's schema in this environment like another "
    "environment's ('otherEnv') or a .df file of the project ('file'), or that applies what the "
    "last vexo-db-refresh-schema changed ('previous'), to load with the Data Dictionary or "
    "prodict/load_df.p. In OpenEdge's own order: new tables, then per table its changed "
    "properties and triggers, changed fields, new fields and indexes (a changed index is built "
    "again under its name, keeping a primary index throughout), then sequences. Drops are written "
    "only with 'allowDrops' (otherwise listed in 'notDropped'). Changes a .df can't make in place, "
    "such as a field's new data type or extent, are listed in 'manual' for a person to carry out, "
    "never written as a drop and add that would lose data. 'warnings' name the risks of what is "
    "written, such as a new unique or mandatory definition that existing rows may not meet, or "
    "new indexes to build. 'inactiveIndexes' adds new indexes of existing tables inactive, to "
    "build them later. Returns the .df text; 'out' also writes it to a project file. Uses the "
    "cached schemas: refresh them first if the databases changed.";

constexpr const char* kRefreshDescription =
    "Dumps the current definitions of an environment's databases (all those with a connect "
    "setting, or the ones named) through OpenEdge (prodict/dump_df.p), and stores them in VE-XO's "
    "cache for the vexo-db-* tools, keeping the previous dump. Reports each database's table, "
    "field, index and sequence counts and which tables changed since the previous dump; with "
    "'exportDir' it also writes <db>.df files to that project folder. Slow on big databases.";

// The schema catalog of a call's project and environment.
base::Result<schema::Catalog> CatalogOf(const Tools& tools, const std::string& project,
                                        const std::string& env) {
  auto e = tools.Environment(project, env);
  if (!e.ok()) return e.error();
  schema::Catalog c;
  c.Root = e->first.Root;
  c.Env = e->second.Name;
  c.Databases = e->second.Settings.Databases.List;
  c.Relations = e->second.Settings.Relations;
  return c;
}

// The absolute path of a file that must lie inside the project, links followed: a link in the
// project to a file elsewhere is outside it. A file that doesn't exist yet is judged by its folders.
base::Result<std::string> ProjectFile(const std::string& root, const std::string& path) {
  if (platform::IsForeignAbs(path)) return base::Errorf("%s is outside the project", path);
  std::string abs = platform::IsAbs(path) ? platform::Clean(path) : platform::Join(root, path);
  if (!platform::ResolvesInside(abs, root)) return base::Errorf("%s is outside the project", path);
  return abs;
}

// Whether two paths lead to the same file once their links are followed.
bool SameFile(const std::string& a, const std::string& b) {
  auto ra = platform::RealPath(a);
  auto rb = platform::RealPath(b);
  return ra.ok() && rb.ok() && platform::SamePath(*ra, *rb);
}

// The file a delta may be written to: a .df inside the project that is neither a schema the delta
// was made from nor a database's schemaFile, which the write would replace.
base::Result<std::string> DeltaTarget(const schema::Catalog& c, const std::string& out,
                                      const std::vector<std::string>& inputs) {
  auto path = ProjectFile(c.Root, out);
  if (!path.ok()) return path.error();
  std::string ext = base::Lower(path->size() >= 3 ? path->substr(path->size() - 3) : "");
  if (ext != ".df") {
    return base::Errorf("%s is not a .df file: give out a name ending in .df", out);
  }
  for (const auto& input : inputs) {
    if (!input.empty() && SameFile(*path, input)) {
      return base::Errorf("%s is one of the compared schemas: write the delta to another file",
                          out);
    }
  }
  for (const auto& db : c.Databases) {
    if (db.SchemaFile.empty() || platform::IsForeignAbs(db.SchemaFile)) continue;
    std::string file = platform::IsAbs(db.SchemaFile) ? platform::Clean(db.SchemaFile)
                                                      : platform::Join(c.Root, db.SchemaFile);
    if (SameFile(*path, file)) {
      return base::Errorf(
          "%s is the schemaFile of database %q: write the delta to another file", out, db.Name);
    }
  }
  return path;
}

CompareSide Side(const std::string& environment, const schema::Source& source) {
  CompareSide side;
  static_cast<schema::Source&>(side) = source;
  side.Environment = environment;
  return side;
}

// The two schemas of a comparison or a delta, kept alive with their pair.
struct Sides {
  std::shared_ptr<const schema::Database> from, to;
  SchemaPair pair;
};

base::Result<Sides> SchemaSides(const Tools& tools, const std::string& project,
                                const std::string& env, const std::string& db,
                                const std::string& other_env, bool previous,
                                const std::string& file) {
  int given = (other_env.empty() ? 0 : 1) + (previous ? 1 : 0) + (file.empty() ? 0 : 1);
  if (given != 1) return base::Error::New("give exactly one of otherEnv, previous or file");
  auto catalog = CatalogOf(tools, project, env);
  if (!catalog.ok()) return catalog.error();
  Sides s;
  if (previous) {
    auto before = catalog->Previous(db);
    if (!before.ok()) return before.error();
    auto now = catalog->Open(before->Config.Name);
    if (!now.ok()) return now.error();
    s.from = before->Schema;
    s.to = now->Schema;
    s.pair.Database = before->Config.Name;
    s.pair.From = Side(catalog->Env, before->Source);
    s.pair.To = Side(catalog->Env, now->Source);
    return s;
  }
  if (!other_env.empty()) {
    auto other = CatalogOf(tools, project, other_env);
    if (!other.ok()) return other.error();
    auto mine = catalog->Open(db);
    if (!mine.ok()) return mine.error();
    auto theirs = other->Open(mine->Config.Name);
    if (!theirs.ok()) return theirs.error();
    s.from = mine->Schema;
    s.to = theirs->Schema;
    s.pair.Database = mine->Config.Name;
    s.pair.From = Side(catalog->Env, mine->Source);
    s.pair.To = Side(other->Env, theirs->Source);
    return s;
  }
  auto path = ProjectFile(catalog->Root, file);
  if (!path.ok()) return path.error();
  auto mine = catalog->Open(db);
  if (!mine.ok()) return mine.error();
  auto target = catalog->OpenFile(*path);
  if (!target.ok()) return target.error();
  s.from = mine->Schema;
  s.to = target->Schema;
  s.pair.Database = mine->Config.Name;
  s.pair.From = Side(catalog->Env, mine->Source);
  s.pair.To = Side("", target->Source);
  return s;
}

std::vector<dbquery::Related> RelatedOf(const std::vector<RelatedInput>& in) {
  std::vector<dbquery::Related> out;
  for (const auto& r : in) out.push_back(dbquery::Related{r.table, r.of, r.where});
  return out;
}

}  // namespace
}  // namespace vexo::mcpserver

namespace vexo::base::json {

// A refresh result writes the members of its saved dump's record beside its own, and only when
// the dump was saved.
template <>
struct Codec<mcpserver::RefreshResult> {
  static Value Encode(const mcpserver::RefreshResult& r) {
    Value out = {{"database", r.database}};
    if (r.saved) {
      Value saved = json::Encode(*r.saved);
      for (auto& [k, v] : saved.items()) {
        if (k != "database") out[k] = v;
      }
    }
    if (!r.error.empty()) out["error"] = r.error;
    return out;
  }
  static Error Decode(const Value& in, mcpserver::RefreshResult& out, std::string_view path) {
    if (const Value* v = FindKey(in, "database")) {
      if (Error err = DecodeInto(*v, out.database, path)) return err;
    }
    if (const Value* v = FindKey(in, "error")) return DecodeInto(*v, out.error, path);
    return {};
  }
  static Value Schema(bool input) {
    Value s = SchemaOf<schema::Saved>(input);
    s["properties"]["error"] = {{"type", "string"}};
    s["required"] = Value::array({"database"});
    return s;
  }
  static bool IsEmpty(const mcpserver::RefreshResult&) { return false; }
};

}  // namespace vexo::base::json

namespace vexo::mcpserver {

void AddDatabaseTools(Server& server, Tools& tools) {
  server.AddTool<DbQueryInput, dbquery::Result>(
      {"vexo-db-query", "Read database rows", kDbQueryDescription,
       {.read_only = true, .idempotent = true, .open_world = false}},
      [&tools](const Request& req, const DbQueryInput& in) -> base::Result<dbquery::Result> {
        auto s = tools.Session(in.project, in.env);
        if (!s.ok()) return s.error();
        (*s)->Workers = tools.options().Queries;
        schema::Catalog catalog;
        catalog.Root = (*s)->Root;
        catalog.Env = (*s)->Environment;
        catalog.Databases = (*s)->Settings.Databases.List;
        catalog.Relations = (*s)->Settings.Relations;
        auto [ctx, timing] = worker::WithTiming(req.ctx);
        dbquery::DataQuery query;
        query.Table = in.table;
        query.Where = in.where;
        query.Fields = in.fields;
        query.By = in.by;
        query.Offset = in.offset;
        query.Limit = in.limit;
        query.Count = in.count;
        for (const auto& j : in.joins) {
          query.Joins.push_back(dbquery::Join{j.table, j.of, j.where, j.first, j.outer, j.fields});
        }
        query.Exists = RelatedOf(in.exists);
        query.NotExists = RelatedOf(in.notExists);
        auto r = dbquery::Run(ctx, **s, catalog, query);
        if (!r.ok()) return r.error();
        r->Timing = worker::Done(timing);
        return r;
      });
  server.AddTool<EnvironmentsInput, EnvironmentsOutput>(
      {"vexo-list-environments", "List environments", kListEnvironmentsDescription,
       {.read_only = true, .idempotent = true, .open_world = false}},
      [&tools](const Request&, const EnvironmentsInput& in) -> base::Result<EnvironmentsOutput> {
        auto m = tools.Model(in.project);
        if (!m.ok()) return m.error();
        EnvironmentsOutput out;
        out.default_choice = m->DefaultChoice();
        out.problems = m->Problems;
        for (const auto& name : m->EnvironmentNames()) {
          EnvironmentInfo info;
          info.name = name;
          info.is_default = name == out.default_choice.Name;
          auto env = m->Resolve(name);
          if (!env.ok()) {
            info.problem = env.error().message();
          } else {
            info.description = env->Settings.Description;
            info.extends = env->Extends;
            info.policy = env->Settings.Policy;
            for (const auto& db : env->Settings.Databases.List) info.databases.push_back(db.Name);
          }
          out.environments.push_back(std::move(info));
        }
        return out;
      });

  server.AddTool<EnvInput, DbListOutput>(
      {"vexo-db-list", "List databases", kDbListDescription,
       {.read_only = true, .idempotent = true, .open_world = false}},
      [&tools](const Request&, const EnvInput& in) -> base::Result<DbListOutput> {
        auto c = CatalogOf(tools, in.project, in.env);
        if (!c.ok()) return c.error();
        return DbListOutput{c->Env, c->List()};
      });

  server.AddTool<ListTablesInput, schema::TableList>(
      {"vexo-db-list-tables", "List tables", kListTablesDescription,
       {.read_only = true, .idempotent = true, .open_world = false}},
      [&tools](const Request&, const ListTablesInput& in) -> base::Result<schema::TableList> {
        auto c = CatalogOf(tools, in.project, in.env);
        if (!c.ok()) return c.error();
        return c->ListTables(in.db, in.match, std::max<int64_t>(in.offset, 0), in.limit);
      });

  server.AddTool<GetTableInput, schema::TableResult>(
      {"vexo-db-get-table", "Get a table", kGetTableDescription,
       {.read_only = true, .idempotent = true, .open_world = false}},
      [&tools](const Request&, const GetTableInput& in) -> base::Result<schema::TableResult> {
        auto c = CatalogOf(tools, in.project, in.env);
        if (!c.ok()) return c.error();
        return c->GetTable(in.db, in.table, in.include);
      });

  server.AddTool<SearchInput, schema::SearchResult>(
      {"vexo-db-search", "Search the schema", kSearchDescription,
       {.read_only = true, .idempotent = true, .open_world = false}},
      [&tools](const Request&, const SearchInput& in) -> base::Result<schema::SearchResult> {
        auto c = CatalogOf(tools, in.project, in.env);
        if (!c.ok()) return c.error();
        return c->Search(in.query, in.db, in.kinds, in.limit);
      });

  server.AddTool<FindRelationsInput, schema::RelationsResult>(
      {"vexo-db-find-relations", "Find related tables", kFindRelationsDescription,
       {.read_only = true, .idempotent = true, .open_world = false}},
      [&tools](const Request&,
               const FindRelationsInput& in) -> base::Result<schema::RelationsResult> {
        auto c = CatalogOf(tools, in.project, in.env);
        if (!c.ok()) return c.error();
        return c->FindRelations(in.db, in.table, in.field, in.limit);
      });

  server.AddTool<CompareInput, CompareOutput>(
      {"vexo-db-compare", "Compare schemas", kCompareDescription,
       {.read_only = true, .idempotent = true, .open_world = false}},
      [&tools](const Request&, const CompareInput& in) -> base::Result<CompareOutput> {
        auto sides =
            SchemaSides(tools, in.project, in.env, in.db, in.otherEnv, in.previous, in.file);
        if (!sides.ok()) return sides.error();
        auto diff = schema::Compare(*sides->from, *sides->to, in.table, in.includeStorage,
                                    in.maxTables);
        if (!diff.ok()) return diff.error();
        CompareOutput out;
        static_cast<SchemaPair&>(out) = std::move(sides->pair);
        static_cast<schema::SchemaDiff&>(out) = std::move(*diff);
        return out;
      });

  server.AddTool<DeltaInput, DeltaOutput>(
      {"vexo-db-delta-df", "Write a delta .df", kDeltaDescription,
       {.destructive = false, .idempotent = true, .open_world = false}},
      [&tools](const Request&, const DeltaInput& in) -> base::Result<DeltaOutput> {
        auto sides =
            SchemaSides(tools, in.project, in.env, in.db, in.otherEnv, in.previous, in.file);
        if (!sides.ok()) return sides.error();
        std::vector<std::string> inputs = {sides->pair.From.Path, sides->pair.To.Path};
        DeltaOutput out;
        static_cast<SchemaPair&>(out) = std::move(sides->pair);
        static_cast<schema::DeltaDF&>(out) =
            schema::Delta(*sides->from, *sides->to, in.allowDrops, in.inactiveIndexes);
        if (in.out.empty() || out.DF.empty()) return out;
        auto c = CatalogOf(tools, in.project, in.env);
        if (!c.ok()) return c.error();
        auto path = DeltaTarget(*c, in.out, inputs);
        if (!path.ok()) return path.error();
        std::string folder = path->substr(0, path->rfind('/'));
        if (base::Error err = platform::MakeDirs(folder, 0755)) return err;
        if (base::Error err = base::WriteFileAtomic(*path, out.DF, 0644)) return err;
        out.Written = c->Rel(*path);
        return out;
      });

  server.AddTool<RefreshInput, RefreshOutput>(
      {"vexo-db-refresh-schema", "Refresh the schema", kRefreshDescription,
       {.idempotent = true, .open_world = false}},
      [&tools](const Request& req, const RefreshInput& in) -> base::Result<RefreshOutput> {
        auto s = tools.Session(in.project, in.env);
        if (!s.ok()) return s.error();
        if (!in.exportDir.empty()) {
          if (auto inside = (*s)->ProjectPath(in.exportDir); !inside.ok()) return inside.error();
        }
        auto [ctx, timing] = worker::WithTiming(req.ctx);
        auto dumps = worker::DumpSchemas(ctx, **s, in.databases);
        if (!dumps.ok()) return dumps.error();
        schema::Catalog catalog;
        catalog.Root = (*s)->Root;
        catalog.Env = (*s)->Environment;
        catalog.Databases = (*s)->Settings.Databases.List;
        RefreshOutput out;
        out.environment = (*s)->Environment;
        for (const worker::SchemaDump& d : dumps->dumps) {
          RefreshResult r;
          r.database = d.Database;
          if (!d.Error.empty()) {
            r.error = d.Error;
          } else if (auto saved = catalog.Save(d.Database, d.DF, in.exportDir); saved.ok()) {
            r.saved = std::move(*saved);
          } else {
            r.error = saved.error().message();
          }
          if (!r.error.empty()) out.success = false;
          out.results.push_back(std::move(r));
        }
        out.timing = worker::Done(timing);
        return out;
      });
}

}  // namespace vexo::mcpserver
