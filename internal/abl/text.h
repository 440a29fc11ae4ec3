// Small ASCII text helpers shared by the lexer, the preprocessor and its expression evaluator.
#pragma once

#include <string>
#include <string_view>

namespace vexo::abl {

/// `s` without leading and trailing blanks, tabs, line feeds, vertical tabs, form feeds and
/// carriage returns. A view into `s`.
std::string_view TrimSpace(std::string_view s);

/// Whether `a` and `b` are equal when ASCII letters are compared without regard to case.
bool EqualFold(std::string_view a, std::string_view b);

/// `s` with the ASCII letters A to Z lower-cased; other bytes unchanged.
std::string ToLowerASCII(std::string_view s);

/// `s` with the ASCII letters a to z upper-cased; other bytes unchanged.
std::string ToUpperASCII(std::string_view s);

}  // namespace vexo::abl
