// Shared helpers of this package's tests: stand-in installation folders.
#pragma once

#include <filesystem>
#include <string>

#include "internal/platform/testkit.h"

namespace vexo::oe::testkit {

/// Makes an installation folder at `rel` in the scratch folder: a `version` file naming the
/// release (or holding `version_text` as it stands when given), `startup.pf` and `bin/_progres`.
/// Returns its path.
inline std::string MakeInstallation(const platform::testkit::ScratchDir& dir,
                                    const std::string& rel, const std::string& release,
                                    const std::string& version_text = "") {
  dir.Write(rel + "/version", version_text.empty()
                                  ? "OpenEdge Release " + release + " as of Tue Mar 12 2024\n"
                                  : version_text);
  dir.Write(rel + "/startup.pf", "-cpinternal UTF-8\n");
  std::string client = dir.Write(rel + "/bin/_progres", "#!/bin/sh\n");
  std::filesystem::permissions(client, std::filesystem::perms::owner_all);
  return dir.At(rel);
}

}  // namespace vexo::oe::testkit
