// The tools about a project's environments and databases: the data query, the environment list,
// and the schema tools (list, tables, search, relations, comparison, delta, refresh).
#include <cctype>
#include <memory>

#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/json_list.h"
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

// Shared description of the optional 'db' argument of the list-tables, compare and delta tools. An
// empty value is passed on unchanged to the catalog or to SchemaSides.
constexpr const char* kDbDescription =
    "database name; may be omitted when the environment has one database";
// Shared description of 'of' for both JoinInput and RelatedInput, so a join and an exists or
// notExists entry explain the OF tie in the same words.
constexpr const char* kOfDescription =
    "a table of the query it relates to with OF (their shared unique-index fields); default: the "
    "first table, when 'where' is empty";

// Argument of vexo-list-environments. It names only a project, because the tool reports every
// environment of that project rather than working in one.
struct EnvironmentsInput {
  std::string Project;
  static auto JsonFields() {
    return std::tuple{Field("project", &EnvironmentsInput::Project)
                          .OmitEmpty()
                          .Describe("project root directory; the server's project if omitted")};
  }
};

// One entry of the environment listing, built per name by the item callback in
// AddListEnvironmentsTool. When the environment fails to resolve, only Name, IsDefault and Problem
// are set. The other members stay empty and OmitEmpty leaves them out of the JSON.
struct EnvironmentInfo {
  std::string Name;
  std::string Description;
  bool IsDefault = false;
  std::vector<std::string> Extends;
  std::optional<config::Policy> Policy;  // none when the environment could not be resolved
  // Database names as written in the environment's settings, in their listed order.
  std::vector<std::string> Databases;
  std::string Problem;
  static auto JsonFields() {
    return std::tuple{Field("name", &EnvironmentInfo::Name),
                      Field("description", &EnvironmentInfo::Description).OmitEmpty(),
                      Field("default", &EnvironmentInfo::IsDefault).OmitEmpty(),
                      Field("extends", &EnvironmentInfo::Extends).OmitEmpty(),
                      Field("policy", &EnvironmentInfo::Policy).OmitEmpty(),
                      Field("databases", &EnvironmentInfo::Databases).OmitEmpty(),
                      Field("problem", &EnvironmentInfo::Problem).OmitEmpty()};
  }
};

// Head of the environment listing. AddListEnvironmentsTool fills DefaultChoice and Problems but
// leaves Environments empty. It hands the entries to DumpWithList under the "environments" key,
// one index at a time.
struct EnvironmentsOutput {
  std::vector<EnvironmentInfo> Environments;
  config::DefaultChoice DefaultChoice;
  std::vector<std::string> Problems;
  static auto JsonFields() {
    return std::tuple{Field("environments", &EnvironmentsOutput::Environments),
                      Field("default", &EnvironmentsOutput::DefaultChoice),
                      Field("problems", &EnvironmentsOutput::Problems).OmitEmpty()};
  }
};

// One element of DbQueryInput's 'joins'. The query tool copies its members positionally into
// dbquery::Join: Table, Of, Where, First, Outer, Fields.
struct JoinInput {
  std::string Table, Of, Where;
  bool First = false, Outer = false;
  std::vector<std::string> Fields;
  static auto JsonFields() {
    return std::tuple{
        Field("table", &JoinInput::Table).Describe("the joined table, in the same database"),
        Field("of", &JoinInput::Of).OmitEmpty().Describe(kOfDescription),
        Field("where", &JoinInput::Where)
            .OmitEmpty()
            .Describe("a WHERE on its fields and, qualified, those of the query's earlier tables "
                      "(e.g. Order.CustNum = Customer.CustNum)"),
        Field("first", &JoinInput::First).OmitEmpty().Describe("only the first related row"),
        Field("outer", &JoinInput::Outer)
            .OmitEmpty()
            .Describe("keep rows without a related row (OUTER-JOIN), with null fields"),
        Field("fields", &JoinInput::Fields)
            .OmitEmpty()
            .Describe("its fields to return (default: all)")};
  }
};

// One element of 'exists' or 'notExists'. RelatedOf turns a list of them into dbquery::Related,
// keeping the order.
struct RelatedInput {
  std::string Table, Of, Where;
  static auto JsonFields() {
    return std::tuple{
        Field("table", &RelatedInput::Table).Describe("the related table, in the same database"),
        Field("of", &RelatedInput::Of).OmitEmpty().Describe(kOfDescription),
        Field("where", &RelatedInput::Where)
            .OmitEmpty()
            .Describe("a WHERE on its fields and, qualified, those of the query's earlier tables "
                      "(e.g. Order.CustNum = Customer.CustNum AND OrderStatus = 'Shipped')")};
  }
};

// Input of vexo-db-query. The tool copies every member except Env and Project into a
// dbquery::DataQuery unchanged. The defaults and caps named in the descriptions (limit 20, at most
// 200, at most 3 notExists) are not applied in this file.
struct DbQueryInput {
  std::string Table, Where;
  std::vector<std::string> Fields, By;
  // Zero when the client omits them, since OmitEmpty drops zeros and decoding leaves the
  // initializers. Offset is passed through without the clamp the list-tables tool applies.
  int64_t Limit = 0, Offset = 0;
  bool Count = false;
  std::vector<JoinInput> Joins;
  std::vector<RelatedInput> Exists, NotExists;
  // Select the session: tools.Session receives Project and Env as given, empty included.
  std::string Env, Project;
  static auto JsonFields() {
    using I = DbQueryInput;
    return std::tuple{
        Field("table", &I::Table)
            .Describe("the table: db.Table, or Table when one database has it"),
        Field("where", &I::Where)
            .OmitEmpty()
            .Describe("an ABL WHERE expression, without WHERE: the table's fields, constants, "
                      "operators and side-effect-free built-in functions"),
        Field("fields", &I::Fields)
            .OmitEmpty()
            .Describe("the fields to return, in this order (default: all)"),
        Field("by", &I::By)
            .OmitEmpty()
            .Describe("sort: fields, each optionally followed by DESCENDING"),
        Field("limit", &I::Limit).OmitEmpty().Describe("rows to return (default 20, at most 200)"),
        Field("offset", &I::Offset)
            .OmitEmpty()
            .Describe("rows to skip (use nextOffset for the next page)"),
        Field("count", &I::Count).OmitEmpty().Describe("count the rows instead of returning them"),
        Field("joins", &I::Joins)
            .OmitEmpty()
            .Describe("tables joined, in order: each related row (or the first) makes a row of the "
                      "result, with its fields"),
        Field("exists", &I::Exists)
            .OmitEmpty()
            .Describe("keep only the rows that have a related row in each of these tables"),
        Field("notExists", &I::NotExists)
            .OmitEmpty()
            .Describe("keep only the rows that have no related row in each of these tables (at "
                      "most 3)"),
        Field("env", &I::Env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &I::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// Input of vexo-db-list. It only chooses the project and environment whose databases are listed.
struct EnvInput {
  std::string Env, Project;
  static auto JsonFields() {
    return std::tuple{
        Field("env", &EnvInput::Env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &EnvInput::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// Answer of vexo-db-list. Environment is taken from the catalog's Env rather than from the input,
// so the answer names an environment even when 'env' was omitted.
struct DbListOutput {
  std::string Environment;
  std::vector<schema::DatabaseInfo> Databases;
  static auto JsonFields() {
    return std::tuple{Field("environment", &DbListOutput::Environment),
                      Field("databases", &DbListOutput::Databases)};
  }
};

// Input of vexo-db-list-tables. DB, Match and Limit go to Catalog::ListTables unchanged.
struct ListTablesInput {
  std::string DB, Match;
  // The tool raises a negative Offset to 0 before the call; for example, -5 becomes 0. Limit is
  // passed as is, zero when omitted.
  int64_t Offset = 0, Limit = 0;
  std::string Env, Project;
  static auto JsonFields() {
    using I = ListTablesInput;
    return std::tuple{
        Field("db", &I::DB).OmitEmpty().Describe(kDbDescription),
        Field("match", &I::Match)
            .OmitEmpty()
            .Describe("only tables whose name or label contains this text (case-insensitive)"),
        Field("offset", &I::Offset).OmitEmpty().Describe("number of tables to skip (default 0)"),
        Field("limit", &I::Limit)
            .OmitEmpty()
            .Describe("maximum tables to return (default 200, at most 1000)"),
        Field("env", &I::Env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &I::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// Input of vexo-db-get-table. DB may be empty and Table may carry its own database. Include is
// forwarded unchanged, empty when omitted.
struct GetTableInput {
  std::string Table, DB;
  std::vector<std::string> Include;
  std::string Env, Project;
  static auto JsonFields() {
    using I = GetTableInput;
    return std::tuple{
        Field("table", &I::Table)
            .Describe("table name, optionally qualified with its database (db.table)"),
        Field("db", &I::DB)
            .OmitEmpty()
            .Describe("database name; all the environment's databases if omitted"),
        Field("include", &I::Include)
            .OmitEmpty()
            .Describe("parts to return: fields, indexes, triggers (all if omitted)"),
        Field("env", &I::Env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &I::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// Input of vexo-db-search, forwarded member by member to Catalog::Search. Limit stays 0 when
// omitted.
struct SearchInput {
  std::string Query, DB;
  std::vector<std::string> Kinds;
  int64_t Limit = 0;
  std::string Env, Project;
  static auto JsonFields() {
    using I = SearchInput;
    return std::tuple{
        Field("query", &I::Query)
            .Describe("words to find (all must match), e.g. 'credit limit' or 'cust'"),
        Field("db", &I::DB)
            .OmitEmpty()
            .Describe("database name; all the environment's databases if omitted"),
        Field("kinds", &I::Kinds)
            .OmitEmpty()
            .Describe("kinds of match to return: table, field, index, sequence (all if omitted)"),
        Field("limit", &I::Limit)
            .OmitEmpty()
            .Describe("maximum matches to return (default 50, at most 500)"),
        Field("env", &I::Env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &I::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// Input of vexo-db-find-relations. Its member named Field hides the namespace's using-declared
// Field inside the class scope.
struct FindRelationsInput {
  std::string Table, Field, DB;
  int64_t Limit = 0;
  std::string Env, Project;
  static auto JsonFields() {
    using I = FindRelationsInput;
    // The fully qualified base::json::Field is required here. An unqualified Field would find the
    // data member FindRelationsInput::Field rather than the JSON field helper.
    return std::tuple{
        base::json::Field("table", &I::Table)
            .Describe("table name, optionally qualified with its database (db.table)"),
        base::json::Field("field", &I::Field)
            .OmitEmpty()
            .Describe("field of the table; every field used in its indexes if omitted"),
        base::json::Field("db", &I::DB)
            .OmitEmpty()
            .Describe("database of the table; all the environment's databases if omitted"),
        base::json::Field("limit", &I::Limit)
            .OmitEmpty()
            .Describe("maximum matches per field (default 30)"),
        base::json::Field("env", &I::Env).OmitEmpty().Describe(kEnvDescription),
        base::json::Field("project", &I::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// Input of vexo-db-compare. SchemaSides requires exactly one of OtherEnv, Previous or File. Table,
// IncludeStorage and MaxTables go straight to schema::Compare.
struct CompareInput {
  std::string DB, Table, OtherEnv;
  bool Previous = false;
  std::string File;
  bool IncludeStorage = false;
  int64_t MaxTables = 0;
  std::string Env, Project;
  static auto JsonFields() {
    using I = CompareInput;
    return std::tuple{
        Field("db", &I::DB).OmitEmpty().Describe(kDbDescription),
        Field("table", &I::Table).OmitEmpty().Describe("compare only this table"),
        Field("otherEnv", &I::OtherEnv)
            .OmitEmpty()
            .Describe("compare with this environment's schema of the database"),
        Field("previous", &I::Previous)
            .OmitEmpty()
            .Describe("compare the previous dump with the current one: what the last refresh "
                      "changed"),
        Field("file", &I::File).OmitEmpty().Describe("compare with this .df file of the project"),
        Field("includeStorage", &I::IncludeStorage)
            .OmitEmpty()
            .Describe("also compare storage areas and field order"),
        Field("maxTables", &I::MaxTables)
            .OmitEmpty()
            .Describe("changed tables to detail (default 50); the others are only named"),
        Field("env", &I::Env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &I::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// Input of vexo-db-delta-df. It follows the same one-of rule as CompareInput through SchemaSides.
// Out is honoured only when it is non-empty and the generated .df text is non-empty.
struct DeltaInput {
  std::string DB, OtherEnv;
  bool Previous = false;
  std::string File;
  bool AllowDrops = false, InactiveIndexes = false;
  std::string Out;
  std::string Env, Project;
  static auto JsonFields() {
    using I = DeltaInput;
    return std::tuple{
        Field("db", &I::DB).OmitEmpty().Describe(kDbDescription),
        Field("otherEnv", &I::OtherEnv)
            .OmitEmpty()
            .Describe("the delta makes this environment's database like this environment's"),
        Field("previous", &I::Previous)
            .OmitEmpty()
            .Describe("the delta applies what the last refresh changed: from the previous dump to "
                      "the current one"),
        Field("file", &I::File)
            .OmitEmpty()
            .Describe("the delta makes this environment's database like this .df file of the "
                      "project"),
        Field("allowDrops", &I::AllowDrops)
            .OmitEmpty()
            .Describe("also drop the tables, fields, indexes and sequences the target doesn't have "
                      "(their data is lost); default: listed in notDropped only"),
        Field("inactiveIndexes", &I::InactiveIndexes)
            .OmitEmpty()
            .Describe("add new indexes of existing tables INACTIVE, to build them later with "
                      "proutil idxbuild"),
        Field("out", &I::Out)
            .OmitEmpty()
            .Describe("also write the .df to this file of the project"),
        Field("env", &I::Env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &I::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// Input of vexo-db-refresh-schema. Databases goes to worker::DumpSchemas. ExportDir is checked
// once before the dump and then passed to Catalog::Save for each database.
struct RefreshInput {
  std::vector<std::string> Databases;
  std::string ExportDir;
  std::string Env, Project;
  static auto JsonFields() {
    using I = RefreshInput;
    return std::tuple{
        Field("databases", &I::Databases)
            .OmitEmpty()
            .Describe("databases to refresh; all the environment's databases with a connect "
                      "setting if omitted"),
        Field("exportDir", &I::ExportDir)
            .OmitEmpty()
            .Describe("project folder where to also write <db>.df files (optional)"),
        Field("env", &I::Env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &I::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// One side of a comparison or a delta: the environment, then where its schema came from.
struct CompareSide : schema::Source {
  // Empty for the .df file side of a comparison, which Side receives as "". OmitEmpty then leaves
  // the key out.
  std::string Environment;
  // tuple_cat puts "environment" first, followed by Source's own fields, so each side encodes as
  // one flat JSON object.
  static auto JsonFields() {
    return std::tuple_cat(std::tuple{Field("environment", &CompareSide::Environment).OmitEmpty()},
                          schema::Source::JsonFields());
  }
};

// Head shared by the compare and delta answers: the database's resolved name and both sides.
// SchemaSides fills it.
struct SchemaPair {
  std::string Database;
  CompareSide From, To;
  static auto JsonFields() {
    return std::tuple{Field("database", &SchemaPair::Database), Field("from", &SchemaPair::From),
                      Field("to", &SchemaPair::To)};
  }
};

// Compare answer. Its JSON is the flat concatenation of the pair's fields and the diff's fields.
// The tool fills each base separately through a base reference.
struct CompareOutput : SchemaPair, schema::SchemaDiff {
  static auto JsonFields() {
    return std::tuple_cat(SchemaPair::JsonFields(), schema::SchemaDiff::JsonFields());
  }
};

// Delta answer: the pair, then Written, then the DeltaDF fields.
struct DeltaOutput : SchemaPair, schema::DeltaDF {
  // Project-relative path of the written .df, from Catalog::Rel. It stays empty, and so is
  // omitted, when 'out' was not given or the delta text was empty.
  std::string Written;
  static auto JsonFields() {
    return std::tuple_cat(SchemaPair::JsonFields(),
                          std::tuple{Field("written", &DeltaOutput::Written).OmitEmpty()},
                          schema::DeltaDF::JsonFields());
  }
};

// One database of a refresh: its saved dump's record (when it was saved) and its error.
struct RefreshResult {
  // Name reported by the dump, not the name requested.
  std::string Database;
  // Set only when Catalog::Save succeeded. The custom Codec below spreads its members into the
  // result object.
  std::optional<schema::Saved> Saved;
  // The dump's own error, or the Save error when the dump succeeded but storing it failed.
  std::string Error;
};

// Refresh answer. Success starts true and falls to false as soon as any database has an error. The
// tool still returns the whole answer, so partial failures are reported per database rather than
// as a call error.
struct RefreshOutput {
  // Set at the end of a call whose dump step succeeded. The timer starts only after the session
  // and ExportDir checks.
  std::optional<worker::Timing> Timing;
  std::string Environment;
  bool Success = true;
  std::vector<RefreshResult> Results;
  static auto JsonFields() {
    return std::tuple{Field("timing", &RefreshOutput::Timing).OmitEmpty(),
                      Field("environment", &RefreshOutput::Environment),
                      Field("success", &RefreshOutput::Success),
                      Field("results", &RefreshOutput::Results)};
  }
};

// Description sent to clients for vexo-list-environments, the third member of the tool's spec in
// AddTool.
constexpr const char* kListEnvironmentsDescription =
    "Lists the project's configured environments (e.g. dev, test, prod): name, description, "
    "whether it's the default, the environments it extends, its policy (whether vexo-run, "
    "vexo-run-tests and vexo-db-query are allowed) and its database names. Every tool that works "
    "on an environment takes an 'env' argument.";

// The limits, defaults, masking and policy gate stated here are not checked in this file. The
// query tool forwards the input to dbquery::Run unchanged.
constexpr const char* kDbQueryDescription =
    "Reads rows of a database table, and of related tables with 'joins', to see the data behind a "
    "problem: the records a program would find, the values that break it, what an order or a "
    "customer really holds. 'table' is db.Table, or Table when one database has it. 'where' is an "
    "ABL WHERE expression without the word WHERE, e.g. CustNum = 42 AND OrderDate >= "
    "DATE(1, 1, 2024); it may use the table's fields, constants, the operators =, <>, <, >, <=, "
    ">=, "
    "AND, OR, NOT, BEGINS, MATCHES, CONTAINS, and side-effect-free built-in functions such as "
    "TODAY, NOW, DATE, MONTH, YEAR, SUBSTRING, TRIM, LOOKUP, INDEX, STRING, INTEGER; anything else "
    "is refused. 'fields' picks the columns (default: all), 'by' sorts (Name, or OrderDate "
    "DESCENDING), 'limit' and 'offset' page (use 'nextOffset'), 'count' counts the rows instead. "
    "Related tables: 'exists' keeps only the rows that have a related row in each table listed, "
    "'notExists' only those that have none, and 'joins' adds each related row (or only the first, "
    "with 'first'; 'outer' keeps rows without one) with its own 'fields'. A related table is tied "
    "to the query with 'of' (a table before it; OF uses their shared unique-index fields, and is "
    "the default against the first table when 'where' is empty) or with a 'where' that names the "
    "earlier tables' fields qualified, e.g. Order.CustNum = Customer.CustNum. A query reads at "
    "most "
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

// Description of vexo-db-list. The source, update time and counts come from Catalog::List.
constexpr const char* kDbListDescription =
    "Lists an environment's databases with where their schema comes from (VE-XO's cache, filled by "
    "vexo-db-refresh-schema, or a configured .df file), when it was updated, and table and "
    "sequence counts.";

// Description of vexo-db-list-tables. Pagination and matching are done by Catalog::ListTables.
constexpr const char* kListTablesDescription =
    "Lists a database's tables by name, with label, description and field and index counts. "
    "'match' keeps tables whose name or label contains the text. Paginated: use 'nextOffset' as "
    "the next 'offset'. To find tables by a field or a description, use vexo-db-search.";

// Description of vexo-db-get-table. The lookup across databases and the suggestions are done by
// Catalog::GetTable.
constexpr const char* kGetTableDescription =
    "Returns a table's definition: its label, description, dump name, storage area, validation "
    "and triggers; each field with its data type, format, initial value, label, column label, "
    "help, extent, decimals, order, mandatory and case-sensitive flags, validation and triggers; "
    "each index with its fields and its unique, primary, word and inactive flags. 'include' limits "
    "the parts returned (fields, indexes, triggers). A table name without its database is looked "
    "up in all the environment's databases, with close-match suggestions on a miss.";

// Description of vexo-db-search. Ranking and the words, didYouMean and note members come from
// Catalog::Search.
constexpr const char* kDatabaseSearchDescription =
    "Searches the environment's database schemas for tables, fields, indexes and sequences whose "
    "name, label, description or help text contains every word of the query (case and accents "
    "ignored: credit finds Crédit). Ranking: name matches first (exact, then prefix, then "
    "anywhere), then labels, then descriptions and help texts; matches whose words are spread over "
    "several places of an item and its table (matched 'name+table', for example) come last. When "
    "nothing matches, 'words' says how many items each word matches alone, 'didYouMean' proposes "
    "close words from the schemas for a word that matches nothing, and 'note' says what to try "
    "next. Use it to find the table holding some data, or a field by its meaning.";

// Description of vexo-db-find-relations. Candidate selection is done by Catalog::FindRelations.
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

// Description of vexo-db-compare. The three sources correspond to the three branches of
// SchemaSides.
constexpr const char* kCompareDescription =
    "Compares a database's schema in this environment with: another environment ('otherEnv'), "
    "the dump a refresh replaced ('previous': what the last vexo-db-refresh-schema changed), or a "
    ".df file of the project ('file'). Covers the whole database or one 'table'. Lists the tables, "
    "fields, indexes and sequences added (only in the second schema) and removed (only in the "
    "first), and for each changed item its changed properties with their 'from' and 'to' values. "
    "Storage areas and field order are left out unless 'includeStorage' is set.";

// Description of vexo-db-delta-df. The ordering, drops, manual list and warnings come from
// schema::Delta, while 'out' is handled in the tool itself.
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

// Description of vexo-db-refresh-schema. The dump is worker::DumpSchemas and the storing is
// Catalog::Save, once per database.
constexpr const char* kRefreshDescription =
    "Dumps the current definitions of an environment's databases (all those with a connect "
    "setting, or the ones named) through OpenEdge (prodict/dump_df.p), and stores them in VE-XO's "
    "cache for the vexo-db-* tools, keeping the previous dump. Reports each database's table, "
    "field, index and sequence counts and which tables changed since the previous dump; with "
    "'exportDir' it also writes <db>.df files to that project folder. Slow on big databases.";

// The schema catalog of a call's project and environment.
base::Result<schema::Catalog> CatalogOf(const base::Context& ctx, const Tools& tools,
                                        const std::string& project, const std::string& env) {
  // The result is a pair: first carries the project root and second the resolved environment's
  // name and settings. Any error, whether about the project or the environment, is returned
  // unchanged.
  auto e = tools.Environment(ctx, project, env, {"databases"});
  if (!e.ok()) return e.error();
  // The catalog keeps the call's context. Every tool that builds one through this function reads
  // schemas under that request's context.
  return schema::NewCatalog(e->first.Root, e->second.Name, e->second.Settings, ctx);
}

// The absolute path of a file that must lie inside the catalog's project, links followed
// (Catalog::Inside): a link in the project to a file elsewhere is outside it. A file that doesn't
// exist yet is judged by its folders.
base::Result<std::string> ProjectFile(const schema::Catalog& c, const std::string& path) {
  // A path that IsForeignAbs flags is refused at once with the path as given, before any joining
  // or cleaning.
  if (platform::IsForeignAbs(path)) return platform::NotInside(path, path, "the project");
  // A relative path is joined to the catalog's root and an absolute one is only cleaned. For
  // example, "deltas/x.df" with root /p becomes /p/deltas/x.df.
  std::string abs = platform::IsAbs(path) ? platform::Clean(path) : platform::Join(c.Root, path);
  // The error names both the absolute form and the text the client gave.
  if (!c.Inside(abs)) return platform::NotInside(abs, path, "the project");
  return abs;
}

// Whether two paths lead to the same file once their links are followed.
bool SameFile(const std::string& a, const std::string& b) {
  // If either path can't be resolved, for example an output file that doesn't exist yet, the
  // function answers false. A new file is therefore never taken for an input.
  auto ra = platform::RealPath(a);
  auto rb = platform::RealPath(b);
  return ra.ok() && rb.ok() && platform::SamePath(*ra, *rb);
}

// The file a delta may be written to: a .df inside the project that is neither a schema the delta
// was made from nor a database's schemaFile, which the write would replace.
base::Result<std::string> DeltaTarget(const schema::Catalog& c, const std::string& out,
                                      const std::vector<std::string>& inputs) {
  // The checks run in this order: inside the project, RefuseGitWrite, .df extension, not a
  // compared input, not a database's schemaFile. The first failure is returned.
  auto path = ProjectFile(c, out);
  if (!path.ok()) return path.error();
  // The check receives the resolved path, the root and the client's text. Any error it returns
  // stops the write before the extension is even looked at.
  if (base::Error err = platform::RefuseGitWrite(*path, c.Root, out)) return err;
  // The comparison is an exact string match on ".df".
  if (platform::Extension(*path) != ".df") {
    return base::Errorf("%s is not a .df file: give out a name ending in .df", out);
  }
  // The inputs are the two sides' Path values. A side without a path is empty and is skipped
  // rather than resolved.
  for (const auto& input : inputs) {
    if (!input.empty() && SameFile(*path, input)) {
      return base::Errorf("%s is one of the compared schemas: write the delta to another file",
                          out);
    }
  }
  for (const auto& db : c.Databases) {
    // Databases with no schemaFile, or one flagged IsForeignAbs, cannot be the target and are
    // skipped.
    if (db.SchemaFile.empty() || platform::IsForeignAbs(db.SchemaFile)) continue;
    // Resolved by the same rule ProjectFile uses: joined to the root when relative, cleaned when
    // absolute.
    std::string file = platform::IsAbs(db.SchemaFile) ? platform::Clean(db.SchemaFile)
                                                      : platform::Join(c.Root, db.SchemaFile);
    // One the project's files set outside it is neither read nor looked at: not the target.
    if (!db.UserSchemaFile && !platform::MayLook(file, {c.Root})) continue;
    // Compared after links are followed, so a link in the project pointing to a schemaFile is
    // refused too.
    if (SameFile(*path, file)) {
      return base::Errorf("%s is the schemaFile of database %q: write the delta to another file",
                          out, db.Name);
    }
  }
  return path;
}

// Builds one side of a comparison from a schema source and the environment that supplied it. An
// empty environment marks a .df file side.
CompareSide Side(const std::string& environment, const schema::Source& source) {
  CompareSide side;
  // Assigning through a Source reference copies only the inherited Source members and leaves
  // Environment to the next line.
  static_cast<schema::Source&>(side) = source;
  side.Environment = environment;
  return side;
}

// The two schemas of a comparison or a delta, kept alive with their pair.
struct Sides {
  // The catalogs that opened these schemas are local to SchemaSides and destroyed on return. These
  // shared pointers are what keeps the schemas usable while the caller compares or builds the
  // delta.
  std::shared_ptr<const schema::Database> From, To;
  SchemaPair Pair;
};

// Opens the "from" schema in this environment and the "to" schema from the single chosen source.
// The "from" side is the previous dump, this environment's database, or this environment's
// database again. The "to" side is the current dump, the other environment's database of the same
// name, or a .df file of the project.
base::Result<Sides> SchemaSides(const base::Context& ctx, const Tools& tools,
                                const std::string& project, const std::string& env,
                                const std::string& db, const std::string& other_env, bool previous,
                                const std::string& file) {
  // Counts how many sources were chosen. For example, otherEnv "test" together with previous true
  // gives 2, and nothing at all gives 0; both are refused before any catalog is built.
  int given = (other_env.empty() ? 0 : 1) + (previous ? 1 : 0) + (file.empty() ? 0 : 1);
  if (given != 1) return base::Error::New("give exactly one of otherEnv, previous or file");
  auto catalog = CatalogOf(ctx, tools, project, env);
  if (!catalog.ok()) return catalog.error();
  Sides s;
  if (previous) {
    // Catalog::Previous finds the dump a refresh replaced. Its Config.Name is then used to open
    // the current schema, so both sides name the same resolved database even when 'db' was
    // omitted.
    auto before = catalog->Previous(db);
    if (!before.ok()) return before.error();
    auto now = catalog->Open(before->Config.Name);
    if (!now.ok()) return now.error();
    s.From = before->Schema;
    s.To = now->Schema;
    s.Pair.Database = before->Config.Name;
    // Both sides of a 'previous' comparison belong to this environment and differ only in their
    // Source.
    s.Pair.From = Side(catalog->Env, before->Source);
    s.Pair.To = Side(catalog->Env, now->Source);
    return s;
  }
  if (!other_env.empty()) {
    // A second catalog for the other environment in the same project. Its errors, such as an
    // unknown environment, end the call.
    auto other = CatalogOf(ctx, tools, project, other_env);
    if (!other.ok()) return other.error();
    auto mine = catalog->Open(db);
    if (!mine.ok()) return mine.error();
    // The other environment is opened by this side's resolved name, not by 'db'. It must have a
    // database of the same name.
    auto theirs = other->Open(mine->Config.Name);
    if (!theirs.ok()) return theirs.error();
    s.From = mine->Schema;
    s.To = theirs->Schema;
    s.Pair.Database = mine->Config.Name;
    s.Pair.From = Side(catalog->Env, mine->Source);
    s.Pair.To = Side(other->Env, theirs->Source);
    return s;
  }
  // The file must lie inside the project before it is opened. This is checked before this
  // environment's database is opened.
  auto path = ProjectFile(*catalog, file);
  if (!path.ok()) return path.error();
  auto mine = catalog->Open(db);
  if (!mine.ok()) return mine.error();
  auto target = catalog->OpenFile(*path);
  if (!target.ok()) return target.error();
  s.From = mine->Schema;
  s.To = target->Schema;
  s.Pair.Database = mine->Config.Name;
  s.Pair.From = Side(catalog->Env, mine->Source);
  // The file side has no environment, so its "environment" key is omitted from the JSON.
  s.Pair.To = Side("", target->Source);
  return s;
}

// Copies each exists or notExists entry into dbquery::Related, keeping the list order.
std::vector<dbquery::Related> RelatedOf(const std::vector<RelatedInput>& in) {
  std::vector<dbquery::Related> out;
  for (const auto& r : in) out.push_back(dbquery::Related{r.Table, r.Of, r.Where});
  return out;
}

}  // namespace
}  // namespace vexo::mcpserver

namespace vexo::base::json {

// A refresh result writes the members of its saved dump's record beside its own, and only when
// the dump was saved.
template <>
struct Codec<mcpserver::RefreshResult> {
  // Writes "database", then every member of the saved record except its own "database", then
  // "error" when it is set. A failed database therefore shows only its name and error.
  static Value Encode(const mcpserver::RefreshResult& r) {
    Value out = {{"database", r.Database}};
    if (r.Saved) {
      Value saved = json::Encode(*r.Saved);
      for (auto& [k, v] : saved.items()) {
        // The record's own "database" key is skipped so that r.Database, the name reported by the
        // dump, is the single value written.
        if (k != "database") out[k] = v;
      }
    }
    if (!r.Error.empty()) out["error"] = r.Error;
    return out;
  }
  // Reads back only "database" and "error". The saved record's members are not decoded, so Saved
  // stays empty after a decode.
  static Error Decode(const Value& in, mcpserver::RefreshResult& out, std::string_view path) {
    if (const Value* v = FindKey(in, "database")) {
      if (Error err = DecodeInto(*v, out.Database, path)) return err;
    }
    // When "error" is present, its decode result is returned directly, ending the read.
    if (const Value* v = FindKey(in, "error")) return DecodeInto(*v, out.Error, path);
    return {};
  }
  // The schema starts from Saved's schema so that its properties match the members Encode spreads
  // in. It then adds "error".
  static Value Schema(bool input) {
    Value s = SchemaOf<schema::Saved>(input);
    s["properties"]["error"] = {{"type", "string"}};
    // This replaces Saved's required list. Only the database name is always present, since a
    // failed database has no saved members.
    s["required"] = Value::array({"database"});
    return s;
  }
  // A result is never treated as empty, so no database entry is dropped from the results list.
  static bool IsEmpty(const mcpserver::RefreshResult&) { return false; }
};

}  // namespace vexo::base::json

namespace vexo::mcpserver {

namespace {

// Registers vexo-db-query. The handler opens a session, builds a catalog, and copies the input
// into a DataQuery. It runs the query under a timed context and stamps the timing on success.
void AddDbQueryTool(Server& server, Tools& tools) {
  server.AddTool<DbQueryInput, dbquery::Result>(
      {"vexo-db-query",
       "Read database rows",
       kDbQueryDescription,
       {.ReadOnly = true, .Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req, const DbQueryInput& in) -> base::Result<dbquery::Result> {
        // The session handle is dereferenced twice below: (*s)-> reaches its members and **s
        // passes the session itself to dbquery::Run.
        auto s = tools.Session(req.Ctx, in.Project, in.Env, kSessionOnly);
        if (!s.ok()) return s.error();
        (*s)->Workers = tools.options().Queries;
        schema::Catalog catalog =
            schema::NewCatalog((*s)->Root, (*s)->Environment, (*s)->Settings, req.Ctx);
        // WithTiming derives a new context and a timer. Only dbquery::Run receives the derived
        // context; the catalog above was built with req.Ctx.
        auto [ctx, timing] = worker::WithTiming(req.Ctx);
        dbquery::DataQuery query;
        query.Table = in.Table;
        query.Where = in.Where;
        query.Fields = in.Fields;
        query.By = in.By;
        query.Offset = in.Offset;
        query.Limit = in.Limit;
        query.Count = in.Count;
        // Joins keep their order, which matters because a join's 'of' or 'where' may only name
        // tables placed before it.
        for (const auto& j : in.Joins) {
          query.Joins.push_back(dbquery::Join{j.Table, j.Of, j.Where, j.First, j.Outer, j.Fields});
        }
        query.Exists = RelatedOf(in.Exists);
        query.NotExists = RelatedOf(in.NotExists);
        auto r = dbquery::Run(ctx, **s, catalog, query);
        if (!r.ok()) return r.error();
        // Timing is attached only to a successful result. An error from Run is returned without
        // it.
        r->Timing = worker::Done(timing);
        return r;
      });
}

// Registers vexo-list-environments. It loads the project model, builds a head with the default
// choice and problems, and streams one encoded entry per environment name into the answer's JSON
// text.
void AddListEnvironmentsTool(Server& server, Tools& tools) {
  server.AddTool<EnvironmentsInput, Written<EnvironmentsOutput>>(
      {"vexo-list-environments",
       "List environments",
       kListEnvironmentsDescription,
       {.ReadOnly = true, .Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req,
               const EnvironmentsInput& in) -> base::Result<Written<EnvironmentsOutput>> {
        auto m = tools.Model(req.Ctx, in.Project);
        if (!m.ok()) return m.error();
        EnvironmentsOutput head;
        head.DefaultChoice = m->DefaultChoice();
        head.Problems = m->Problems;
        // A restricted project adds the trust object's remedy line to the problems, after the
        // model's own problems.
        if (m->Restricted) head.Problems.push_back(m->Trust.RemedyLine());
        // Written environment by environment, each encoded and let go before the next: every
        // environment of a long chain lists the chain above it, so that the answer can be far
        // larger than the configuration, and holding it as records and then as a tree would take
        // several times its size.
        const std::vector<std::string> names = m->EnvironmentNames();
        Written<EnvironmentsOutput> out;
        // Called by DumpWithList with each index from 0 to names.size() - 1. Once the request is
        // cancelled, it returns null instead of resolving further environments.
        auto item = [&](size_t i) -> Value {
          if (req.Ctx.Done()) return nullptr;
          EnvironmentInfo info;
          info.Name = names[i];
          // The default is recognised by an exact name match with DefaultChoice.Name, so at most
          // the environment of that name is flagged.
          info.IsDefault = info.Name == head.DefaultChoice.Name;
          auto env = m->Resolve(info.Name);
          // A failed resolution becomes that entry's Problem rather than the call's error, so one
          // broken environment does not hide the others.
          if (!env.ok()) {
            info.Problem = env.error().message();
          } else {
            // Shown as written: an expanded ${env:NAME} would reach the client.
            const config::Settings written = env->Written();
            info.Description = written.Description;
            info.Extends = env->Extends.Names();
            // The policy comes from the resolved settings, unlike the description and database
            // names, which come from the written form.
            info.Policy = env->Settings.Policy;
            for (const auto& db : written.Databases.List) info.Databases.push_back(db.Name);
          }
          return base::json::Encode(info);
        };
        // The head is encoded once and the entries are produced lazily. The JSON text is the only
        // full copy of the answer.
        out.Json =
            base::json::DumpWithList(base::json::Encode(head), "environments", names.size(), item);
        // Checked after the dump because item stops early on cancellation. A cancelled call
        // returns the context's error instead of a list cut short with nulls.
        if (req.Ctx.Done()) return req.Ctx.Err();
        return out;
      });
}

void AddDbListTool(Server& server, Tools& tools) {
  server.AddTool<EnvInput, DbListOutput>(
      {"vexo-db-list",
       "List databases",
       kDbListDescription,
       {.ReadOnly = true, .Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req, const EnvInput& in) -> base::Result<DbListOutput> {
        // Builds the catalog and returns its list of databases, reporting it together with the
        // catalog's environment name.
        auto c = CatalogOf(req.Ctx, tools, in.Project, in.Env);
        if (!c.ok()) return c.error();
        return DbListOutput{c->Env, c->List()};
      });
}

void AddDbListTablesTool(Server& server, Tools& tools) {
  server.AddTool<ListTablesInput, schema::TableList>(
      {"vexo-db-list-tables",
       "List tables",
       kListTablesDescription,
       {.ReadOnly = true, .Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req, const ListTablesInput& in) -> base::Result<schema::TableList> {
        auto c = CatalogOf(req.Ctx, tools, in.Project, in.Env);
        if (!c.ok()) return c.error();
        // Offset is raised to at least 0 here; for example, -3 is read as 0. Match and Limit are
        // passed unchanged.
        return c->ListTables(in.DB, in.Match, std::max<int64_t>(in.Offset, 0), in.Limit);
      });
}

void AddDbGetTableTool(Server& server, Tools& tools) {
  server.AddTool<GetTableInput, schema::TableResult>(
      {"vexo-db-get-table",
       "Get a table",
       kGetTableDescription,
       {.ReadOnly = true, .Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req, const GetTableInput& in) -> base::Result<schema::TableResult> {
        auto c = CatalogOf(req.Ctx, tools, in.Project, in.Env);
        if (!c.ok()) return c.error();
        // Include is passed unchanged. An empty list is how the client asks for every part.
        return c->GetTable(in.DB, in.Table, in.Include);
      });
}

void AddDbSearchTool(Server& server, Tools& tools) {
  server.AddTool<SearchInput, schema::SearchResult>(
      {"vexo-db-search",
       "Search the schema",
       kDatabaseSearchDescription,
       {.ReadOnly = true, .Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req, const SearchInput& in) -> base::Result<schema::SearchResult> {
        auto c = CatalogOf(req.Ctx, tools, in.Project, in.Env);
        if (!c.ok()) return c.error();
        // Query, DB, Kinds and Limit are passed unchanged. An empty Kinds or a zero Limit is
        // handed on as is.
        return c->Search(in.Query, in.DB, in.Kinds, in.Limit);
      });
}

void AddDbFindRelationsTool(Server& server, Tools& tools) {
  server.AddTool<FindRelationsInput, schema::RelationsResult>(
      {"vexo-db-find-relations",
       "Find related tables",
       kFindRelationsDescription,
       {.ReadOnly = true, .Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req,
               const FindRelationsInput& in) -> base::Result<schema::RelationsResult> {
        auto c = CatalogOf(req.Ctx, tools, in.Project, in.Env);
        if (!c.ok()) return c.error();
        // The argument order differs from the input's: DB comes first, then Table, Field and
        // Limit.
        return c->FindRelations(in.DB, in.Table, in.Field, in.Limit);
      });
}

void AddDbCompareTool(Server& server, Tools& tools) {
  server.AddTool<CompareInput, CompareOutput>(
      {"vexo-db-compare",
       "Compare schemas",
       kCompareDescription,
       {.ReadOnly = true, .Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req, const CompareInput& in) -> base::Result<CompareOutput> {
        // Errors from SchemaSides, including the one-of rule, end the call before any comparison.
        auto sides = SchemaSides(req.Ctx, tools, in.Project, in.Env, in.DB, in.OtherEnv,
                                 in.Previous, in.File);
        if (!sides.ok()) return sides.error();
        // An empty Table compares the whole database, and MaxTables is 0 when omitted. Compare's
        // own error is returned as the call's error.
        auto diff =
            schema::Compare(*sides->From, *sides->To, in.Table, in.IncludeStorage, in.MaxTables);
        if (!diff.ok()) return diff.error();
        CompareOutput out;
        // Both bases are moved in through base references. The pair's strings and the diff are not
        // needed again in this handler.
        static_cast<SchemaPair&>(out) = std::move(sides->Pair);
        static_cast<schema::SchemaDiff&>(out) = std::move(*diff);
        return out;
      });
}

void AddDbDeltaDfTool(Server& server, Tools& tools) {
  server.AddTool<DeltaInput, DeltaOutput>(
      {"vexo-db-delta-df",
       "Write a delta .df",
       kDeltaDescription,
       {.Destructive = false, .Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req, const DeltaInput& in) -> base::Result<DeltaOutput> {
        auto sides = SchemaSides(req.Ctx, tools, in.Project, in.Env, in.DB, in.OtherEnv,
                                 in.Previous, in.File);
        if (!sides.ok()) return sides.error();
        // The two source paths are copied before Pair is moved into out on the next statement.
        // They are needed later by DeltaTarget, and the moved-from Pair would no longer be relied
        // on to hold them.
        std::vector<std::string> inputs = {sides->Pair.From.Path, sides->Pair.To.Path};
        DeltaOutput out;
        static_cast<SchemaPair&>(out) = std::move(sides->Pair);
        // The delta is computed before any check on 'out', so the .df text is returned even if the
        // target is later refused.
        static_cast<schema::DeltaDF&>(out) =
            schema::Delta(*sides->From, *sides->To, in.AllowDrops, in.InactiveIndexes);
        // No write happens without 'out' or with an empty delta. Written stays empty and the
        // result still carries the pair and delta fields.
        if (in.Out.empty() || out.DF.empty()) return out;
        // A catalog is opened again here because SchemaSides keeps none. DeltaTarget needs its
        // root and database list.
        auto c = CatalogOf(req.Ctx, tools, in.Project, in.Env);
        if (!c.ok()) return c.error();
        auto path = DeltaTarget(*c, in.Out, inputs);
        if (!path.ok()) return path.error();
        // The folder is the part of the absolute path before its last '/'. For example,
        // /p/deltas/x.df gives /p/deltas.
        std::string folder = path->substr(0, path->rfind('/'));
        std::string made;
        // MakeDirs records in 'made' the folders it created, so a failed write can remove exactly
        // those.
        if (base::Error err = platform::MakeDirs(folder, 0755, &made)) return err;
        // The file is replaced atomically with mode 0644.
        if (base::Error err = base::WriteFileAtomic(*path, out.DF, 0644)) {
          platform::RemoveMadeDirs(folder, made);  // a failed call leaves no folder of its own
          return err;
        }
        // The path is reported relative to the project, not in its absolute form.
        out.Written = c->Rel(*path);
        return out;
      });
}

void AddDbRefreshSchemaTool(Server& server, Tools& tools) {
  server.AddTool<RefreshInput, RefreshOutput>(
      {"vexo-db-refresh-schema",
       "Refresh the schema",
       kRefreshDescription,
       {.Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req, const RefreshInput& in) -> base::Result<RefreshOutput> {
        // The same session kind as the query tool. The dump runs through this session, and its
        // root and environment seed the catalog built after the dump.
        auto s = tools.Session(req.Ctx, in.Project, in.Env, kSessionOnly);
        if (!s.ok()) return s.error();
        // The export folder is checked before the slow dump starts, so a folder outside the
        // project or refused by RefuseGitWrite fails the call at once.
        if (!in.ExportDir.empty()) {
          auto inside = (*s)->ProjectPath(in.ExportDir);
          if (!inside.ok()) return inside.error();
          if (base::Error err = platform::RefuseGitWrite(*inside, (*s)->Root, in.ExportDir)) {
            return err;
          }
        }
        auto [ctx, timing] = worker::WithTiming(req.Ctx);
        // An error from DumpSchemas as a whole ends the call. Errors of single databases come back
        // in each dump's Error.
        auto dumps = worker::DumpSchemas(ctx, **s, in.Databases);
        if (!dumps.ok()) return dumps.error();
        // The catalog is built after the dump and saves each successful dump into the cache, plus
        // <db>.df into ExportDir when one was given.
        schema::Catalog catalog =
            schema::NewCatalog((*s)->Root, (*s)->Environment, (*s)->Settings, req.Ctx);
        RefreshOutput out;
        out.Environment = (*s)->Environment;
        for (const worker::SchemaDump& d : dumps->Dumps) {
          RefreshResult r;
          r.Database = d.Database;
          // A database whose dump failed is not saved. Its dump error is reported and the loop
          // goes on with the next.
          if (!d.Error.empty()) {
            r.Error = d.Error;
          } else if (auto saved = catalog.Save(d.Database, d.DF, in.ExportDir); saved.ok()) {
            r.Saved = std::move(*saved);
          } else {
            r.Error = saved.error().message();
          }
          // Any one failure, whether from the dump or from the save, turns the whole answer's
          // Success to false.
          if (!r.Error.empty()) out.Success = false;
          out.Results.push_back(std::move(r));
        }
        // The timing covers the dump and every save, because it is read after the loop.
        out.Timing = worker::Done(timing);
        return out;
      });
}

}  // namespace

// Registers every database tool on the server in this order. Each handler captures tools by
// reference, so tools must outlive the server's use of them.
void AddDatabaseTools(Server& server, Tools& tools) {
  AddDbQueryTool(server, tools);
  AddListEnvironmentsTool(server, tools);
  AddDbListTool(server, tools);
  AddDbListTablesTool(server, tools);
  AddDbGetTableTool(server, tools);
  AddDbSearchTool(server, tools);
  AddDbFindRelationsTool(server, tools);
  AddDbCompareTool(server, tools);
  AddDbDeltaDfTool(server, tools);
  AddDbRefreshSchemaTool(server, tools);
}

}  // namespace vexo::mcpserver
