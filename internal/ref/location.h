// Which OpenEdge installation's help and messages serve an environment, and where they are.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/config/environment.h"
#include "internal/config/settings.h"
#include "internal/oe/installation.h"
#include "internal/ref/cache.h"

namespace vexo::ref {

/// Where one environment's documentation comes from. A plain record: nothing is cached, so
/// calls may run side by side.
struct Location {
  std::string DLC;      // the installation on this machine; empty when none was found
  std::string Version;  // its OpenEdge version; empty when the help file lies outside it
  std::string CHM;      // the help file
  std::string Note;     // where the documentation comes from, for environments run elsewhere
  base::Error OEErr;    // why no installation is available
  base::Error Err;      // why no help file is available
  /// `DLC` as the `dlc` setting writes it when the installation comes from that setting, else
  /// `DLC`: what messages name, so that a ${env:NAME} in the setting stays a reference.
  std::string ShownDLC;

  /// The reference of the help file (built and cached on first use): `Err` when it is set,
  /// else Open of `CHM` with `Version`.
  base::Result<Opened> Reference() const;

  /// The installation's message folder "prohelp/msgdata": `OEErr` when it is set, else the
  /// folder, or "OpenEdge's messages aren't in %s" (under `ShownDLC`) when it is not there.
  base::Result<std::string> MessageDir() const;
};

/// The installation and help file of an environment. Never fails: problems are kept in `OEErr`
/// and `Err`. `forced` is the --dlc folder (may be empty); `places` is where installations are
/// looked for, and its environment also gives the home folder of a "~/" help-file path. The
/// wanted release is config::InstalledVersion: an untrusted project's own `oeVersion` turns no
/// installation down. `written` holds the `dlc` and `oeVersion` settings as the configuration
/// writes them, which the errors name (oe::Resolve).
Location Locate(const std::string& root, const std::string& forced,
                const config::Settings& settings, const oe::Places& places = {},
                const oe::Written& written = {});

/// Locate for a resolved environment, whose errors name its settings as written
/// (config::Environment::Written), never the value of a variable in them.
Location Locate(const std::string& root, const std::string& forced, const config::Environment& env,
                const oe::Places& places = {});

}  // namespace vexo::ref
