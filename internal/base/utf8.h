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

/// The lower-case form of `rune` by the C library's UTF-8 case table, read through a locale object
/// of its own (never the process-wide locale, which other code may change); `rune` unchanged when
/// the system has no UTF-8 locale or the table has no lower case for it.
int32_t LocaleLowerRune(int32_t rune);

/// Whether the C library's UTF-8 character classes take `rune` for a letter or a digit (as
/// LocaleLowerRune, through a locale object of its own); false when the system has no UTF-8
/// locale.
bool LocaleIsAlnum(int32_t rune);

/// A text of more than `chars` characters as its first `chars` and "…"; shorter texts unchanged.
/// A byte that is not part of valid UTF-8 counts as one character.
std::string Shorten(std::string_view text, size_t chars);

/// `s` without a leading UTF-8 byte-order mark.
std::string_view StripBOM(std::string_view s);

}  // namespace vexo::base
