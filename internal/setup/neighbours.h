// What the status report, init and show-config take from other packages: the schema listing of
// an environment's databases, the health check of a session, the search for ABLUnit tests and the
// SSH address of an environment. Behind functions, so that tests can replace them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/json.h"
#include "internal/config/settings.h"
#include "internal/setup/detect.h"
#include "internal/worker/session.h"

namespace vexo::setup {

/// One configured database with the state of its schema, as the schema catalog lists it.
struct DatabaseInfo {
  std::string Name;
  std::vector<std::string> Aliases;
  std::string Kind;  ///< "cache", "schemaFile" or "none"
  std::string File;
  std::string UpdatedAt;
  int64_t Tables = 0;
  int64_t Sequences = 0;
  bool Refreshable = false;
  std::string Problem;
  static auto JsonFields() {
    namespace json = base::json;
    using D = DatabaseInfo;
    return std::tuple{json::Field("name", &D::Name), json::Field("aliases", &D::Aliases).OmitEmpty(),
                      json::Field("source", &D::Kind), json::Field("file", &D::File).OmitEmpty(),
                      json::Field("updatedAt", &D::UpdatedAt).OmitEmpty(),
                      json::Field("tables", &D::Tables).OmitEmpty(),
                      json::Field("sequences", &D::Sequences).OmitEmpty(),
                      json::Field("refreshable", &D::Refreshable),
                      json::Field("problem", &D::Problem).OmitEmpty()};
  }
};

/// The operations of other packages that set-up calls. Empty members take the real ones.
struct Neighbours {
  /// The databases of environment `env` of the project at `root`, with their schema sources.
  std::function<std::vector<DatabaseInfo>(const std::string& root, const std::string& env,
                                          const std::vector<config::Database>& dbs)>
      ListDatabases;
  /// The timed health check of a session (its JSON form); nothing when no check can be made.
  std::function<std::optional<base::json::Value>(const base::Context& ctx,
                                                 worker::Session& session)>
      Check;
  /// The ABLUnit test files below a folder.
  TestCounter CountTests;

  /// The members filled in with the real operations where empty.
  Neighbours WithDefaults() const;
};

/// An environment's SSH host as results name it (String of the remote configuration).
std::string SSHAddress(const config::SSH& ssh);

}  // namespace vexo::setup
