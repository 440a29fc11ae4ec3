// The data-query log: `logs/query.log` in the project's work folder, one compact JSON object a
// line, members in the byte order of their keys: `time` (local RFC 3339, to the second),
// `environment`, `table`, `query`, and one of `error`, `count` or `rows` (the number of rows).
// "<", ">", "&", U+2028 and U+2029 are written as \u escapes. The file is created owner-only and
// only ever appended to; rows are never written, and connection passwords are masked.
#pragma once

#include <chrono>
#include <string>

#include "internal/base/error.h"
#include "internal/worker/query.h"

namespace vexo::dbquery {

/// The log line of one query (with its line end): the failure's message when `err` is set, else
/// the count in count mode, else the number of rows.
std::string LogLine(std::chrono::system_clock::time_point now, const std::string& environment,
                    const std::string& table, const std::string& query, bool count,
                    const worker::QueryResponse* response, const base::Error& err);

/// Appends a line to the log of the project `root`. Failures are ignored: the log never stops a
/// query.
void LogQuery(const std::string& root, const std::string& line);

}  // namespace vexo::dbquery
