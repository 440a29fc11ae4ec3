// Small UTF-8 helpers shared by the quoting and the JSON writer.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace vexo::base {

/// The first character of `s` and its length in bytes. An invalid or truncated sequence (also an
/// overlong form or a surrogate) gives rune -1 and length 1. `s` must not be empty.
std::pair<int32_t, size_t> DecodeRune(std::string_view s);

/// Appends the UTF-8 form of `rune`.
void AppendRune(std::string& out, int32_t rune);

/// Whether the character is printable in Go's sense, close enough for quoting: not a control
/// character, not a line or paragraph separator, not a byte-order mark or an unassigned plane end.
bool IsPrintableRune(int32_t rune);

/// `s` with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ToValidUTF8(std::string_view s);

/// Whether `s` is valid UTF-8.
bool IsValidUTF8(std::string_view s);

/// `s` without a leading UTF-8 byte-order mark.
std::string_view StripBOM(std::string_view s);

}  // namespace vexo::base
