// The schema dump through the worker: each database's .df text as OpenEdge's Data Dictionary
// writes it, for the schema cache.
//
// The request is {"op": "dump-schema", "databases": [names]} (the pool adds "saveInto"); the
// answer holds `databases` (connection states) and `dumps`, one {name, df, hiddenDf, error} per
// requested name, in order, where hiddenDf is a second dump of the hidden tables.
#pragma once

#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/worker/database_status.h"
#include "internal/worker/session.h"

namespace vexo::worker {

/// The dump of one database: its .df text with the hidden tables merged in, or why there is none.
struct SchemaDump {
  std::string Database;
  std::string DF;
  std::string Error;
};

/// What DumpSchemas gives: one dump per database asked for, in the worker's order, and the
/// connection states of the answer.
struct SchemaDumps {
  std::vector<SchemaDump> Dumps;
  std::vector<DatabaseStatus> Databases;
};

/// Dumps the schemas of the named databases (empty: every database with a connect setting; names
/// without regard to case, sent as configured) through the session's pool, or a private pool
/// closed before returning. The time limit is the session's, but at least 600 seconds. Errors
/// before anything is sent: "environment %q has no database %q with a connect setting
/// (connectable: %s)", "environment %q has no database with a connect setting to dump"; then the
/// pool's errors and "the worker didn't return one dump per database". A failed dump of one
/// database is no error of the call: it stands in that dump's Error.
base::Result<SchemaDumps> DumpSchemas(const base::Context& ctx, const Session& s,
                                      const std::vector<std::string>& names);

}  // namespace vexo::worker
