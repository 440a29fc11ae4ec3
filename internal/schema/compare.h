// The comparison of two database schemas: what only one side has, and the changed properties of
// the tables, fields, indexes and sequences both have.
//
// The first side is the current schema, the second the schema to reach: "added" means only on
// the second side, "removed" only on the first, and a changed item is named as the second side
// spells it. Properties are compared in their JSON form (the form GetTable returns).
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/schema/model.h"

namespace vexo::schema {

/// One changed property: its JSON key and its value on either side (null where one side does
/// not have it).
struct Change {
  std::string Property;
  base::json::Value From;
  base::json::Value To;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("property", &Change::Property),
                      json::Field("from", &Change::From), json::Field("to", &Change::To)};
  }
};

/// One changed field, index or sequence.
struct ItemChange {
  std::string Name;
  std::vector<Change> Changes;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("name", &ItemChange::Name),
                      json::Field("changes", &ItemChange::Changes)};
  }
};

/// One changed table.
struct TableDiff {
  std::string Table;
  std::vector<Change> Changes;
  std::vector<std::string> FieldsAdded;
  std::vector<std::string> FieldsRemoved;
  std::vector<ItemChange> FieldsChanged;
  std::vector<std::string> IndexesAdded;
  std::vector<std::string> IndexesRemoved;
  std::vector<ItemChange> IndexesChanged;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("table", &TableDiff::Table),
                      json::Field("changes", &TableDiff::Changes).OmitEmpty(),
                      json::Field("fieldsAdded", &TableDiff::FieldsAdded).OmitEmpty(),
                      json::Field("fieldsRemoved", &TableDiff::FieldsRemoved).OmitEmpty(),
                      json::Field("fieldsChanged", &TableDiff::FieldsChanged).OmitEmpty(),
                      json::Field("indexesAdded", &TableDiff::IndexesAdded).OmitEmpty(),
                      json::Field("indexesRemoved", &TableDiff::IndexesRemoved).OmitEmpty(),
                      json::Field("indexesChanged", &TableDiff::IndexesChanged).OmitEmpty()};
  }
};

/// The result of one comparison; every list is left out when empty.
struct SchemaDiff {
  bool Identical = false;
  std::vector<std::string> TablesAdded;
  std::vector<std::string> TablesRemoved;
  std::vector<TableDiff> TablesChanged;  ///< at most the table limit
  std::vector<std::string> MoreChanged;  ///< further changed tables, only named
  std::vector<std::string> SequencesAdded;
  std::vector<std::string> SequencesRemoved;
  std::vector<ItemChange> SequencesChanged;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("identical", &SchemaDiff::Identical),
                      json::Field("tablesAdded", &SchemaDiff::TablesAdded).OmitEmpty(),
                      json::Field("tablesRemoved", &SchemaDiff::TablesRemoved).OmitEmpty(),
                      json::Field("tablesChanged", &SchemaDiff::TablesChanged).OmitEmpty(),
                      json::Field("moreChanged", &SchemaDiff::MoreChanged).OmitEmpty(),
                      json::Field("sequencesAdded", &SchemaDiff::SequencesAdded).OmitEmpty(),
                      json::Field("sequencesRemoved", &SchemaDiff::SequencesRemoved).OmitEmpty(),
                      json::Field("sequencesChanged", &SchemaDiff::SequencesChanged).OmitEmpty()};
  }
};

/// Compares the first schema with the second: the whole database, or only `table` (then
/// sequences are not compared and no limit applies). Storage areas and field order take part only
/// with `include_storage`. At most `max_tables` changed tables are detailed (50 when below 1);
/// the others are only named. Error: "no table %q on either side". Neither schema is changed.
base::Result<SchemaDiff> Compare(const Database& first, const Database& second,
                                 std::string_view table, bool include_storage, int64_t max_tables);

}  // namespace vexo::schema
