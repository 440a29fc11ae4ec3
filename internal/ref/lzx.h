// LZX decoding as CHM help files store it: LZ77 matches over a sliding window, Huffman-coded in
// verbatim, aligned-offset and uncompressed blocks, produced in frames of 32,768 bytes.
#pragma once

#include <cstddef>
#include <memory>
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

class LzxDecoder;

/// Decodes one reset interval a frame at a time, so that a reader can stop at the frame it needs
/// and go on from there later without keeping what it passed. The frames are the same bytes, and
/// fail the same way, as those of LzxDecode with the same arguments. Not safe to share between
/// tasks.
class LzxFrames {
 public:
  /// `input` must outlive the object; `window_bits` must lie from 15 to 21.
  LzxFrames(std::string_view input, int window_bits, size_t wanted);
  ~LzxFrames();
  LzxFrames(LzxFrames&&) noexcept;
  LzxFrames& operator=(LzxFrames&&) noexcept;

  /// The next frame: 32,768 bytes, or what is left of `wanted` for the last one; empty once all
  /// were given. The view lies in the decoder's window and holds until the next call. Errors as
  /// LzxDecode's; after one, every later call returns it.
  base::Result<std::string_view> Next();

 private:
  std::unique_ptr<LzxDecoder> decoder_;
  base::Error failed_;
};

}  // namespace vexo::ref
