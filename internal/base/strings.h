// Byte-wise ASCII text helpers: case and white space of the ASCII range only. Bytes from 0x80 up
// (UTF-8 sequences included) pass through unchanged and never count as white space or letters;
// text that needs Unicode rules uses those of utf8.h instead.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::base {

/// The ASCII white space: blank, tab, line feed, vertical tab, form feed, carriage return.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

/// `s` with the ASCII letters A to Z lower-cased; other bytes unchanged.
std::string Lower(std::string_view s);

/// `s` with the ASCII letters a to z upper-cased; other bytes unchanged.
std::string Upper(std::string_view s);

/// `s` without any of the bytes of `cutset` at either end. A view into `s`.
std::string_view Trim(std::string_view s, std::string_view cutset);

/// `s` without ASCII white space (kAsciiSpace) at either end. A view into `s`.
std::string_view TrimSpace(std::string_view s);

/// Whether `a` and `b` are equal when the ASCII letters are compared without regard to case.
bool EqualFold(std::string_view a, std::string_view b);

/// Whether `s` contains `part`, ASCII letters compared without regard to case.
bool ContainsFold(std::string_view s, std::string_view part);

/// The pieces of `s` between each `sep`: an empty text gives one empty piece, "a,,b" gives "a",
/// "" and "b".
std::vector<std::string> Split(std::string_view s, char sep);

/// Whether `word` is one of `words`, byte for byte.
bool OneOf(std::string_view word, std::initializer_list<std::string_view> words);

/// Whether `items` holds `item`, byte for byte.
bool Contains(const std::vector<std::string>& items, std::string_view item);

/// The items joined with `sep` between each two: "" for none, the item itself for one.
std::string Join(const std::vector<std::string>& items, std::string_view sep);

/// `text` with every occurrence of `from` (not empty) replaced by `to`, left to right; a
/// replacement is not searched again.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

/// The value of an ASCII hexadecimal digit (0-9, a-f, A-F); -1 for any other byte.
int HexDigit(char c);

/// The last part of a dotted name: the text after its last ".", the whole name without one
/// ("Customer" of "sports.Customer", "Order" of "acme.sales.Order"). A view into `name`.
std::string_view Unqualified(std::string_view name);

}  // namespace vexo::base
