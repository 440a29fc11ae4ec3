// OpenEdge's library classes (OpenEdge.Core, OpenEdge.Net, ABLUnit, ...) read from the ADE
// source: a local folder named by the adeSource setting, or an archive of the release branch
// kept in the per-user cache and downloaded when missing or 30 days old.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/classes/model.h"

namespace vexo::classes {

/// The address of the public ADE source archives: followed by a branch name, it answers with a
/// gzip-compressed tar archive of that branch whose members lie under one top-level folder.
inline constexpr const char* kADEArchiveURL =
    "https://codeload.github.com/progress/ADE/tar.gz/refs/heads/";
/// The public ADE source repository, named in the advice of a failed download.
inline constexpr const char* kADERepository = "https://github.com/progress/ADE";

/// The parsed classes of one library source. Shared read-only once loaded.
struct Library {
  std::string Label;
  std::vector<std::shared_ptr<const Class>> Classes;           ///< in the order of their file paths
  std::map<std::string, std::shared_ptr<const Class>> ByName;  ///< lower-cased full name
};

/// Where a library's source lies (a folder or a .tar.gz archive) and the label that names it.
struct LibrarySource {
  std::string Path;
  std::string Label;
};

/// The body of a GET of a URL within the context; a status other than 200 is the error
/// "<url>: <code> <reason>". The default is the libcurl client of internal/httpclient.
using HTTPGet = std::function<base::Result<std::string>(const base::Context&, const std::string&)>;

/// What ADESource touches outside itself; tests replace them.
struct ADEPlaces {
  /// The user's cache folder; empty: the platform's (XDG) cache folder.
  std::string CacheDir;
  /// The archive address prefix; empty: kADEArchiveURL.
  std::string BaseURL;
  /// The HTTP client; empty: libcurl.
  HTTPGet Get;
};

/// The release branch of an OpenEdge version: 12.8.3 gives release-12.8.x, 12 release-12.0.x.
/// Error: "no OpenEdge version to choose the ADE source by (got %q)" for a text that is no
/// release (oe::IsRelease), so that nothing else reaches a download address or a file name.
base::Result<std::string> ADEBranch(std::string_view version);

/// The library source of a version: `folder` (absolute, from adeSource) when given, else the
/// cached archive of the version's branch, downloaded when missing or 30 days old (an older
/// archive is kept when the download fails). Checks and downloads run one at a time in the
/// process. Errors: "adeSource %s: not a folder", the branch error, the cache folder error,
/// "downloading the ADE source (%s): %w; set adeSource to a local clone of <repository>".
base::Result<LibrarySource> ADESource(const base::Context& ctx, std::string_view version,
                                      const std::string& folder, const ADEPlaces& places = {});

/// The library of a source path (a .tar.gz archive or a folder), parsed once per process and
/// path; loads run one at a time. Errors: the archive's open error, "%s: %w" for an archive
/// that can't be read.
base::Result<std::shared_ptr<const Library>> LoadLibrary(const std::string& path,
                                                         const std::string& label);

/// The source files (.cls and .i) of a gzip-compressed tar archive, by cleaned relative path,
/// each cut at 16 MiB. With `strip_top`, each member loses its top-level folder and members
/// without one are skipped. Names that are absolute or climb with ".." are skipped.
base::Result<std::map<std::string, std::string>> ReadSourceArchive(std::string_view bytes,
                                                                   bool strip_top);

/// The files as a gzip-compressed tar archive: regular files, mode 0644, in byte order.
base::Result<std::string> WriteSourceArchive(const std::map<std::string, std::string>& files);

/// The source files of a folder tree, by "/"-separated relative path; folders whose names
/// begin with "." below it are skipped, unreadable entries passed over.
std::map<std::string, std::string> ReadSourceFolder(const std::string& folder);

/// Whether a name is a source file of a library: its extension is .cls or .i in any case.
bool IsSource(std::string_view name);

}  // namespace vexo::classes
