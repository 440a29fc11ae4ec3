/*
 * Quotes a value as an ABL string literal, putting a tilde before each byte that could end or
 * change it.
 */
#include "internal/abl/string_literal.h"

namespace vexo::abl {

std::string StringLiteral(std::string_view value) {
  std::string out;
  // Two quotes are the least the result needs; each escaped byte makes it longer.
  out.reserve(value.size() + 2);
  out += '"';
  for (char c : value) {
    switch (c) {
      case '~':
      case '"':
      case '\\':
      case '{':
        out += '~';
        out += c;
        break;
      case '\n':
        out += "~n";
        break;
      case '\r':
        out += "~r";
        break;
      case '\t':
        out += "~t";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace vexo::abl
