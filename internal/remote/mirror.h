// A one-way copy of a project's source folders on an SSH host, kept up to date by sending only
// what changed since the last sync.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/remote/host.h"

namespace vexo::remote {

/// The outcome of one Sync.
struct SyncResult {
  bool Full = false;     ///< the host copy was made anew and every file was sent
  int Sent = 0;          ///< files sent
  int Removed = 0;       ///< files removed on the host
  int64_t Bytes = 0;     ///< size of the compressed archive sent; 0 when nothing was sent
  int64_t Duration = 0;  ///< how long the sync took, in nanoseconds

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{
        json::Field("full", &SyncResult::Full).OmitEmpty(), json::Field("sent", &SyncResult::Sent),
        json::Field("removed", &SyncResult::Removed), json::Field("bytes", &SyncResult::Bytes),
        json::Field("Duration", &SyncResult::Duration)};
  }
};

/// The size and modification time (nanoseconds since 1970-01-01 00:00 UTC) of a file as a local
/// scan saw it.
struct FileStamp {
  int64_t Size = 0;
  int64_t ModTime = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("size", &FileStamp::Size),
                      json::Field("modTime", &FileStamp::ModTime)};
  }
};

/// The place of a mirror's manifest in the project: ".vexo/cache/ssh" in `root`, the
/// environment's name as a safe file name, "-", the first 12 hexadecimal digits of the SHA-256
/// of the host's String immediately followed by the project folder on the host, and ".json".
std::string ManifestPath(const std::string& root, const std::string& environment,
                         const std::string& host, const std::string& remote_project);

/// The commands that remove `paths` (relative to `remote`, sorted) on the host: groups of at most
/// 200 paths, each "cd <remote> && rm -f --" followed by the quoted paths.
std::vector<std::string> RemovalCommands(const std::string& remote,
                                         const std::vector<std::string>& paths);

/// The files a mirror copies from the folders `dirs` of `root` ("/" separators, "." for the
/// root), by their "/" paths relative to `root`: regular files of at most 20 MiB whose names
/// don't begin with "." and don't end in ".r" (any case), outside folders whose names begin with
/// "."; links are not followed. Folders that don't exist and entries that can't be read are
/// passed over: the scan never fails.
std::map<std::string, FileStamp> ScanFiles(const std::string& root,
                                           const std::vector<std::string>& dirs);

/// A one-way copy of the folders `Dirs` of the project root `Local` into the folder `Remote` on
/// the host. The manifest file records what the last sync sent; the marker ".vexo-mirror" in
/// `Remote` holds the id of the manifest the host copy belongs to. Syncs of one manifest run one
/// after another across the process, whichever Mirror makes them; a Mirror may be shared between
/// threads.
class Mirror {
 public:
  Mirror(std::shared_ptr<remote::Host> host, std::string local, std::string remote,
         std::vector<std::string> dirs, std::string manifest);

  const std::shared_ptr<remote::Host> Host;
  const std::string Local;
  const std::string Remote;
  const std::vector<std::string> Dirs;
  const std::string Manifest;

  /// Brings the host copy up to date: makes it anew (removing the host folder) when the marker
  /// doesn't match the manifest's id, sends the files that are new or whose size or
  /// modification time changed in one compressed archive, removes on the host the files gone
  /// locally, and writes the manifest. `ctx` bounds every command on the host. Errors:
  /// "preparing %s on %s: %w", "copying files to %s: %w", "removing files on %s: %w", a local
  /// file that can't be read ("%s: %w"), and the errors of writing the marker or the manifest.
  /// A failed sync leaves the manifest as it was.
  base::Result<SyncResult> Sync(const base::Context& ctx);

 private:
  std::mutex mu_;
};

}  // namespace vexo::remote
