// The trailer that ends a .df text:
//
//   .
//   PSC
//   cpstream=UTF-8        (any number of setting lines, name=value)
//   .
//   0000012345            (the byte offset at which "PSC" begins, ten digits)
//
// It is found by the expression "(?m)^\.\r?\nPSC\r?\n((?:.*\r?\n)*?)\.\r?\n\d+\s*$", but only
// where its first line lies outside quoted text: a multi-line description that happens to hold
// such lines does not end the schema.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexo::schema {

/// Where a trailer lies in a text.
struct TrailerMatch {
  bool Found = false;
  size_t Start = 0;           // offset of its "." line: the body is everything before
  size_t Psc = 0;             // offset of "PSC"
  std::string_view Settings;  // the setting lines between "PSC" and the closing "."
  size_t CountBegin = 0;      // the byte count's digits
  size_t CountEnd = 0;
};

/// The first trailer of `text` that begins outside quoted text. Thread-safe.
TrailerMatch FindTrailer(std::string_view text);

/// The code page named by the last "cpstream=" setting line (name without regard to case,
/// touching the "="), as written; empty when none.
std::string CodePageSetting(std::string_view settings);

/// The byte count as the trailer writes it: ten decimal digits with leading zeros.
std::string FormatByteCount(size_t count);

}  // namespace vexo::schema
