// gzip streams in memory, over zlib: the one place that speaks to zlib.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vexo::archives {

/// `data` as one gzip stream at zlib's default compression level. Errors: "gzip: cannot start
/// the compressor"; "gzip: compression failed (%d)" with zlib's code.
base::Result<std::string> Gzip(std::string_view data);

/// The bytes of the gzip stream `data`. Errors: "gzip: cannot start the reader"; "gzip: %s" with
/// zlib's reason, "unexpected end of data" for a cut stream or "bad data".
base::Result<std::string> Gunzip(std::string_view data);

}  // namespace vexo::archives
