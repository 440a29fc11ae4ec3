/*
 * ASCII-only trimming, case-blind comparison and case conversion; every byte outside A to Z and a
 * to z passes through unchanged, so multibyte text is never altered.
 */
#include "internal/abl/text.h"

namespace vexo::abl {
namespace {

bool IsTrimmed(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Shifts A to Z by the fixed ASCII distance; for example 'Q' (81) becomes 'q' (113).
char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsTrimmed(s[b])) ++b;
  while (e > b && IsTrimmed(s[e - 1])) --e;
  // An all-blank input leaves b equal to e, giving an empty view.
  return s.substr(b, e - b);
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Folding keeps the byte count, so different lengths can never match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerASCII(c);
  return out;
}

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return out;
}

}  // namespace vexo::abl
