/*
 * Turns a QueryRequest into the worker's "query" frame and runs it through a Session, then decodes
 * the answer into a QueryResponse. Query gives the pool a limit a few seconds longer than the
 * worker's own timeout. When the pool ends the call at that limit, the time-limit error is
 * rewritten into advice about the WHERE. An answer carrying an error text is checked against the
 * database statuses, so that a disconnected target database is reported as such.
 */
#include "internal/worker/query.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/schema/names.h"

namespace vexo::worker {
namespace {

using base::json::Value;

// Truncates to whole seconds with a floor of 1, so 1500ms becomes 1 and 300ms becomes 1 rather
// than 0.
int64_t TimeoutSeconds(std::chrono::nanoseconds d) {
  return std::max<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count(), 1);
}

// No spaces are added, and an empty list gives "": {"a","b"} becomes "a,b".
std::string JoinComma(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ",") + s;
  return out;
}

}  // namespace

Value QueryFrame(const QueryRequest& r) {
  Value checks = Value::array();
  for (const QueryCheck& c : r.Checks) {
    // A check without references sends refs as null, not as an empty array.
    checks.push_back(Value{{"table", c.Table},
                           {"prepare", c.Prepare},
                           {"refs", c.Refs.empty() ? Value() : Value(c.Refs)}});
  }
  return Value{{"op", "query"},
               {"database", r.Database},
               {"tables", Value(r.Tables)},
               {"prepare", r.Prepare},
               {"fields", Value(r.Fields)},
               {"checks", checks},
               {"masked", JoinComma(r.Masked)},
               {"offset", r.Offset},
               {"limit", r.Limit},
               {"count", r.Count},
               {"maxCount", r.MaxCount},
               {"maxChars", r.MaxChars},
               {"timeout", TimeoutSeconds(r.Timeout)}};
}

base::Result<QueryResponse> Query(const base::Context& ctx, const Session& s,
                                  const QueryRequest& r) {
  // The worker stops its own read at the request's timeout; the extra 5 seconds let that answer
  // arrive before the pool gives up. A 10s timeout sends 10 and waits 15s.
  auto limit = std::chrono::seconds(TimeoutSeconds(r.Timeout) + 5);
  auto answer = s.Call(ctx, QueryFrame(r), limit);
  if (!answer.ok()) {
    if (answer.error().Is(base::ErrTimeLimit())) {
      return base::Error::Wrap(
          "the query ran past its timeout and its OpenEdge session was ended: narrow the WHERE, "
          "preferably on an index's leading fields",
          answer.error());
    }
    return answer.error();
  }
  QueryResponse out;
  if (base::Error err = base::json::DecodeInto(*answer, out)) return err;
  // Statuses that fail to read are ignored, leaving whatever "databases" decoded to.
  auto statuses = ReadDatabaseStatuses(*answer, s.Remote(), s.Words);
  if (statuses.ok()) out.Databases = std::move(*statuses);
  if (out.Error.empty()) return out;
  // Only a status for the requested database (matched by SameName) that isn't connected replaces
  // the worker's error text.
  for (const DatabaseStatus& st : out.Databases) {
    if (schema::SameName(st.Name, r.Database) && !st.Connected) {
      return base::Errorf("database %s isn't connected: %s. %s %s", st.Name, st.Message, st.Hint,
                          st.Retry);
    }
  }
  return base::Error::New(out.Error);
}

}  // namespace vexo::worker
