/*
 * Asks a worker for .df dumps of a session's connectable databases and turns its answer into
 * SchemaDumps. DumpSchemas picks the databases and sends one dump-schema request through
 * Session::Call. It decodes the dumps array through WireDump and reads connection states from the
 * same answer. It then builds one SchemaDump per returned entry, merging each hidden-table dump
 * into its main dump and replacing the error of a database reported as not connected.
 */
#include "internal/worker/schema_dump.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/schema/names.h"
#include "internal/schema/parse.h"

namespace vexo::worker {
namespace {

using base::json::Value;

// One element of the answer's dumps array; these JSON keys must match the worker's field names.
struct WireDump {
  std::string Name;
  std::string DF;
  std::string HiddenDF;
  std::string Error;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("name", &WireDump::Name), Field("df", &WireDump::DF),
                      Field("hiddenDf", &WireDump::HiddenDF), Field("error", &WireDump::Error)};
  }
};

}  // namespace

base::Result<SchemaDumps> DumpSchemas(const base::Context& ctx, const Session& s,
                                      const std::vector<std::string>& names) {
  // Only databases with a connect setting can be dumped; their configured names are kept in
  // configuration order.
  std::vector<std::string> connectable;
  for (const auto& db : s.Settings.Databases.List) {
    if (!db.Connect.empty()) connectable.push_back(db.Name);
  }
  std::vector<std::string> send;
  if (names.empty()) {
    send = connectable;
  } else {
    for (const std::string& name : names) {
      // Names match without regard to case, and the configured spelling is sent: asking for SPORTS
      // sends Sports.
      auto it = std::find_if(connectable.begin(), connectable.end(),
                             [&](const std::string& c) { return schema::SameName(c, name); });
      if (it == connectable.end()) {
        return base::Errorf(
            "environment %q has no database %q with a connect setting (connectable: %s)",
            s.Environment, name, base::Join(connectable, ", "));
      }
      send.push_back(*it);
    }
  }
  // Only reachable when names is empty, since every named database was matched into send.
  if (send.empty()) {
    return base::Errorf("environment %q has no database with a connect setting to dump",
                        s.Environment);
  }

  // The session's timeout is raised to at least 600 seconds: 30s becomes 600s, while 900s stays
  // 900s.
  std::chrono::nanoseconds limit =
      std::max<std::chrono::nanoseconds>(s.Timeout, std::chrono::seconds(600));
  auto answer = s.Call(ctx, Value{{"op", "dump-schema"}, {"databases", send}}, limit);
  if (!answer.ok()) return answer.error();

  std::vector<WireDump> wire;
  // A missing dumps key leaves wire empty, which the count check below refuses because send is
  // never empty here.
  if (const Value* dumps = base::json::FindKey(*answer, "dumps")) {
    if (base::Error err = base::json::DecodeInto(*dumps, wire, "dumps")) return err;
  }
  if (wire.size() != send.size()) {
    return base::Error::New("the worker didn't return one dump per database");
  }
  auto statuses = ReadDatabaseStatuses(*answer, s.Remote(), s.Words);
  if (!statuses.ok()) return statuses.error();

  SchemaDumps out;
  out.Databases = std::move(*statuses);
  for (WireDump& w : wire) {
    SchemaDump d{w.Name, std::move(w.DF), std::move(w.Error)};
    // The hidden-table dump is merged in only when the main dump has text.
    if (!d.DF.empty() && !w.HiddenDF.empty()) d.DF = schema::MergeDumps(d.DF, w.HiddenDF);
    if (d.Error.empty() && d.DF.empty()) d.Error = "prodict/dump_df.p produced no file";
    // A database that didn't connect gets the data query's hint and retry text, whatever the
    // worker said about the dump it couldn't make.
    if (d.DF.empty()) {
      // Statuses match dumps by name without regard to case. The first match that is not connected
      // replaces whatever error the worker gave.
      for (const DatabaseStatus& st : out.Databases) {
        if (schema::SameName(st.Name, d.Database) && !st.Connected) {
          d.Error = "not connected: " + st.Message + ". " + st.Hint + " " + st.Retry;
          break;
        }
      }
    }
    out.Dumps.push_back(std::move(d));
  }
  return out;
}

}  // namespace vexo::worker
