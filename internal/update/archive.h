// Taking the executable out of a release archive (zip or gzip-compressed tar), in memory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vexo::update {

/// The largest executable an archive may hold: 200 MiB.
inline constexpr size_t kMaxExecutable = 200u << 20;

/// A source of bytes: fills the buffer with up to `n` bytes and gives how many (0 at the end),
/// or an error.
using ReadFunc = std::function<base::Result<size_t>(char* buf, size_t n)>;

/// Every byte of `read` when there are at most `largest`; error "the executable in the archive is
/// too large" when there are more (at most `largest` + 1 bytes are read); a read error as it is.
base::Result<std::string> ReadMax(const ReadFunc& read, size_t largest);

/// The bytes of the entry named exactly `name`: in a zip archive, the first such entry of the
/// archive's directory; in a gzip-compressed tar archive, the first such entry that is a regular
/// file. Only that entry is read, into memory: nothing is written anywhere, so entry names can't
/// reach outside a folder. Errors: the archive reader's, as they are; "the archive has no %s";
/// ReadMax's with kMaxExecutable.
base::Result<std::string> Extract(std::string_view archive, bool zip, std::string_view name);

}  // namespace vexo::update
