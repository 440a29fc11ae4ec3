// The trace of a run: the OpenEdge client log of queries (QRYINFO), calls (4GLTRACE) and error
// lines, read back into the queries a program ran, its call tree and its errors.
//
// Each log line is "[time stamp] process thread level component TYPE message"; the reader keeps
// the lines whose TYPE is QRYINFO, 4GLTRACE or "--". A query appears as a plan ("Query Plan:
// <location>", then "QueryId:", "Type:", "Table:", "Indexes:", ...) and, after it ran, as
// statistics ("Query Statistics:", "QueryId:", "DB Reads:" with per-table and per-index counts,
// "<table> Table:" with "4GL Records:", "Records from server:", "Failed:"). A call is
// "<call text> [<calling routine> - <calling file> @ <line>]", its end "Return from <routine>
// [<file>]"; an error line is "(Procedure: '<file>' Line:<n>) <message>".
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/worker/session.h"

namespace vexo::worker {

/// One table of a traced query.
struct TracedTable {
  std::string table;
  std::vector<std::string> indexes;
  bool wholeIndex = false;
  int64_t recordsRead = 0;
  int64_t indexReads = 0;
  int64_t recordsGot = 0;
  int64_t fromServer = 0;
  int64_t failedOnFetch = 0;
  static auto JsonFields() {
    using base::json::Field;
    using T = TracedTable;
    return std::tuple{Field("table", &T::table),
                      Field("indexes", &T::indexes),
                      Field("wholeIndex", &T::wholeIndex).OmitEmpty(),
                      Field("recordsRead", &T::recordsRead),
                      Field("indexReads", &T::indexReads),
                      Field("recordsGot", &T::recordsGot),
                      Field("fromServer", &T::fromServer),
                      Field("failedOnFetch", &T::failedOnFetch)};
  }
};

/// One query statement seen in the log (one per file, line and block, however often it ran).
struct TracedQuery {
  std::string file;
  int64_t line = 0;
  std::string block;
  std::string type;
  std::string name;
  std::string prepareString;
  int64_t executions = 0;
  bool clientSort = false;
  std::vector<TracedTable> tables;
  std::vector<std::string> warnings;
  static auto JsonFields() {
    using base::json::Field;
    using Q = TracedQuery;
    return std::tuple{Field("file", &Q::file),
                      Field("line", &Q::line),
                      Field("block", &Q::block).OmitEmpty(),
                      Field("type", &Q::type),
                      Field("name", &Q::name).OmitEmpty(),
                      Field("prepareString", &Q::prepareString).OmitEmpty(),
                      Field("executions", &Q::executions),
                      Field("clientSort", &Q::clientSort).OmitEmpty(),
                      Field("tables", &Q::tables),
                      Field("warnings", &Q::warnings).OmitEmpty()};
  }
};

/// One node of the call tree, in depth-first order.
struct TracedCall {
  int64_t depth = 0;
  std::string call;
  std::string from;
  int64_t count = 0;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("depth", &TracedCall::depth), Field("call", &TracedCall::call),
                      Field("from", &TracedCall::from).OmitEmpty(),
                      Field("count", &TracedCall::count)};
  }
};

/// An error line of the log.
struct TracedError {
  std::string file;
  int64_t line = 0;
  std::string message;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("file", &TracedError::file), Field("line", &TracedError::line),
                      Field("message", &TracedError::message)};
  }
};

/// What the log of a traced run shows. Bounded: at most 50 queries (those that read most), 300
/// call nodes 15 levels deep and 20 errors.
struct RunTrace {
  std::vector<TracedQuery> queries;
  std::vector<TracedCall> calls;
  std::vector<TracedError> errors;
  bool truncated = false;
  std::string note;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("queries", &RunTrace::queries).OmitEmpty(),
                      Field("calls", &RunTrace::calls).OmitEmpty(),
                      Field("errors", &RunTrace::errors).OmitEmpty(),
                      Field("truncated", &RunTrace::truncated).OmitEmpty(),
                      Field("note", &RunTrace::note).OmitEmpty()};
  }
};

/// Gives the path of a name the log shows (as results show paths when a file was found) and
/// whether a file was found.
using TraceSourceFunc = std::function<std::pair<std::string, bool>(const std::string& name)>;

/// The source resolution of a session: an absolute name as it stands; a class name (no ".p",
/// ".w" or ".cls" extension, no separator or blank) as its ".cls" file; a relative name looked up
/// in each PROPATH folder.
TraceSourceFunc TraceSource(const Session& s);

/// Reads a client log. `run_program` is the name of the program that runs the traced one
/// ("vexo_run"): its calls are the roots of the call tree. Errors: a line longer than 4 MiB, a
/// read failure.
base::Result<RunTrace> ParseTrace(std::istream& in, const TraceSourceFunc& source,
                                  const std::string& run_program);

/// The trace in a client log file; never fails: failures, and a log that traced nothing, become
/// its note.
RunTrace ReadTrace(const std::string& path, const TraceSourceFunc& source);

/// The warnings of one query: WHOLE-INDEX reads, tables read far beyond what the program got, a
/// sort done by the client.
std::vector<std::string> QueryWarnings(const TracedQuery& q);

}  // namespace vexo::worker
