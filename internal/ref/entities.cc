#include "internal/ref/entities.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

#include "internal/base/utf8.h"

namespace vexo::ref {
namespace {

// Texts in place rather than behind pointers: a table of pointers is relocated by the loader
// in every process at start, which writes (and so copies) each of its pages before main.
struct EntityRow {
  char Name[33];  // at most 32 characters
  char Text[7];   // at most two code points
};
struct ReplacedCharref {
  uint32_t Number;
  char Text[4];  // one code point
};

#include "internal/ref/entities_table.inc"

// The text of the reference `name`; nullopt when there is none.
std::optional<std::string_view> FindEntity(std::string_view name) {
  const auto* end = std::end(kEntities);
  const auto* it = std::lower_bound(
      std::begin(kEntities), end, name,
      [](const EntityRow& row, std::string_view n) { return std::string_view(row.Name) < n; });
  if (it == end || std::string_view(it->Name) != name) return std::nullopt;
  return std::string_view(it->Text);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexValue(char c) { return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Characters that end a reference name.
bool EndsName(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' ||
         c == ';';
}

void AppendNumber(std::string& out, uint64_t num) {
  const auto* replaced = std::find_if(std::begin(kReplacedCharrefs), std::end(kReplacedCharrefs),
                                      [&](const ReplacedCharref& r) { return r.Number == num; });
  if (replaced != std::end(kReplacedCharrefs)) {
    out += replaced->Text;
  } else if ((num >= 0xD800 && num <= 0xDFFF) || num > 0x10FFFF) {
    base::AppendRune(out, 0xFFFD);
  } else if (!std::binary_search(std::begin(kDroppedCodepoints), std::end(kDroppedCodepoints),
                                 static_cast<uint32_t>(num))) {
    base::AppendRune(out, static_cast<int32_t>(num));
  }
}

}  // namespace

std::string UnescapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  for (;;) {
    const size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out += text.substr(i);
      return out;
    }
    out += text.substr(i, amp - i);
    size_t j = amp + 1;
    if (j < n && text[j] == '#') {
      size_t k = j + 1;
      const bool hex = k + 1 < n && (text[k] == 'x' || text[k] == 'X') && IsHexDigit(text[k + 1]);
      if (hex) ++k;
      const size_t first = k;
      uint64_t num = 0;
      while (k < n && (hex ? IsHexDigit(text[k]) : IsDigit(text[k]))) {
        num = num * (hex ? 16 : 10) + static_cast<uint64_t>(HexValue(text[k]));
        num = std::min<uint64_t>(num, 0x110000);  // anything larger decodes alike
        ++k;
      }
      if (k == first) {
        out += '&';
        i = j;
        continue;
      }
      if (k < n && text[k] == ';') ++k;
      AppendNumber(out, num);
      i = k;
      continue;
    }
    // A name of up to 32 characters, then an optional ";".
    size_t k = j;
    for (int chars = 0; k < n && chars < 32 && !EndsName(text[k]); ++chars) {
      const unsigned char c = static_cast<unsigned char>(text[k]);
      k += c < 0x80 ? 1 : base::DecodeRune(text.substr(k)).second;
    }
    if (k == j) {
      out += '&';
      i = j;
      continue;
    }
    if (k < n && text[k] == ';') ++k;
    const std::string_view s = text.substr(j, k - j);
    i = k;
    if (const std::optional<std::string_view> value = FindEntity(s)) {
      out += *value;
      continue;
    }
    // The longest name that may go without its ";" (names are ASCII, so bytes serve).
    bool found = false;
    for (size_t x = s.size() - 1; x >= 2 && x < s.size(); --x) {
      if (const std::optional<std::string_view> value = FindEntity(s.substr(0, x))) {
        out += *value;
        out += s.substr(x);
        found = true;
        break;
      }
    }
    if (!found) {
      out += '&';
      out += s;
    }
  }
}

}  // namespace vexo::ref
