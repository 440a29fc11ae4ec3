// The query builder: the joined and related tables of one data query turned into ABL text. A join
// or an exists filter becomes one more record phrase of the query's FOR EACH statement; a
// not-exists filter becomes a companion query that the worker runs for every row, with "&1" to
// "&9" standing for values of the row.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/dbquery/where.h"
#include "internal/schema/catalog.h"
#include "internal/schema/model.h"
#include "internal/worker/query.h"

namespace vexo::dbquery {

/// A table related to the query by an exists or not-exists filter.
struct Related {
  std::string Table;  ///< "Table" or "db.Table"
  std::string Of;     ///< a query table it relates to with OF; may be empty
  std::string Where;  ///< a WHERE on its fields and, qualified, the earlier tables'; may be empty
};

/// A joined table.
struct Join {
  std::string Table;
  std::string Of;
  std::string Where;
  bool First = false;               ///< only the first related row
  bool Outer = false;               ///< keep rows without a related row
  std::vector<std::string> Fields;  ///< its fields to return; empty: all
};

/// One not-exists filter as a data-query result shows it.
struct NotExistsFilter {
  std::string Filter;  ///< the NOT CAN-FIND expression
  std::string Index;
  bool WholeIndex = false;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("filter", &NotExistsFilter::Filter),
                      json::Field("index", &NotExistsFilter::Index).OmitEmpty(),
                      json::Field("wholeIndex", &NotExistsFilter::WholeIndex).OmitEmpty()};
  }
};

/// The check of a table's full name ("db.Table") against the environment's excluded tables: an
/// error when it is excluded.
using ExcludedCheck = std::function<base::Error(const std::string& full_name)>;

/// The most tables of one query: the first, joins and exists filters together.
inline constexpr size_t kMaxTables = 4;
/// The most references of a not-exists filter to the main query's fields.
inline constexpr size_t kMaxReferences = 9;

/// Builds the joins and filters of one data query. Used by one task for one query.
class Builder {
 public:
  /// `catalog` must outlive the builder; `first` is the query's first table. Every field that a
  /// join's or a filter's WHERE names passes `fields` (when given).
  Builder(std::string database, std::vector<std::string> aliases, const schema::Catalog& catalog,
          ExcludedCheck excluded, schema::Table first, FieldCheck fields = {});

  /// Adds a joined table (or an exists filter, with `first` set); returns the table and the
  /// record phrase to append. A failure leaves the query's tables as they were.
  base::Result<std::pair<schema::Table, std::string>> AddJoin(std::string_view table,
                                                              std::string_view of,
                                                              std::string_view where, bool first,
                                                              bool outer);

  /// The companion query of a not-exists filter; adds nothing to the query's tables.
  base::Result<worker::QueryCheck> Check(std::string_view table, std::string_view of,
                                         std::string_view where);

  /// The query's tables in order: the first, then each join and exists filter.
  std::vector<const schema::Table*> Tables() const;
  /// Their names joined with ", ".
  std::string Names() const;

 private:
  struct Parent {
    const schema::Table* Table = nullptr;
    std::vector<std::string> Fields;
  };
  base::Result<schema::Table> Resolve(std::string_view name) const;
  const schema::Table* InQuery(std::string_view name) const;
  base::Result<std::optional<Parent>> FindParent(const schema::Table& added, std::string_view of,
                                                 std::string_view where) const;
  base::Result<std::string> CheckedWhere(std::string_view where, const schema::Table& table,
                                         const Qualifier& qualifier) const;

  std::string database_;
  std::vector<std::string> aliases_;
  const schema::Catalog& catalog_;
  ExcludedCheck excluded_;
  FieldCheck fields_;
  std::deque<schema::Table> tables_;  // a deque keeps references stable as tables are added
};

/// The fields that relate two tables with OF: a unique index of the parent whose fields all exist
/// in the added table with the same types, else the reverse; empty when neither has one.
std::vector<std::string> OfFields(const schema::Table& added, const schema::Table& parent);

/// The NOT CAN-FIND text of a companion query, its placeholders replaced by their references.
std::string Display(const worker::QueryCheck& check);

}  // namespace vexo::dbquery
