#include "internal/setup/neighbours.h"

#include "internal/remote/config.h"

namespace vexo::setup {

Neighbours Neighbours::WithDefaults(const base::Words& words) const {
  Neighbours n = *this;
  if (!n.ListDatabases) {
    n.ListDatabases = [words](const std::string& root, const std::string& env,
                              const config::Settings& settings) {
      schema::Catalog catalog = schema::NewCatalog(root, env, settings);
      catalog.Words = words;
      // Status and init name the trust remedy once, in their trust step, not with each database.
      catalog.NoDump = settings.Origins.NoOpenEdge(false);
      return catalog.List();
    };
  }
  if (!n.Check) n.Check = worker::Check;
  if (!n.CountTests) n.CountTests = DefaultTestCounter();
  return n;
}

std::string SSHAddress(const config::SSH& ssh) {
  return remote::Config{ssh.Host, ssh.Port, ssh.User, ssh.KeyFile, ssh.KnownHosts}.String();
}

}  // namespace vexo::setup
