// What VE-XO relies on in an installation folder (DLC): its `version` file, its `startup.pf`
// and its batch client in `bin`. There is no graphical client on this platform.
#pragma once

#include <string>

#include "internal/platform/path.h"

namespace vexo::oe {

/// The text file whose first "Release <n.n...>" gives the installation's release.
inline std::string VersionFile(const std::string& dlc) { return platform::Join(dlc, "version"); }

/// The parameter file whose last -cpinternal value is the installation's code page.
inline std::string StartupFile(const std::string& dlc) { return platform::Join(dlc, "startup.pf"); }

/// The batch client that runs the ABL worker, also when an environment asks for graphical mode.
inline std::string ClientPath(const std::string& dlc) {
  return platform::Join({dlc, "bin", "_progres"});
}

}  // namespace vexo::oe
