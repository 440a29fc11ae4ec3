// Small UTF-8 helpers: decoding and encoding characters, validity, and the Unicode case rule.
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

/// The lower-case form of `rune` by the Unicode simple case mapping, one character for one
/// ("İ", U+0130, gives "i"). The C library's UTF-8 case table decides, read through a locale
/// object of its own (never the process-wide locale, which other code may change); where the
/// system has no UTF-8 locale, a table of its own lowers the capitals of ASCII, Latin-1, Latin
/// Extended-A, Greek and Cyrillic. The one rule for text compared without regard to case beyond
/// ASCII: ABL names (tables, fields, indexes, sequences, databases), search words, reference
/// texts. Safe to call from any thread.
int32_t LowerRune(int32_t rune);

/// The upper-case form of `rune` by the C library's UTF-8 case table, as LowerRune reads it;
/// only ASCII is changed where the system has no UTF-8 locale.
int32_t UpperRune(int32_t rune);

/// `s` with every character lower-cased by LowerRune (upper-cased by UpperRune); bytes that are
/// not part of valid UTF-8 stay as they are. Text of ASCII alone gives what base::Lower
/// (base::Upper) gives.
std::string UnicodeLower(std::string_view s);
std::string UnicodeUpper(std::string_view s);

/// Whether `rune` is a letter or a digit: the ASCII ones, and beyond ASCII those the C
/// library's UTF-8 character classes name (read as LowerRune reads them; none where the system
/// has no UTF-8 locale).
bool IsLetterOrDigit(int32_t rune);

/// A text of more than `chars` characters as its first `chars` and "…"; shorter texts unchanged.
/// A byte that is not part of valid UTF-8 counts as one character.
std::string Shorten(std::string_view text, size_t chars);

/// `s` without a leading UTF-8 byte-order mark.
std::string_view StripBOM(std::string_view s);

}  // namespace vexo::base
