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
  std::string Table;
  std::vector<std::string> Indexes;
  bool WholeIndex = false;
  int64_t RecordsRead = 0;
  int64_t IndexReads = 0;
  int64_t RecordsGot = 0;
  int64_t FromServer = 0;
  int64_t FailedOnFetch = 0;
  static auto JsonFields() {
    using base::json::Field;
    using T = TracedTable;
    return std::tuple{Field("table", &T::Table),
                      Field("indexes", &T::Indexes),
                      Field("wholeIndex", &T::WholeIndex).OmitEmpty(),
                      Field("recordsRead", &T::RecordsRead),
                      Field("indexReads", &T::IndexReads),
                      Field("recordsGot", &T::RecordsGot),
                      Field("fromServer", &T::FromServer),
                      Field("failedOnFetch", &T::FailedOnFetch)};
  }
};

/// One query statement seen in the log (one per file, line and block, however often it ran).
struct TracedQuery {
  std::string File;
  int64_t Line = 0;
  std::string Block;
  std::string Type;
  std::string Name;
  std::string PrepareString;
  int64_t Executions = 0;
  bool ClientSort = false;
  std::vector<TracedTable> Tables;
  std::vector<std::string> Warnings;
  static auto JsonFields() {
    using base::json::Field;
    using Q = TracedQuery;
    return std::tuple{Field("file", &Q::File),
                      Field("line", &Q::Line),
                      Field("block", &Q::Block).OmitEmpty(),
                      Field("type", &Q::Type),
                      Field("name", &Q::Name).OmitEmpty(),
                      Field("prepareString", &Q::PrepareString).OmitEmpty(),
                      Field("executions", &Q::Executions),
                      Field("clientSort", &Q::ClientSort).OmitEmpty(),
                      Field("tables", &Q::Tables),
                      Field("warnings", &Q::Warnings).OmitEmpty()};
  }
};

/// One node of the call tree, in depth-first order.
struct TracedCall {
  int64_t Depth = 0;
  std::string Call;
  std::string From;
  int64_t Count = 0;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("depth", &TracedCall::Depth), Field("call", &TracedCall::Call),
                      Field("from", &TracedCall::From).OmitEmpty(),
                      Field("count", &TracedCall::Count)};
  }
};

/// An error line of the log.
struct TracedError {
  std::string File;
  int64_t Line = 0;
  std::string Message;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("file", &TracedError::File), Field("line", &TracedError::Line),
                      Field("message", &TracedError::Message)};
  }
};

/// What the log of a traced run shows. Bounded: at most 50 queries (those that read most), 300
/// call nodes 15 levels deep and 20 errors.
struct RunTrace {
  std::vector<TracedQuery> Queries;
  std::vector<TracedCall> Calls;
  std::vector<TracedError> Errors;
  bool Truncated = false;
  std::string Note;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("queries", &RunTrace::Queries).OmitEmpty(),
                      Field("calls", &RunTrace::Calls).OmitEmpty(),
                      Field("errors", &RunTrace::Errors).OmitEmpty(),
                      Field("truncated", &RunTrace::Truncated).OmitEmpty(),
                      Field("note", &RunTrace::Note).OmitEmpty()};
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
