/*
 * Decodes the bytes of a .df file into UTF-8 according to the code page named in its trailer.
 * DecodingOf turns the name, with case and "_" ignored, into one of a few decodings. The
 * single-byte pages go through SingleByte with kHighHalves: offset 0 selects the Windows-1252
 * half, and offset 128 selects the ISO 8859-15 half. UTF-8 goes through CleanUTF8.
 * DecodesUnchanged predicts whether the decoded text would equal the input bytes.
 */
#include "internal/schema/codepage.h"

#include <array>
#include <cstdint>

#include "internal/base/format.h"
#include "internal/base/utf8.h"
#include "internal/schema/names.h"

namespace vexo::schema {

namespace {

// kGuess covers an empty or UNDEFINED page; kUnknown covers any name not listed, which
// DecodeCodePage refuses.
enum class Decoding { kUTF8, kWindows1252, kLatin1, kLatin9, kGuess, kUnknown };

// The upper halves of Windows-1252 (first 128 entries) and ISO 8859-15 (last 128). A 0 entry
// stands for the code point with the byte's own number; that is how Windows-1252's undefined
// bytes 81, 8D, 8F, 90 and 9D come out, which the C library's converter would refuse.
constexpr std::array<uint16_t, 256> kHighHalves = [] {
  // Zero-initialized, so every entry not set below means "the byte's own number".
  std::array<uint16_t, 256> t{};
  constexpr uint16_t cp1252[32] = {
      0x20ac, 0,      0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,  // 80-87
      0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017d, 0,       // 88-8F
      0,      0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,  // 90-97
      0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0,      0x017e, 0x0178,  // 98-9F
  };
  // Only the first 32 entries, for bytes 80 to 9F, are filled; entries 32 to 127 stay 0, so bytes
  // A0 to FF keep their numbers.
  for (int i = 0; i < 32; ++i) t[i] = cp1252[i];
  // ISO 8859-15 differs from Latin-1 in eight places.
  t[128 + 0x24] = 0x20ac;
  t[128 + 0x26] = 0x0160;
  t[128 + 0x28] = 0x0161;
  t[128 + 0x34] = 0x017d;
  t[128 + 0x38] = 0x017e;
  t[128 + 0x3c] = 0x0152;
  t[128 + 0x3d] = 0x0153;
  t[128 + 0x3e] = 0x0178;
  return t;
}();

Decoding DecodingOf(std::string_view code_page) {
  // For example, "iso_8859_1" becomes "ISO-8859-1" after the upper-casing and the loop below.
  std::string name = UpperKeyword(code_page);
  for (char& c : name) {
    if (c == '_') c = '-';
  }
  if (name == "UTF-8" || name == "UTF8") return Decoding::kUTF8;
  if (name == "1252" || name == "CP1252" || name == "WINDOWS-1252") return Decoding::kWindows1252;
  if (name == "ISO8859-1" || name == "ISO-8859-1") return Decoding::kLatin1;
  if (name == "ISO8859-15" || name == "ISO-8859-15") return Decoding::kLatin9;
  if (name.empty() || name == "UNDEFINED") return Decoding::kGuess;
  return Decoding::kUnknown;
}

std::string SingleByte(std::string_view bytes, size_t table_offset) {
  std::string out;
  // Each high byte becomes two or three UTF-8 bytes, so an eighth more space is reserved.
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char ch : bytes) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
      continue;
    }
    // table_offset picks the half; for example, byte A4 with offset 128 reads entry 128 + 0x24.
    uint16_t cp = kHighHalves[table_offset + b - 0x80];
    // A 0 entry keeps the byte's value as the code point, so E9 becomes U+00E9, which takes two
    // bytes.
    base::AppendRune(out, cp == 0 ? b : cp);
  }
  return out;
}

// UTF-8 with every run of invalid bytes written as one U+FFFD.
std::string CleanUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  bool in_bad_run = false;
  while (i < bytes.size()) {
    size_t start = i;
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    if (i > start) {
      out.append(bytes.substr(start, i - start));
      in_bad_run = false;
      continue;
    }
    // r < 0 marks bytes that don't start a valid sequence; n is how far to advance, so the loop
    // makes progress only when n is at least 1.
    auto [r, n] = base::DecodeRune(bytes.substr(i));
    if (r < 0) {
      // Only the first bad sequence of a run writes the replacement, so FF FE in a row gives a
      // single U+FFFD.
      if (!in_bad_run) out += "\xef\xbf\xbd";
      in_bad_run = true;
    } else {
      out.append(bytes.substr(i, n));
      in_bad_run = false;
    }
    i += n;
  }
  return out;
}

}  // namespace

base::Result<std::string> DecodeCodePage(std::string_view bytes, std::string_view code_page) {
  switch (DecodingOf(code_page)) {
    case Decoding::kUTF8:
      return CleanUTF8(base::StripBOM(bytes));
    case Decoding::kWindows1252:
      return SingleByte(bytes, 0);
    case Decoding::kLatin1: {
      std::string out;
      out.reserve(bytes.size());
      // Latin-1 maps each byte to the code point with the same number, so no table is needed.
      for (char ch : bytes) base::AppendRune(out, static_cast<unsigned char>(ch));
      return out;
    }
    case Decoding::kLatin9:
      return SingleByte(bytes, 128);
    case Decoding::kGuess:
      // Valid UTF-8 only has its byte-order mark dropped, since there are no bad bytes to replace;
      // anything else is read as Windows-1252.
      if (base::IsValidUTF8(bytes)) return std::string(base::StripBOM(bytes));
      return SingleByte(bytes, 0);
    case Decoding::kUnknown:
      break;
  }
  // The wrapped error lets callers recognize this refusal with Is(ErrUnreadableCodePage()) and add
  // their own hint about dumping in UTF-8.
  return base::Error::Wrap(
      base::Format("the .df file is in code page %s, which VE-XO can't read: dump it in UTF-8",
                   code_page),
      ErrUnreadableCodePage());
}

const base::Error& ErrUnreadableCodePage() {
  // A single instance, built on the first call and returned by every call.
  static const base::Error err = base::Error::New("unreadable code page");
  return err;
}

bool DecodesUnchanged(std::string_view bytes, std::string_view code_page) {
  switch (DecodingOf(code_page)) {
    case Decoding::kUTF8:
    case Decoding::kGuess:
      // A byte-order mark makes the stripped size differ, and decoding would drop it, so the bytes
      // count as changed.
      return base::StripBOM(bytes).size() == bytes.size() && base::IsValidUTF8(bytes);
    case Decoding::kWindows1252:
    case Decoding::kLatin1:
    case Decoding::kLatin9:
      // Each single-byte page turns any byte of 80 or above into a multi-byte sequence, even
      // Latin-1's, so only all-ASCII input comes back unchanged.
      for (char ch : bytes) {
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
      }
      return true;
    case Decoding::kUnknown:
      break;
  }
  return false;
}

}  // namespace vexo::schema
