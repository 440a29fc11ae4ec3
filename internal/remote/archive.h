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

/// Unpacks a gzip-compressed tar stream into `dir`: regular files (rights 0666 less the
/// file-creation mask, parent folders 0755) and folders (0755). Entries whose cleaned name is
/// ".", begins with a ".." element or is absolute, and entries of other kinds (links, devices),
/// are skipped. Files written before a failure stay; the failure is the archive reader's or the
/// file system's own error.
base::Error ExtractArchive(std::string_view archive, const std::string& dir);

}  // namespace vexo::remote
