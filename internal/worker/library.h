// The worker procedure libraries carried inside the executable, one per OpenEdge release, and
// their installation in the user's cache folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/embed.h"
#include "internal/base/error.h"

namespace vexo::worker {

/// A worker library: its file name ("vexo-oe12.8.pl") and its bytes.
struct Library {
  std::string Name;
  std::string_view Bytes;
};

/// The libraries this executable carries.
const std::vector<base::EmbeddedFile>& EmbeddedLibraries();

/// The library for an OpenEdge version text ("12.8.3"): among `files` named "vexo-oe<release>.pl",
/// the highest minor release of the same major release that is not above the version's.
/// Errors: "unexpected OpenEdge version %q", "this VE-XO build has no worker for OpenEdge %s
/// (built for %s)".
base::Result<Library> ChooseLibrary(std::string_view version,
                                    const std::vector<base::EmbeddedFile>& files);

/// ChooseLibrary among the embedded libraries.
inline base::Result<Library> WorkerLibrary(std::string_view version) {
  return ChooseLibrary(version, EmbeddedLibraries());
}

/// The library installed under `cache_dir` (the per-user "vexo" cache folder) as
/// "worker/<first 16 hex digits of its SHA-256>/<name>", installing it when missing. A file found
/// there is used only when its size and hash match; a torn or altered one is replaced. Writes go
/// through a uniquely named temporary file, so concurrent installs never tear the file.
base::Result<std::string> InstallLibrary(const Library& lib, const std::string& cache_dir);

}  // namespace vexo::worker
