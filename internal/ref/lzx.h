// LZX decoding as CHM help files store it: LZ77 matches over a sliding window, Huffman-coded in
// verbatim, aligned-offset and uncompressed blocks, produced in frames of 32,768 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vexo::ref {

/// Decodes `wanted` bytes from `input`, starting from a fresh decoder state (one CHM reset
/// point). `window_bits` must lie from 15 to 21 (a window of 32 KiB to 2 MiB).
///
/// Returns exactly `wanted` bytes, or an error and no bytes: faults of the data wrap
/// `base::ErrInvalidLZX()` ("invalid LZX data: truncated stream" and the like); a stream that
/// asks for E8 call translation fails with "unsupported LZX option (E8 translation)". The decoder
/// never reads outside `input` (past its end it supplies zero words, up to 64 bytes) and never
/// writes outside its window. Stateless between calls, so calls may run side by side.
base::Result<std::string> LzxDecode(std::string_view input, int window_bits, size_t wanted);

/// As LzxDecode, appending the bytes to `out` instead; on an error `out` keeps its old content.
base::Error LzxDecodeAppend(std::string_view input, int window_bits, size_t wanted,
                            std::string& out);

}  // namespace vexo::ref
