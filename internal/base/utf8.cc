/*
 * Decodes, encodes, checks and case-maps UTF-8 text. DecodeRune is the one decoder under Shorten,
 * ToValidUTF8, IsValidUTF8 and MapRunes, and AppendRune is the one encoder. Case mapping and
 * IsLetterOrDigit read a UTF-8 locale object that Utf8Locale creates once and shares. When no such
 * locale exists, TableLower lowers text and upper-casing changes ASCII only.
 */
#include "internal/base/utf8.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <cstring>

namespace vexo::base {
namespace {

// A UTF-8 LC_CTYPE locale made once; (locale_t)0 when the system has none.
locale_t Utf8Locale() {
  // A function-local static is initialised once, even under concurrent first calls, so every
  // thread gets the same handle; it tries "C.UTF-8" first, then "C.utf8".
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (l == locale_t(0)) l = newlocale(LC_CTYPE_MASK, "C.utf8", locale_t(0));
    return l;
  }();
  return loc;
}

// The lower case of the capitals that matter most, for a system without a UTF-8 locale: Latin-1
// (but for the multiplication sign), Latin Extended-A, Greek and Cyrillic.
int32_t TableLower(int32_t r) {
  if (r < 0xc0) return r;
  // Latin-1 capitals lie 32 below their small letters, e.g. 0xC9 gives 0xE9; 0xD7 is kept as it
  // is.
  if (r <= 0xde) return r == 0xd7 ? r : r + 32;
  // This must come before the next range, where 0x130 | 1 would give 0x131, the dotless i.
  if (r == 0x130) return 'i';  // the dotted capital I lowers to a plain i
  // In these ranges each capital is even and its small letter is the next odd number, e.g. 0x110
  // gives 0x111.
  if (r >= 0x100 && r <= 0x137) return r | 1;
  // Here the capital is odd and the small letter even, e.g. 0x139 gives 0x13A.
  if (r >= 0x139 && r <= 0x148) return (r & 1) ? r + 1 : r;
  if (r >= 0x14a && r <= 0x177) return r | 1;
  if (r == 0x178) return 0xff;
  if (r >= 0x179 && r <= 0x17e) return (r & 1) ? r + 1 : r;
  if (r >= 0x391 && r <= 0x3ab && r != 0x3a2) return r + 32;
  if (r >= 0x410 && r <= 0x42f) return r + 32;
  // This block lies 80 below its small letters, e.g. 0x401 gives 0x451.
  if (r >= 0x400 && r <= 0x40f) return r + 80;
  return r;
}

template <class Map>
std::string MapRunes(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(map(c)));
      ++i;
      continue;
    }
    auto [r, n] = DecodeRune(text.substr(i));
    // A byte that isn't valid UTF-8 is copied unchanged, and n is 1, so the next byte is examined
    // on its own.
    if (r < 0) {
      out.push_back(text[i]);
    } else {
      AppendRune(out, map(r));
    }
    i += n;
  }
  return out;
}

}  // namespace

std::string Shorten(std::string_view text, size_t chars) {
  size_t i = 0;
  size_t n = 0;
  // Counts characters by DecodeRune's lengths. For example, "héllo" with chars 2 stops at byte 3
  // and gives "hé…".
  while (i < text.size() && n < chars) {
    i += DecodeRune(text.substr(i)).second;
    ++n;
  }
  // DecodeRune never reports more bytes than remain, so reaching the end means the text has at
  // most `chars` characters.
  if (i >= text.size()) return std::string(text);
  return std::string(text.substr(0, i)) + "…";
}

std::pair<int32_t, size_t> DecodeRune(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  size_t n;
  int32_t r, min;
  // Lead bytes 0xC0, 0xC1 and 0xF5 and above are refused outright.
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2, r = c & 0x1f, min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3, r = c & 0x0f, min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  if (s.size() < n) return {-1, 1};
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xc0) != 0x80) return {-1, 1};
    r = (r << 6) | (b(i) & 0x3f);
  }
  // `min` refuses overlong forms, e.g. E0 80 80 decodes to 0, which is below 0x800.
  if (r < min || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return {-1, 1};
  return {r, n};
}

void AppendRune(std::string& out, int32_t r) {
  // Any value that can't be encoded is written as U+FFFD.
  if (r < 0 || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) r = 0xfffd;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3f)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3f)));
  }
}

bool IsPrintableRune(int32_t r) {
  if (r < 0x20 || (r >= 0x7f && r < 0xa0)) return false;
  if (r == 0xad || r == 0x2028 || r == 0x2029 || r == 0xfeff) return false;
  if ((r >= 0x200b && r <= 0x200f) || (r >= 0x202a && r <= 0x202e)) return false;
  // This matches the last two code points of every plane, e.g. U+FFFE and U+10FFFF.
  if ((r & 0xfffe) == 0xfffe) return false;
  if (r >= 0xe000 && r <= 0xf8ff) return false;
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    auto [r, n] = DecodeRune(s.substr(i));
    if (r < 0) {
      // Each bad byte becomes its own U+FFFD, because n is 1 here.
      out += "\xef\xbf\xbd";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

bool IsValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Eight bytes at a time while they are all ASCII, which most text is.
    uint64_t word;
    while (i + sizeof word <= s.size()) {
      std::memcpy(&word, s.data() + i, sizeof word);
      // A high bit anywhere in the word ends the fast path. After the next character has been
      // checked, the outer loop returns to word steps.
      if (word & 0x8080808080808080ULL) break;
      i += sizeof word;
    }
    if (i >= s.size()) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    auto [r, n] = DecodeRune(s.substr(i));
    if (r < 0) return false;
    i += n;
  }
  return true;
}

std::string_view StripBOM(std::string_view s) {
  return s.substr(0, 3) == "\xef\xbb\xbf" ? s.substr(3) : s;
}

int32_t LowerRune(int32_t rune) {
  // ASCII is handled without the locale, so its result never depends on whether a locale exists.
  if (rune < 0x80) return rune >= 'A' && rune <= 'Z' ? rune + 32 : rune;
  if (locale_t loc = Utf8Locale(); loc != locale_t(0)) {
    return static_cast<int32_t>(towlower_l(static_cast<wint_t>(rune), loc));
  }
  return TableLower(rune);
}

int32_t UpperRune(int32_t rune) {
  if (rune < 0x80) return rune >= 'a' && rune <= 'z' ? rune - 32 : rune;
  locale_t loc = Utf8Locale();
  if (loc == locale_t(0)) return rune;
  return static_cast<int32_t>(towupper_l(static_cast<wint_t>(rune), loc));
}

std::string UnicodeLower(std::string_view s) { return MapRunes(s, LowerRune); }

std::string UnicodeUpper(std::string_view s) { return MapRunes(s, UpperRune); }

bool IsLetterOrDigit(int32_t rune) {
  if (rune < 0x80) {
    return (rune >= 'a' && rune <= 'z') || (rune >= 'A' && rune <= 'Z') ||
           (rune >= '0' && rune <= '9');
  }
  locale_t loc = Utf8Locale();
  // Without a locale, a character beyond ASCII never counts as a letter or digit.
  return loc != locale_t(0) && iswalnum_l(static_cast<wint_t>(rune), loc) != 0;
}

}  // namespace vexo::base
