// Text helpers of the reference: decoding help and message text to UTF-8, the all-words test,
// and the white-space rules that the HTML reader and the search share (case: base/utf8.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::ref {

/// The bytes as UTF-8 text. Valid UTF-8 that names the character set UTF-8 in its first 1,024
/// bytes, or that is plain ASCII, is returned unchanged; anything else is read as Windows-1252
/// (the five bytes that code page leaves undefined become U+0081, U+008D, U+008F, U+0090 and
/// U+009D).
std::string DecodeText(std::string_view bytes);

/// Whether every word occurs in the text as a substring (true for no words). Callers lower-case
/// both sides first.
bool AllWords(std::string_view text, const std::vector<std::string>& words);

/// Whether the character is white space in the Unicode sense (as Go's unicode.IsSpace).
bool IsSpaceRune(int32_t rune);

/// The text without white space (Unicode sense) at either end.
std::string_view TrimSpace(std::string_view text);

/// The text split at runs of white space (Unicode sense), without empty fields.
std::vector<std::string_view> Fields(std::string_view text);

}  // namespace vexo::ref
