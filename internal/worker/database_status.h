// The connection state of a database, as every OpenEdge result reports it.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/words.h"

namespace vexo::worker {

/// One database's connection state: as the worker reports it, with a standing hint when it is
/// not connected and the worker gave none, and `retry` added by the pool.
struct DatabaseStatus {
  std::string Name;
  bool Connected = false;
  std::string Message;
  std::string Hint;
  std::string Retry;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("name", &DatabaseStatus::Name),
                      Field("connected", &DatabaseStatus::Connected),
                      Field("message", &DatabaseStatus::Message).OmitEmpty(),
                      Field("hint", &DatabaseStatus::Hint).OmitEmpty(),
                      Field("retry", &DatabaseStatus::Retry).OmitEmpty()};
  }
};

/// The hint of a database that is not connected and for which the worker gave none. `remote`
/// names the SSH host the OpenEdge session runs on, empty for this machine; `words` name the
/// operation that shows the connect setting.
std::string StandingHint(const std::string& remote, const base::Words& words);

/// Reads the `databases` member of a worker answer, filling the standing hint where it applies.
/// A missing member gives an empty list.
base::Result<std::vector<DatabaseStatus>> ReadDatabaseStatuses(const base::json::Value& answer,
                                                               const std::string& remote,
                                                               const base::Words& words);

}  // namespace vexo::worker
