// What the status report, init and show-config take from other packages: the schema listing of
// an environment's databases, the health check of a session, the search for ABLUnit tests and the
// SSH address of an environment. Behind functions, so that tests can replace them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/json.h"
#include "internal/base/words.h"
#include "internal/config/settings.h"
#include "internal/schema/catalog.h"
#include "internal/setup/detect.h"
#include "internal/worker/health.h"
#include "internal/worker/session.h"

namespace vexo::setup {

/// One configured database with the state of its schema.
using DatabaseInfo = schema::DatabaseInfo;

/// The operations of other packages that set-up calls. Empty members take the real ones.
struct Neighbours {
  /// The databases of environment `env` of the project at `root`, with their schema sources
  /// (schema::NewCatalog of its settings; a dump refused for trust says so without the remedy,
  /// which the report gives once).
  std::function<std::vector<DatabaseInfo>(const std::string& root, const std::string& env,
                                          const config::Settings& settings)>
      ListDatabases;
  /// The timed health check of a session.
  std::function<worker::HealthCheck(const base::Context& ctx, const worker::Session& session)>
      Check;
  /// The ABLUnit test files below a folder.
  TestCounter CountTests;

  /// The members filled in with the real operations where empty, which name operations in
  /// `words`.
  Neighbours WithDefaults(const base::Words& words) const;
};

/// An environment's SSH host as results name it (String of the remote configuration).
std::string SSHAddress(const config::SSH& ssh);

}  // namespace vexo::setup
