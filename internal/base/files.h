// File writes that never leave a torn target, and the name and quoting rules for files and shells.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vexo::base {

/// Writes `data` to `path` whole: to a uniquely named temporary file in the same folder, flushed
/// to disk, then renamed over the target, so readers see the old or the new content and two
/// writers never share a temporary file. An existing target keeps its mode; a new one gets
/// `mode`. The folder must exist. On failure the target is untouched and the temporary is removed.
Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644);

/// A file written in chunks and put in place whole, as WriteFileAtomic does for one string: the
/// chunks go to a uniquely named temporary file in the target's folder, and Commit flushes it to
/// disk and renames it over the target. Memory stays bounded whatever the file's size. Until
/// Commit succeeds the target is untouched; a failed Write or Commit, or destruction before
/// Commit, removes the temporary file. Not safe to share between threads.
class AtomicFile {
 public:
  /// Creates the temporary file for `path`. An existing target keeps its mode; a new one gets
  /// `mode`. The folder must exist. Error: "create %q: %s" with the temporary's name.
  static Result<AtomicFile> Create(const std::string& path, mode_t mode = 0644);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  /// Removes the temporary file unless Commit succeeded.
  ~AtomicFile();

  /// Appends `chunk`. Error: "write %q: %s"; after a failure the file is abandoned and further
  /// calls fail.
  Error Write(std::string_view chunk);
  /// Flushes the content to disk and renames it over the target. Errors: "chmod", "sync",
  /// "close" or "rename to" with the file and the system's reason; the target is then untouched.
  Error Commit();
  /// Removes the temporary file; the target is untouched. Nothing happens after Commit.
  void Abort();

 private:
  AtomicFile(std::string path, std::string tmp, int fd, mode_t mode);
  std::string path_;
  std::string tmp_;
  int fd_ = -1;
  mode_t mode_ = 0644;
};

/// A name fit for a file or folder name, different for every different name: A-Z, a-z, 0-9, ".",
/// "_" and "-" kept, every other character written "_" (one for each UTF-8 character; one for
/// each byte that is not UTF-8). When that changed the name, or the name is empty, "." or "..",
/// or ends in "-" and 16 lower-case hex digits, "-" and the first 16 hex digits of the SHA-256 of
/// the name as given follow. The answer is never empty, "." or "..".
std::string SafeName(std::string_view name);

/// The text single-quoted for a POSIX shell, a quote inside written '\''.
std::string ShellQuote(std::string_view text);

}  // namespace vexo::base
