/*
 * Compares schema names without regard to case, and matches ASCII keywords. SameName tries a
 * byte-wise ASCII check first and falls back to comparing full Unicode lower-case forms; the
 * keyword helpers fold only the letters a to z.
 */
#include "internal/schema/names.h"

#include "internal/base/utf8.h"

namespace vexo::schema {

std::string LowerName(std::string_view name) { return base::UnicodeLower(name); }

bool SameName(std::string_view a, std::string_view b) {
  // Names of different byte lengths can still match once Unicode-lowered, so only equal lengths
  // try the ASCII shortcut.
  if (a.size() == b.size()) {
    bool ascii_equal = true;
    for (size_t i = 0; i < a.size(); ++i) {
      unsigned char x = static_cast<unsigned char>(a[i]);
      unsigned char y = static_cast<unsigned char>(b[i]);
      // A non-ASCII byte on either side leaves the answer to LowerName.
      if (x >= 0x80 || y >= 0x80) {
        ascii_equal = false;
        break;
      }
      if (x >= 'A' && x <= 'Z') x += 32;
      if (y >= 'A' && y <= 'Z') y += 32;
      if (x != y) return false;
    }
    if (ascii_equal) return true;
  }
  return LowerName(a) == LowerName(b);
}

std::string UpperKeyword(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

bool IsKeyword(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != upper[i]) return false;
  }
  return true;
}

}  // namespace vexo::schema
