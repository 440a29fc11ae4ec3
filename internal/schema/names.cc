#include "internal/schema/names.h"

#include "internal/base/utf8.h"

namespace vexo::schema {

namespace {

int32_t LowerRune(int32_t r) {
  if (r >= 'A' && r <= 'Z') return r + 32;
  if (r < 0xc0) return r;
  if (r <= 0xde) return r == 0xd7 ? r : r + 32;  // Latin-1, but for the multiplication sign
  if (r >= 0x100 && r <= 0x137) return (r % 2 == 0) ? r + 1 : r;
  if (r >= 0x139 && r <= 0x148) return (r % 2 == 1) ? r + 1 : r;
  if (r >= 0x14a && r <= 0x177) return (r % 2 == 0) ? r + 1 : r;
  if (r == 0x178) return 0xff;
  if (r >= 0x179 && r <= 0x17e) return (r % 2 == 1) ? r + 1 : r;
  if (r >= 0x391 && r <= 0x3a9 && r != 0x3a2) return r + 32;  // Greek capitals
  if (r >= 0x410 && r <= 0x42f) return r + 32;                // Cyrillic capitals
  if (r >= 0x400 && r <= 0x40f) return r + 80;
  return r;
}

}  // namespace

std::string LowerName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c));
      ++i;
      continue;
    }
    auto [r, n] = base::DecodeRune(name.substr(i));
    if (r < 0) {
      out.push_back(name[i]);
    } else {
      int32_t lower = LowerRune(r);
      if (lower == r) {
        out.append(name.substr(i, n));
      } else {
        base::AppendRune(out, lower);
      }
    }
    i += n;
  }
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() == b.size()) {
    bool ascii_equal = true;
    for (size_t i = 0; i < a.size(); ++i) {
      unsigned char x = static_cast<unsigned char>(a[i]);
      unsigned char y = static_cast<unsigned char>(b[i]);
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
