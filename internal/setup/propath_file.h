// OpenEdge Developer Studio's PROPATH file `.propath`: an XML file at the project root whose root
// element holds `propathentry` elements with the attributes `kind` ("con": skipped; "prj": another
// project beside this one; "src": a source folder; anything else: a plain PROPATH entry), `path`
// (which may hold the variables @{ROOT} and @{WORK}), `env` and `platform`.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/error.h"

namespace vexo::setup {

/// What `.propath` gave. Paths are relative to the project root with "/" when inside it, else
/// absolute with "/", or "../<project>" for another project.
struct DevStudioPropath {
  std::vector<std::string> SourceRoots;  ///< the "src" entries
  std::vector<std::string> Propath;      ///< every entry, only when some entry isn't "src"
  std::vector<std::string> Notes;
};

/// Reads `.propath` in the root: nothing when it is missing or can't be read; error ".propath:
/// <reason>" when it is not XML. `readable`: where another project may be looked for
/// (StudioPath). The file of a project the user trusts (`trusted`) is read wherever its link
/// leads; an untrusted project's only when it lies in the project, told without looking past it.
base::Result<std::optional<DevStudioPropath>> ReadPropath(
    const std::string& root, const std::vector<std::string>& readable = {"/"},
    bool trusted = false);

/// An entry's path for the configuration, and whether its location is known: "prj" entries name
/// a folder beside the root ("../<name>"), looked for only where platform::MayLook lets it
/// through `readable` (the folders the project's readers read; "/": anywhere), and unknown
/// elsewhere, whether it is there or not; other paths have @{ROOT} replaced by the root and are
/// made relative to it when inside it. A path under @{WORK} (whose place is unknown here) or
/// with another variable is unknown; @{WORK} alone is known and empty.
std::pair<std::string, bool> StudioPath(const std::string& root, const std::string& kind,
                                        const std::string& path,
                                        const std::vector<std::string>& readable = {"/"});

}  // namespace vexo::setup
