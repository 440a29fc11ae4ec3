// Shared helpers of the schema tests: fixtures, JSON forms, and a small interpreter of the
// statements the delta writer produces, to check that a delta really turns one schema into the
// other.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/config/settings.h"
#include "internal/platform/testkit.h"
#include "internal/schema/catalog.h"
#include "internal/schema/delta.h"
#include "internal/schema/model.h"

namespace vexo::schema::testkit {

/// The bytes of internal/schema/testdata/<name>.
std::string ReadTestData(const std::string& name);

/// Parse that fails the current test on error (and returns an empty database).
Database MustParse(std::string_view text);

/// The compact JSON text of a record.
template <class T>
std::string Json(const T& v) {
  return base::json::Encode(v).dump();
}

/// A schema as the interpreter changes it: tables and sequences.
struct Schema {
  std::vector<Table> Tables;
  std::vector<Sequence> Sequences;
};

/// Applies the statements of a delta .df to a copy of `first`. Knows exactly the statement forms
/// the delta writer produces, and refuses what OpenEdge would refuse: adding an item that exists,
/// changing or dropping one that doesn't, an index over a missing field, dropping a field that an
/// index uses. Errors name the statement's line.
base::Result<Schema> ApplyDelta(const Database& first, std::string_view df);

/// What keeps `got` from being `want`, one line per difference; empty when they are alike. Names
/// match without regard to case and are not compared, nor are storage areas and field positions
/// (which a delta never changes) or the order of items. Items that a manual entry or a
/// not-dropped entry of `delta` names are left out; `inactive_added` leaves the inactive flag of
/// indexes out.
std::vector<std::string> Differences(const Schema& got, const Database& want, const DeltaDF& delta,
                                     bool inactive_added);

/// Text for a .df holding every property the model keeps (a test-only writer of whole schemas).
std::string RenderDf(const std::vector<Table>& tables, const std::vector<Sequence>& sequences);

/// A table for RenderDf with fields written "Name:type" (type "character" when left out).
Table MakeTable(const std::string& name, const std::vector<std::string>& fields,
                std::vector<Index> indexes = {});

/// An index over fields, unique when asked.
Index MakeIndex(const std::string& name, const std::vector<std::string>& fields,
                bool unique = false);

/// A sequence with its numbers as texts.
Sequence MakeSequence(const std::string& name, const std::string& increment = "1");

/// A trigger of an event running a procedure.
Trigger MakeTrigger(const std::string& event, const std::string& procedure);

/// A project folder in a scratch folder and the catalogs of its environments.
struct CatalogProject {
  platform::testkit::ScratchDir Dir;

  const std::string& root() const { return Dir.path(); }
  /// Writes a file under the root and gives its path.
  std::string Write(const std::string& rel, const std::string& text) const {
    return Dir.Write(rel, text);
  }
  /// The catalog of environment `env` with these databases.
  Catalog Make(std::vector<config::Database> dbs, const std::string& env = "dev") const {
    Catalog c;
    c.Root = root();
    c.Env = env;
    c.Databases = std::move(dbs);
    return c;
  }
};

/// A configured database.
inline config::Database Db(const std::string& name, const std::string& schema_file = "",
                           const std::string& connect = "", std::vector<std::string> aliases = {}) {
  config::Database d;
  d.Name = name;
  d.SchemaFile = schema_file;
  d.Connect = connect;
  d.Aliases = std::move(aliases);
  return d;
}

}  // namespace vexo::schema::testkit
