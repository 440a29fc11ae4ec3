/*
 * Locates the trailer of a .df text and reads from it. FindTrailer tries the trailer expression's
 * matches in order and takes the first whose start has an even number of double quotes before it,
 * so a match inside a quoted string is passed over. CodePageSetting takes the value of the last
 * cpstream setting line. FormatByteCount renders an offset the way the trailer writes it.
 */
#include "internal/schema/trailer.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdio>

#include "internal/schema/names.h"

namespace vexo::schema {

namespace {

const RE2& TrailerExpression() {
  // Compiled on the first call and kept for the life of the program; a function-local static is
  // initialized once even when threads race to the first call.
  static const RE2* const re = [] {
    RE2::Options options;
    // Bytes, not UTF-8: the text is not decoded yet and may be in a single-byte code page.
    options.set_encoding(RE2::Options::EncodingLatin1);
    return new RE2(R"((?m)^\.\r?\nPSC\r?\n((?:.*\r?\n)*?)\.\r?\n(\d+)\s*$)", options);
  }();
  return *re;
}

}  // namespace

TrailerMatch FindTrailer(std::string_view text) {
  const RE2& re = TrailerExpression();
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[3];
  size_t from = 0;
  size_t counted = 0;  // quotes before `counted` have been counted into `quotes`
  size_t quotes = 0;
  while (from <= text.size()) {
    if (!re.Match(input, from, text.size(), RE2::UNANCHORED, groups, 3)) break;
    size_t start = static_cast<size_t>(groups[0].data() - text.data());
    // Quotes are counted only over the stretch since the last candidate, so the text is counted
    // once in all: candidates at 100 and 250 count bytes 0..100, then 100..250.
    quotes += static_cast<size_t>(std::count(text.begin() + counted, text.begin() + start, '"'));
    counted = start;
    if (quotes % 2 == 0) {
      TrailerMatch m;
      m.Found = true;
      m.Start = start;
      m.Psc = text.find("PSC", start);
      m.Settings = std::string_view(groups[1].data(), groups[1].size());
      m.CountBegin = static_cast<size_t>(groups[2].data() - text.data());
      m.CountEnd = m.CountBegin + groups[2].size();
      return m;
    }
    // An odd count means this match began inside quoted text, so the search goes on one byte
    // further.
    from = start + 1;
  }
  return {};
}

std::string CodePageSetting(std::string_view settings) {
  std::string code_page;
  size_t pos = 0;
  while (pos < settings.size()) {
    size_t nl = settings.find('\n', pos);
    if (nl == std::string_view::npos) nl = settings.size();
    std::string_view line = settings.substr(pos, nl - pos);
    pos = nl + 1;
    auto blank = [](char c) {
      return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // A later line overwrites an earlier one, so the last cpstream setting wins.
    if (IsKeyword(line.substr(0, eq), "CPSTREAM")) code_page = std::string(line.substr(eq + 1));
  }
  return code_page;
}

std::string FormatByteCount(size_t count) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%010zu", count);
  return buf;
}

}  // namespace vexo::schema
