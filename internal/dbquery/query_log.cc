/*
 * Builds and appends the lines of the data-query log. LogLine fills a JSON object with the time,
 * environment, table and query text, adds at most one outcome member (error first, else count,
 * else rows), dumps it compactly and runs it through EscapeForHTML before adding the line end.
 * LogQuery then appends that finished line to logs/query.log in the project's work folder and
 * drops any failure.
 */
#include "internal/dbquery/query_log.h"

#include <map>

#include "internal/config/secrets.h"
#include "internal/platform/file_io.h"
#include "internal/project/marker.h"
#include "internal/project/workdir.h"

namespace vexo::dbquery {
namespace {

// The JSON writer's default escapes for text that ends up in HTML or JavaScript.
std::string EscapeForHTML(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xe2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xa8' || json[i + 2] == '\xa9')) {
      out += json[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string LogLine(std::chrono::system_clock::time_point now, const std::string& environment,
                    const std::string& table, const std::string& query, bool count,
                    const worker::QueryResponse* response, const base::Error& err) {
  nlohmann::json line = nlohmann::json::object();  // a std::map: keys in byte order
  line["time"] = project::FormatRFC3339(now);
  line["environment"] = environment;
  line["table"] = table;
  line["query"] = query;
  // An error outranks any response. Its message goes through MaskSecrets, so "-P secret1" is
  // logged as "-P ****".
  if (err) {
    line["error"] = config::MaskSecrets(err.message());
  } else if (response != nullptr && count) {
    line["count"] = response->Count;
  } else if (response != nullptr) {
    line["rows"] = response->Rows.size();
  }
  // dump(-1) gives one line, and ensure_ascii false keeps non-ASCII text as UTF-8. The replace
  // handler writes U+FFFD for invalid UTF-8 instead of throwing, so one bad byte can't lose the
  // line.
  return EscapeForHTML(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + "\n";
}

void LogQuery(const std::string& root, const std::string& line) {
  auto dir = project::WorkDir(root, "logs");
  // Without a logs folder the line is simply dropped.
  if (dir.Err) return;
  // Owner-only: the lines may hold data the project's users alone should read.
  (void)platform::AppendFile(dir.Path + "/query.log", line, 0600);
}

}  // namespace vexo::dbquery
