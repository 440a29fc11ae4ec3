// The gzip-compressed tar streams that carry files to a host and back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace vexo::remote {

/// A gzip-compressed tar stream (default compression level), built in memory, of the files
/// `files` (paths relative to `root`, "/" separators, sorted): first one folder entry (mode 0700,
/// name ending in "/") for every folder that holds one of the files and every folder above it
/// below `root`, in byte order; then each file (mode 0600) with the size and modification time
/// read when it is opened. A file that can't be opened is left out; one that can't be read
/// whole (it shrank meanwhile) fails with "%s: %w" (its relative path, the cause).
base::Result<std::string> BuildArchive(const std::string& root,
                                       const std::vector<std::string>& files);

/// Unpacks a gzip-compressed tar stream into `dir`: regular files (rights 0644, each written in
/// chunks to a temporary file and renamed into place, so memory stays bounded and no file is
/// left torn; parent folders 0755) and folders (0755). Entries whose cleaned name is ".", begins
/// with a ".." element or is absolute, entries whose folder a link already in `dir` leads out of
/// it, and entries of other kinds (links, devices), are skipped. Files written before a failure
/// stay; the failure is the archive reader's or the file system's own error.
base::Error ExtractArchive(std::string_view archive, const std::string& dir);

/// ExtractArchive of the stream read from the open descriptor `fd` (from its current offset, in
/// blocks), which stays open and the caller's.
base::Error ExtractArchiveFile(int fd, const std::string& dir);

}  // namespace vexo::remote
