// Single files read and written in place, links not followed where it matters: the source
// mirror's stamps and snapshots, appended logs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vexo::platform {

/// What Lstat tells of a path (links are not followed).
struct LinkInfo {
  bool Exists = false;
  bool Regular = false;
  bool Dir = false;
  int64_t Size = 0;
  int64_t MtimeNs = 0;  // nanoseconds since 1970-01-01 00:00 UTC
};

/// The path's own information, a link not followed. A missing path (or one under a file) gives
/// `exists` false; other failures are errors naming the path.
base::Result<LinkInfo> Lstat(const std::string& path);

/// A file read whole through one open descriptor, with the size and time of that descriptor.
struct Snapshot {
  bool Opened = false;  // false: the file couldn't be opened (gone, or a link), no error
  int64_t Size = 0;
  int64_t MtimeNs = 0;
  std::string Data;
};

/// Opens the file (not through a link) and reads exactly the size that fstat gives; a file that
/// shrank meanwhile fails with "unexpected end of file". Anything but a regular file (a FIFO, a
/// device) is not opened for reading, and is given as not opened.
base::Result<Snapshot> ReadSnapshot(const std::string& path);

/// Creates or truncates a file with `mode` (less the file-creation mask) and writes `data`, in
/// place: for files that no reader sees half written (base::WriteFileAtomic for the others).
base::Error WriteFile(const std::string& path, std::string_view data, uint32_t mode);

/// Appends `data` to a file, creating it with `mode` (less the file-creation mask) when missing.
base::Error AppendFile(const std::string& path, std::string_view data, uint32_t mode);

}  // namespace vexo::platform
