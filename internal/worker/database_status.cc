/*
 * Builds the hint for a database that is not connected, and reads the databases list of a worker
 * answer. ReadDatabaseStatuses decodes the list first and then puts StandingHint only into entries
 * that are disconnected and carry no hint, so a hint the worker gave always stays.
 */
#include "internal/worker/database_status.h"

#include "internal/base/format.h"

namespace vexo::worker {

std::string StandingHint(const std::string& remote, const base::Words& words) {
  // The session connects from where OpenEdge runs: this machine, or the SSH host.
  std::string from =
      remote.empty() ? "from this machine" : base::Format("from the SSH host %s", remote);
  // The reachability wording follows remote, so the hint never claims this machine when OpenEdge
  // runs on the SSH host.
  std::string here = remote.empty() ? "reachable from here" : "reachable from that host";
  return base::Format(
      "VE-XO connects the database %s, with the environment's connect setting (%s shows it): "
      "check that the database server is running and %s (-H host, -S port or service name; a "
      "firewall), and the user and password (-U, -P ${env:...}). A remote database needs no "
      "runtime: ssh, which is for running OpenEdge itself on another host. Tell the user the "
      "message rather than working around it.",
      from, words.ShowConfig, here);
}

base::Result<std::vector<DatabaseStatus>> ReadDatabaseStatuses(const base::json::Value& answer,
                                                               const std::string& remote,
                                                               const base::Words& words) {
  std::vector<DatabaseStatus> out;
  // A missing member leaves the list empty; a member of the wrong shape fails the decode and its
  // error is returned.
  if (const base::json::Value* dbs = base::json::FindKey(answer, "databases")) {
    if (base::Error err = base::json::DecodeInto(*dbs, out, "databases")) return err;
  }
  for (auto& d : out) {
    if (!d.Connected && d.Hint.empty()) d.Hint = StandingHint(remote, words);
  }
  return out;
}

}  // namespace vexo::worker
