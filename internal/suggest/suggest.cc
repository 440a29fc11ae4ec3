/*
 * Ranks candidate names by how close they are to a given name. Fold lower-cases text and maps
 * accented Latin letters to their base letter through a table built on first use. Runes turns
 * folded text into code points for DistanceRunes, a two-row edit distance. Closest folds the query
 * once, scores each distinct folded candidate against the query and against the last segments of
 * both, falls back to containment when no distance fits, then sorts by score, length and bytes.
 */
#include "internal/suggest/suggest.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <unordered_set>

#include "internal/base/utf8.h"

namespace vexo::suggest {
namespace {

// Accented lower-case Latin letters onto their base letter; 0 where a code point has none.
const std::array<char, 0x180>& AccentTable() {
  // The lambda runs once, on the first call; later calls get the same table.
  static const std::array<char, 0x180> table = [] {
    struct Row {
      char Base;
      std::initializer_list<int> Points;
    };
    const Row rows[] = {
        {'a', {0xe0, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0x101, 0x103, 0x105}},
        {'c', {0xe7, 0x107, 0x109, 0x10b, 0x10d}},
        {'d', {0x10f, 0x111}},
        {'e', {0xe8, 0xe9, 0xea, 0xeb, 0x113, 0x115, 0x117, 0x119, 0x11b}},
        {'g', {0x11d, 0x11f, 0x121, 0x123}},
        {'h', {0x125, 0x127}},
        {'i', {0xec, 0xed, 0xee, 0xef, 0x129, 0x12b, 0x12d, 0x12f, 0x131}},
        {'j', {0x135}},
        {'k', {0x137}},
        {'l', {0x13a, 0x13c, 0x13e, 0x140, 0x142}},
        {'n', {0xf1, 0x144, 0x146, 0x148, 0x149}},
        {'o', {0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf8, 0x14d, 0x14f, 0x151}},
        {'r', {0x155, 0x157, 0x159}},
        {'s', {0x15b, 0x15d, 0x15f, 0x161}},
        {'t', {0x163, 0x165, 0x167}},
        {'u', {0xf9, 0xfa, 0xfb, 0xfc, 0x169, 0x16b, 0x16d, 0x16f, 0x171, 0x173}},
        {'w', {0x175}},
        {'y', {0xfd, 0xff, 0x177}},
        {'z', {0x17a, 0x17c, 0x17e}},
    };
    // Zero-initialised, so every code point below 0x180 that no row lists keeps 0, which Fold
    // reads as "no base letter".
    std::array<char, 0x180> t{};
    for (const Row& row : rows) {
      for (int p : row.Points) t[p] = row.Base;
    }
    return t;
  }();
  return table;
}

// The text as code points; a byte that is not part of valid UTF-8 counts as one character.
std::vector<int32_t> Runes(std::string_view s) {
  std::vector<int32_t> out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto [r, n] = base::DecodeRune(s);
    // An invalid byte b becomes -b-1, so byte 0xff gives -256. The value is negative, so it never
    // equals a decoded code point. Each byte value gets its own number, including 0, so two
    // different stray bytes still count as a substitution.
    out.push_back(r < 0 ? -static_cast<int32_t>(static_cast<unsigned char>(s[0])) - 1 : r);
    s.remove_prefix(n);
  }
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    // Advances by whatever length DecodeRune reports, so an invalid byte counts as one character,
    // as in Runes.
    s.remove_prefix(base::DecodeRune(s).second);
    ++n;
  }
  return n;
}

// Only two rows are kept: prev is row i-1, and cur is filled from prev and from its own left cell.
// After the final swap, prev holds the last row. When a is empty, the result is b's length, as in
// ("", "abc") = 3.
int DistanceRunes(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// Counts characters, not bytes: "custmer" has 7, so its tolerance is 2.
int Tolerance(std::string_view text) {
  size_t n = RuneCount(text);
  if (n <= 4) return 1;
  if (n <= 8) return 2;
  return 3;
}

bool HasSeparator(std::string_view s) { return s.find_first_of(".:/") != std::string_view::npos; }

// A name ending in a separator has an empty tail, which is then at distance "length of the other
// text".
std::string_view LastSegment(std::string_view s) {
  size_t pos = s.find_last_of(".:/");
  return pos == std::string_view::npos ? s : s.substr(pos + 1);
}

struct Scored {
  // Points into the caller's candidates, which outlive the sort, so each name is copied only if it
  // is returned.
  const std::string* Name;
  int Score;
};

}  // namespace

std::string Fold(std::string_view text) {
  const auto& accents = AccentTable();
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto [r, n] = base::DecodeRune(text);
    if (r < 0) {
      out.append(text.substr(0, n));
    } else {
      r = base::LowerRune(r);
      // Only code points below the table size are looked up; anything above them, such as Greek,
      // stays as LowerRune left it.
      if (r < static_cast<int32_t>(accents.size()) && accents[r] != 0) r = accents[r];
      base::AppendRune(out, r);
    }
    text.remove_prefix(n);
  }
  return out;
}

int Distance(std::string_view a, std::string_view b) { return DistanceRunes(Runes(a), Runes(b)); }

std::vector<std::string> Closest(std::string_view name, const std::vector<std::string>& candidates,
                                 int limit) {
  std::string query = Fold(name);
  if (query.empty() || limit <= 0) return {};
  const int query_tolerance = Tolerance(query);
  const bool query_has_separator = HasSeparator(query);
  const std::string_view query_tail = LastSegment(query);
  const int query_tail_tolerance = Tolerance(query_tail);
  const std::vector<int32_t> query_runes = Runes(query);
  const std::vector<int32_t> query_tail_runes = Runes(query_tail);

  // Twins are skipped whether or not the first of them qualified. A candidate equal to the query
  // is not recorded, so it blocks nothing.
  std::unordered_set<std::string> seen;  // a set, so that long candidate lists stay linear
  std::vector<Scored> qualified;
  for (const std::string& candidate : candidates) {
    std::string folded = Fold(candidate);
    if (folded == query || seen.contains(folded)) continue;
    seen.insert(folded);

    std::string_view tail = LastSegment(folded);
    std::vector<int32_t> tail_runes = Runes(tail);
    int best = -1;
    auto consider = [&](const std::vector<int32_t>& first, int tolerance,
                        const std::vector<int32_t>& second) {
      int d = DistanceRunes(first, second);
      if (d <= tolerance && (best < 0 || d < best)) best = d;
    };
    // The best distance among the three comparisons wins, and each counts only within its own
    // tolerance. A tail compared with a tail uses the query tail's own, smaller tolerance.
    consider(query_runes, query_tolerance, Runes(folded));
    consider(query_runes, query_tolerance, tail_runes);
    if (query_has_separator) consider(query_tail_runes, query_tail_tolerance, tail_runes);

    // Containment is tried only when no distance fits. Sizes here are in bytes, so a short query
    // needs more than 2 bytes.
    if (best < 0 && query.size() > 2) {
      // A candidate tail counts as lying inside the query only when it is at least this long. For
      // the 7-byte "custmer", that is max(4, 3) = 4.
      size_t needed = std::max<size_t>(4, query.size() / 2);
      bool contains = folded.find(query) != std::string::npos ||
                      (tail.size() >= needed && query.find(tail) != std::string::npos);
      if (contains) {
        int diff = static_cast<int>(folded.size()) - static_cast<int>(query.size());
        // The score always exceeds query_tolerance, which bounds every distance score, so
        // containment ranks behind them. For "custmer" and "cust": |4-7| + 2 + 1 = 6.
        best = std::abs(diff) + query_tolerance + 1;
      }
    }
    if (best >= 0) qualified.push_back({&candidate, best});
  }

  // The key is complete (score, then byte length of the name as written, then bytes), so equal
  // keys can come only from identical names.
  std::stable_sort(qualified.begin(), qualified.end(), [](const Scored& a, const Scored& b) {
    if (a.Score != b.Score) return a.Score < b.Score;
    if (a.Name->size() != b.Name->size()) return a.Name->size() < b.Name->size();
    return *a.Name < *b.Name;
  });
  std::vector<std::string> out;
  for (const Scored& s : qualified) {
    if (static_cast<int>(out.size()) >= limit) break;
    out.push_back(*s.Name);
  }
  return out;
}

}  // namespace vexo::suggest
