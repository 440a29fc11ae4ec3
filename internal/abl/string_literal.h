// ABL string literals written by the system: values that callers or templates give are put into
// ABL text (generated source, data queries) only through this one quoting.
#pragma once

#include <string>
#include <string_view>

namespace vexo::abl {

/// The value as an ABL string literal in double quotes that nothing in the value can end or
/// change, on any platform: "~" doubled, a double quote written ~", "\" written ~\ (OpenEdge on
/// UNIX also reads a backslash as an escape), "{" written ~{ (the preprocessor expands braces
/// even inside strings), a line feed ~n, a carriage return ~r and a tab ~t. Every other byte is
/// kept, so the literal reads back as exactly the value.
std::string StringLiteral(std::string_view value);

}  // namespace vexo::abl
