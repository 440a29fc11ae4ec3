/*
 * Converts help and message bytes to UTF-8 and tests, trims and splits text by Unicode white
 * space. DecodeText keeps valid UTF-8 only when it is plain ASCII or declares a UTF-8 charset near
 * its start; otherwise it maps every byte through Windows-1252. TrimSpace and Fields find white
 * space through SpaceAt, and TrimSpace also through SpaceBefore, so they all agree through
 * IsSpaceRune. Their results are views into the caller's buffer.
 */
#include "internal/ref/text.h"

#include <re2/re2.h>

#include "internal/base/utf8.h"

namespace vexo::ref {
namespace {

// Windows-1252 at 0x80 to 0x9F; the undefined bytes map to the C1 control of the same number.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Any byte at 0x80 or above is part of a multibyte character, so the text is ASCII only when none
// occurs; empty text counts as ASCII.
bool IsASCII(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string DecodeText(std::string_view bytes) {
  if (base::IsValidUTF8(bytes)) {
    static const RE2 kCharset("(?i)charset\\s*=\\s*\"?utf-8");
    // Valid UTF-8 with high bytes and no charset in its first 1,024 bytes is still re-read, so the
    // bytes C3 A9 become two characters, U+00C3 and U+00A9.
    if (IsASCII(bytes) || RE2::PartialMatch(bytes.substr(0, 1024), kCharset)) {
      return std::string(bytes);
    }
  }
  std::string out;
  // Every byte at 0x80 or above grows to two or three bytes, so an eighth extra is reserved up
  // front.
  out.reserve(bytes.size() + bytes.size() / 8);
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0xA0) {
      // Bytes 0x80 to 0x9F index the 32-entry table; byte 0x85, for example, reads entry 5.
      base::AppendRune(out, kCp1252High[c - 0x80]);
    } else {
      base::AppendRune(out, c);
    }
  }
  return out;
}

bool AllWords(std::string_view text, const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    // A plain byte search: a word also matches inside a longer word, and an empty word always
    // matches.
    if (text.find(w) == std::string_view::npos) return false;
  }
  return true;
}

bool IsSpaceRune(int32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // Negative values, such as a failed decode, land here and give false.
      return r >= 0x2000 && r <= 0x200A;
  }
}

namespace {

// The length of the white-space character at the start of s, or 0.
size_t SpaceAt(std::string_view s) {
  // s must not be empty; an ASCII byte is decided without decoding.
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return IsSpaceRune(c) ? 1 : 0;
  auto [r, n] = base::DecodeRune(s);
  return r >= 0 && IsSpaceRune(r) ? n : 0;
}

// The length of the white-space character that ends s, or 0.
size_t SpaceBefore(std::string_view s) {
  const unsigned char c = static_cast<unsigned char>(s.back());
  if (c < 0x80) return IsSpaceRune(c) ? 1 : 0;
  size_t start = s.size() - 1;
  // Steps back over at most three continuation bytes (10xxxxxx) to the last character's lead byte.
  while (start > 0 && s.size() - start < 4 &&
         (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  auto [r, n] = base::DecodeRune(s.substr(start));
  // The character must end exactly at the end of s; a trailing fragment trims nothing.
  return r >= 0 && start + n == s.size() && IsSpaceRune(r) ? n : 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    const size_t n = SpaceAt(s);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    const size_t n = SpaceBefore(s);
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0, i = 0;
  bool in_field = false;
  while (i < s.size()) {
    const size_t n = SpaceAt(s.substr(i));
    if (n > 0) {
      if (in_field) out.push_back(s.substr(start, i - start));
      in_field = false;
      i += n;
      continue;
    }
    if (!in_field) start = i;
    in_field = true;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : base::DecodeRune(s.substr(i)).second;
  }
  // Empty or all-space text yields no fields.
  if (in_field) out.push_back(s.substr(start));
  return out;
}

}  // namespace vexo::ref
