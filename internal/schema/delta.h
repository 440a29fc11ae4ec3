// The incremental .df that turns one database schema into another.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "internal/base/json.h"
#include "internal/schema/model.h"

namespace vexo::schema {

/// The result of Delta.
struct DeltaDF {
  /// No statement was written and Manual and NotDropped are empty.
  bool Identical = false;
  /// The complete .df text with its trailer (declared UTF-8); empty when no statement was written.
  std::string DF;
  /// The number of statements in DF.
  int64_t Statements = 0;
  /// Changes a .df can't make in place, one sentence each, for a person to carry out.
  std::vector<std::string> Manual;
  /// What the second side lacks and was not dropped because drops were not allowed:
  /// "table T", "index T.I", "field T.F", "sequence S".
  std::vector<std::string> NotDropped;
  /// Risks of the written statements, one sentence each.
  std::vector<std::string> Warnings;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("identical", &DeltaDF::Identical),
                      json::Field("df", &DeltaDF::DF),
                      json::Field("statements", &DeltaDF::Statements),
                      json::Field("manual", &DeltaDF::Manual).OmitEmpty(),
                      json::Field("notDropped", &DeltaDF::NotDropped).OmitEmpty(),
                      json::Field("warnings", &DeltaDF::Warnings).OmitEmpty()};
  }
};

/// Writes the .df that OpenEdge's Data Dictionary loads into a database with the `first` schema so
/// that it gets the `second`: drops of removed tables (only with `allow_drops`), new tables whole,
/// changes of tables both sides have (properties, triggers, fields, indexes, with indexes whose key
/// changed rebuilt under their name), then sequences. New indexes of existing tables are added
/// inactive when `inactive_indexes` is set. What would lose data or can't change in place is listed
/// in Manual instead. Cannot fail; neither database is changed. Thread-safe.
DeltaDF Delta(const Database& first, const Database& second, bool allow_drops,
              bool inactive_indexes);

}  // namespace vexo::schema
