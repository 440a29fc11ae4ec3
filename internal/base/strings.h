// Byte-wise ASCII text helpers: case and white space of the ASCII range only. Bytes from 0x80 up
// (UTF-8 sequences included) pass through unchanged and never count as white space or letters;
// text that needs Unicode rules uses the reference's own helpers instead.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace vexo::base
