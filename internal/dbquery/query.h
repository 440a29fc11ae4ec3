// The data query: rows, or their count, read from a database of a project environment, read-only
// and only when the environment's policy allows it. The rows go to the agent and from there to
// its AI provider; hence the policy switch, the excluded tables and the masking of fields.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/dbquery/builder.h"
#include "internal/schema/catalog.h"
#include "internal/worker/query.h"
#include "internal/worker/session.h"
#include "internal/worker/timing.h"

namespace re2 {
class RE2;
}

namespace vexo::dbquery {

/// The data query a caller asks for.
struct DataQuery {
  std::string Table;  ///< "db.Table", or "Table" when one database has it
  std::string Where;  ///< an ABL WHERE without the word WHERE; may be empty
  std::vector<std::string> Fields;
  std::vector<std::string> By;  ///< each a field, optionally followed by DESCENDING
  int64_t Offset = 0;           ///< negative counts as 0
  int64_t Limit = 0;            ///< 0 or less: 20; at most 200
  bool Count = false;
  std::vector<Join> Joins;
  std::vector<Related> Exists;
  std::vector<Related> NotExists;  ///< at most 3
};

/// The index of one table of a query of several tables.
struct TableIndex {
  std::string Table;
  std::string Index;
  bool WholeIndex = false;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("table", &TableIndex::Table),
                      json::Field("index", &TableIndex::Index),
                      json::Field("wholeIndex", &TableIndex::WholeIndex).OmitEmpty()};
  }
};

/// The answer of a data query.
struct Result {
  std::optional<worker::Timing> Timing;
  std::string Environment;
  std::string Host;
  std::string Table;  ///< "db.Table"
  std::string Query;  ///< the query text as sent
  std::string Index;
  bool WholeIndex = false;
  std::vector<std::string> TableIndexes;  ///< only with WholeIndex: "name (field, field)"
  std::vector<TableIndex> Indexes;        ///< only for two tables or more
  std::vector<NotExistsFilter> NotExists;
  std::vector<std::string> Fields;  ///< bare for one table, else qualified
  std::vector<base::json::Value> Rows;
  int64_t Returned = 0;
  bool HasMore = false;
  int64_t NextOffset = 0;
  std::optional<int64_t> Count;
  bool CountCapped = false;
  std::vector<std::string> Masked;
  std::vector<std::string> Truncated;
  bool TimedOut = false;
  std::string Note;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("timing", &Result::Timing).OmitEmpty(),
                      json::Field("environment", &Result::Environment),
                      json::Field("host", &Result::Host).OmitEmpty(),
                      json::Field("table", &Result::Table),
                      json::Field("query", &Result::Query),
                      json::Field("index", &Result::Index),
                      json::Field("wholeIndex", &Result::WholeIndex).OmitEmpty(),
                      json::Field("tableIndexes", &Result::TableIndexes).OmitEmpty(),
                      json::Field("indexes", &Result::Indexes).OmitEmpty(),
                      json::Field("notExists", &Result::NotExists).OmitEmpty(),
                      json::Field("fields", &Result::Fields).OmitEmpty(),
                      json::Field("rows", &Result::Rows).OmitEmpty(),
                      json::Field("returned", &Result::Returned),
                      json::Field("hasMore", &Result::HasMore).OmitEmpty(),
                      json::Field("nextOffset", &Result::NextOffset).OmitEmpty(),
                      json::Field("count", &Result::Count).OmitEmpty(),
                      json::Field("countCapped", &Result::CountCapped).OmitEmpty(),
                      json::Field("masked", &Result::Masked).OmitEmpty(),
                      json::Field("truncated", &Result::Truncated).OmitEmpty(),
                      json::Field("timedOut", &Result::TimedOut).OmitEmpty(),
                      json::Field("note", &Result::Note)};
  }
};

/// The pattern that masks fields whatever the configuration says.
inline constexpr const char* kBuiltinMask = "(password|passwd|pwd|secret|token|ssn|iban|card)";

/// Runs a data query: checks it against the policy, the schema, the excluded tables and the
/// WHERE checker, builds one FOR EACH ... NO-LOCK statement with its joins and filters, runs it
/// through Query of the session (on the session's pool, or a private one), appends a line to the
/// data-query log, and shapes the answer. Nothing is read before every check has passed. A masked
/// field named in a WHERE (of the query, a join or a filter), a sort, or compared by an OF
/// relation is refused: "field %s is masked: it can't be used to filter or sort".
base::Result<Result> Run(const base::Context& ctx, const worker::Session& session,
                         const schema::Catalog& catalog, const DataQuery& query);

/// The fields of a column group: all of the table's in schema order, or the requested ones in
/// order, each once. The part after a last "." names the field of `table`, whatever table a
/// qualifier before it names. Error: "%s has no field %q".
base::Result<std::vector<std::string>> ResolveFields(const std::vector<std::string>& requested,
                                                     const schema::Table& table);

/// The fields masked by the built-in pattern or a configured one, matched anywhere in
/// "db.table.field" without regard to case. Error: "query.maskFields: %w".
base::Result<std::vector<std::string>> MaskedFields(const std::string& db_table,
                                                    const std::vector<std::string>& fields,
                                                    const std::vector<std::string>& patterns);

/// The patterns compiled, matching without regard to case; the first that does not compile fails.
base::Result<std::vector<std::shared_ptr<const re2::RE2>>> Regexes(
    const std::vector<std::string>& patterns);

/// A sort phrase as "Table.Field" with " DESCENDING" when asked. Errors: "sort by %q: expected a
/// field, optionally followed by DESCENDING", "sort by %q: %s isn't a table of the query",
/// "sort by %q: %s has no such field", and the error of `check` (when given) for the field.
base::Result<std::string> SortBy(std::string_view phrase,
                                 const std::vector<const schema::Table*>& tables,
                                 const FieldCheck& check = {});

/// An index text of the worker without a leading "WHOLE-INDEX,", and whether it had one.
std::pair<std::string, bool> SplitIndex(std::string_view text);

}  // namespace vexo::dbquery
