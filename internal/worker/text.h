// Small text helpers shared by this package's readers.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/strings.h"

namespace vexo::worker::text {

/// Whether `s` contains `part`, ASCII letters compared without regard to case.
inline bool ContainsFold(std::string_view s, std::string_view part) {
  return base::Lower(s).find(base::Lower(part)) != std::string::npos;
}

/// Splits at every `sep`; an empty text gives one empty piece.
inline std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? s.npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

/// Every "\r\n" written "\n".
inline std::string CrlfToLf(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out.push_back(s[i]);
  }
  return out;
}

/// A whole decimal number of digits only (no sign, no blanks), within int64; false otherwise.
inline bool ParseDigits(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace vexo::worker::text
