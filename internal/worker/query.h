// The data query through the worker: one read-only FOR EACH query, built and checked by the
// caller, run with a time limit of its own on the session's pool.
//
// The request is {"op": "query", "database", "tables", "prepare", "fields", "checks", "masked",
// "offset", "limit", "count", "maxCount", "maxChars", "timeout"} (the pool adds "saveInto"); the
// answer's members are those of QueryResponse.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/worker/database_status.h"
#include "internal/worker/session.h"

namespace vexo::worker {

/// A companion query run for every row of the main query; the row is kept only when it finds no
/// record. "&1" to "&9" in Prepare stand for the row's values of the Refs ("table.field").
struct QueryCheck {
  std::string Table;
  std::string Prepare;
  std::vector<std::string> Refs;
};

/// What the data query hands to the worker.
struct QueryRequest {
  std::string Database;
  std::vector<std::string> Tables;  ///< first table, joins, exists filters
  std::string Prepare;              ///< the FOR EACH ... NO-LOCK text
  std::vector<std::string> Fields;  ///< returned columns, "table.field"
  std::vector<std::string> Masked;  ///< columns whose values come back as "***"
  std::vector<QueryCheck> Checks;
  int64_t Offset = 0;
  int64_t Limit = 20;
  bool Count = false;
  int64_t MaxCount = 1000000;
  int64_t MaxChars = 2000;
  std::chrono::nanoseconds Timeout = std::chrono::seconds(10);
};

/// The worker's answer.
struct QueryResponse {
  std::vector<std::string> Indexes;       ///< per query table: "WHOLE-INDEX,<index>" or "<index>"
  std::vector<std::string> CheckIndexes;  ///< per companion query
  bool TriggersDisabled = false;
  std::vector<base::json::Value> Rows;  ///< one array per row, values in the order of Fields
  int64_t Count = 0;
  bool Capped = false;
  bool HasMore = false;
  bool Stopped = false;  ///< the worker's time limit stopped the read
  std::vector<std::string> Truncated;
  std::string Error;
  std::vector<DatabaseStatus> Databases;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("indexes", &QueryResponse::Indexes),
                      Field("checkIndexes", &QueryResponse::CheckIndexes),
                      Field("triggersDisabled", &QueryResponse::TriggersDisabled),
                      Field("rows", &QueryResponse::Rows),
                      Field("count", &QueryResponse::Count),
                      Field("capped", &QueryResponse::Capped),
                      Field("hasMore", &QueryResponse::HasMore),
                      Field("stopped", &QueryResponse::Stopped),
                      Field("truncated", &QueryResponse::Truncated),
                      Field("error", &QueryResponse::Error),
                      Field("databases", &QueryResponse::Databases)};
  }
};

/// The request as the worker receives it (without "saveInto").
base::json::Value QueryFrame(const QueryRequest& r);

/// Runs a data query on the session's pool (or a private pool, closed before returning) with a
/// limit of the request's timeout in whole seconds (at least 1) plus 5 seconds. Errors: "the
/// query ran past its timeout and its OpenEdge session was ended: narrow the WHERE, preferably
/// on an index's leading fields" (wraps ErrTimeLimit()); the pool's other errors; "database %s
/// isn't connected: %s. %s %s" when the answer fails and names the database not connected; else
/// the answer's error text.
base::Result<QueryResponse> Query(const base::Context& ctx, const Session& s,
                                  const QueryRequest& r);

}  // namespace vexo::worker
