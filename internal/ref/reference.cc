/*
 * Holds the parsed help pages and keyword table and answers queries over them. After Entries are
 * filled, Index must run: it builds an id map, one lower-cased search text per entry and the
 * normalized title, name and alias forms. Search and Find read only those tables, so an unindexed
 * Reference finds nothing. Search filters entries by kind and by all query words, then ranks them
 * by how the query matched. Find tries id, then exact title, then short titles and names, and
 * falls back to Search for suggestions. Entry::Show cuts an entry's text into pages that join back
 * into the whole text.
 */
#include "internal/ref/reference.h"

#include <algorithm>
#include <ctime>

#include "internal/base/format.h"
#include "internal/base/utf8.h"
#include "internal/ref/html.h"
#include "internal/ref/text.h"

namespace vexo::ref {
namespace {

// Match names, best first; the index is the rank.
constexpr std::string_view kMatches[] = {"title",        "name",        "alias",
                                         "title-prefix", "title-words", "text"};
// Must stay equal to the last index of kMatches, since Search uses a rank directly as an index
// into it.
constexpr int kTextRank = 5;

// Scans left to right and resumes after each replaced match, so replaced text is never scanned
// again: ReplaceEvery("a()()", "()", "( )") gives "a( )( )".
std::string ReplaceEvery(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t i = 0;
  while (true) {
    const size_t at = s.find(from, i);
    if (at == std::string_view::npos) break;
    out.append(s, i, at - i);
    out += to;
    i = at + from.size();
  }
  out.append(s.substr(i));
  return out;
}

// Non-overlapping occurrences of `word` in `text`.
int64_t Occurrences(std::string_view text, std::string_view word) {
  // An empty word would match at every position, so it counts as none.
  if (word.empty()) return 0;
  int64_t n = 0;
  // Each search resumes past the whole match, so "aaaa" holds "aa" twice, not three times.
  for (size_t at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + word.size())) {
    ++n;
  }
  return n;
}

// The query's words: "()" written "( )", collapsed, lower-cased, split at white space.
std::vector<std::string> QueryWords(std::string_view query) {
  std::vector<std::string> words;
  // "()" is spread first so that Collapse and Fields keep "(" and ")" as separate words, the way
  // the help writes "( )": "ADD-FIRST()" gives "add-first(" and ")".
  const std::string text = base::UnicodeLower(Collapse(ReplaceEvery(query, "()", "( )")));
  for (std::string_view w : Fields(text)) {
    words.emplace_back(w);
  }
  return words;
}

bool IsBreak(char c) { return c == ' ' || c == '\n'; }

// A piece of the entry's text around the first query word that the title lacks.
std::string Snippet(const Entry& e, const std::vector<std::string>& words) {
  std::string_view text = e.Text;
  // A leading "# " heading line usually repeats the title, so it is dropped before searching; a
  // heading with no line end after it is kept.
  if (text.starts_with("# ")) {
    if (size_t nl = text.find('\n'); nl != std::string_view::npos) text.remove_prefix(nl + 1);
  }
  const std::string lowered = base::UnicodeLower(text);
  const std::string title = base::UnicodeLower(e.Title);
  // Points into `words`, which outlives this function, so no copy is needed.
  const std::string* anchor = nullptr;
  for (const std::string& w : words) {
    if (title.find(w) == std::string::npos && lowered.find(w) != std::string::npos) {
      anchor = &w;
      break;
    }
  }
  // Falls back to any word the text holds; when none is found, for example when only an alias
  // matched, the snippet is empty.
  if (anchor == nullptr) {
    for (const std::string& w : words) {
      if (lowered.find(w) != std::string::npos) {
        anchor = &w;
        break;
      }
    }
  }
  if (anchor == nullptr) return "";
  // Lower-casing keeps the length of nearly every character; clamp for the few it does not.
  const size_t at = std::min(lowered.find(*anchor), text.size());
  // Takes about 80 bytes on each side of the anchor, then widens to the nearest space or line end
  // so no word is cut. Example: an anchor at 196 starts the search at 116 and moves back to the
  // space before.
  size_t start = at > 80 ? at - 80 : 0;
  while (start > 0 && !IsBreak(text[start])) --start;
  size_t end = std::min(at + anchor->size() + 80, text.size());
  while (end < text.size() && !IsBreak(text[end])) ++end;
  std::string out;
  // A leading or trailing ellipsis shows only when the text went on past that edge.
  if (start > 0) out += "\u2026";
  out += Collapse(text.substr(start, end - start));
  if (end < text.size()) out += "\u2026";
  return out;
}

}  // namespace

// Allocated once and never destroyed, so the reference stays valid for the whole program.
const std::vector<std::string>& Kinds() {
  static const auto* kinds =
      new std::vector<std::string>{"statement", "function", "method",    "attribute",    "property",
                                   "event",     "class",    "interface", "enumeration",  "handle",
                                   "widget",    "operator", "phrase",    "preprocessor", "other"};
  return *kinds;
}

// Example: "ADD-FIRST ( )  Method" collapses and lowers to "add-first ( ) method", then "( )"
// becomes "()" and " (" becomes "(", giving "add-first() method".
std::string Normalize(std::string_view text) {
  std::string s = base::UnicodeLower(Collapse(text));
  s = ReplaceEvery(s, "( )", "()");
  return ReplaceEvery(s, " (", "(");
}

// Only the first word's package is dropped; the rest of the title is kept as it is.
std::string ShortTitle(std::string_view text) {
  const size_t blank = text.find(' ');
  const std::string_view first = text.substr(0, blank);
  const std::string_view rest = blank == std::string_view::npos ? "" : text.substr(blank + 1);
  bool inner_dot = false;
  // A dot counts only between the word's first and last characters, so ".NET class" and "x. y"
  // come back unchanged.
  for (size_t i = 1; i + 1 < first.size(); ++i) inner_dot = inner_dot || first[i] == '.';
  if (!inner_dot) return std::string(text);
  // Keeps what follows the last dot: "A.B" gives "B " before the trim, and then "B".
  std::string out(first.substr(first.rfind('.') + 1));
  out += ' ';
  out += rest;
  return std::string(TrimSpace(out));
}

// The division rounds toward zero, so times before the epoch need the fraction moved into the
// seconds.
std::string FormatBuilt(int64_t unix_nanos) {
  int64_t secs = unix_nanos / 1000000000;
  int64_t nanos = unix_nanos % 1000000000;
  // Example: -1 ns gives secs 0 and nanos -1, which turn into secs -1 and nanos 999999999.
  if (nanos < 0) {
    nanos += 1000000000;
    --secs;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  // Trailing zeros are dropped: 120000000 ns gives ".12", and 1 ns keeps all nine digits as
  // ".000000001".
  if (nanos != 0) {
    std::string frac = base::Format("%09d", nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "Z";
}

// NextOffset stays 0 unless the window stops before the end, so a caller pages until it gets 0.
// Offset echoes the request even when it was clamped.
Page Entry::Show(int64_t offset, int64_t limit) const {
  if (limit < 1) limit = 1;
  const int64_t size = static_cast<int64_t>(Text.size());
  const int64_t start = std::clamp<int64_t>(offset, 0, size);
  Page p;
  p.ID = ID;
  p.Title = Title;
  p.Kind = Kind;
  p.Qualifier = Qualifier;
  p.Section = Section;
  p.Aliases = Aliases;
  p.Offset = offset;
  p.TotalChars = size;
  int64_t end = size;
  // Only a window that cuts the text is shortened. A last line end past half the limit becomes the
  // end, for example index 12 in a window of 20 gives an end at 13. The end then moves forward
  // over UTF-8 continuation bytes (10xxxxxx), so a page can run a few bytes past `limit`.
  if (size - start > limit) {
    end = start + limit;
    const std::string_view span(Text.data() + start, static_cast<size_t>(limit));
    const size_t nl = span.rfind('\n');
    if (nl != std::string_view::npos && static_cast<int64_t>(nl) > limit / 2) {
      end = start + static_cast<int64_t>(nl) + 1;
    }
    while (end < size && (static_cast<unsigned char>(Text[end]) & 0xC0) == 0x80) ++end;
    p.NextOffset = end;
  }
  p.Text = Text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
  return p;
}

// Compares against both the full and the package-less title, so "object class" matches
// "Progress.Lang.Object class".
bool Reference::SameTitle(size_t i, std::string_view normalized) const {
  return forms_[i].Title == normalized || forms_[i].ShortTitle == normalized;
}

// An entry with no name never matches, even when the normalized query is also empty.
bool Reference::SameName(size_t i, std::string_view normalized) const {
  if (Entries[i].Name.empty()) return false;
  return forms_[i].Name == normalized || forms_[i].ShortName == normalized;
}

// Clears and rebuilds all three tables, so it can run again after Entries change; each table's
// index i belongs to Entries[i].
void Reference::Index() {
  by_id_.clear();
  lowered_.clear();
  forms_.clear();
  by_id_.reserve(Entries.size());
  lowered_.reserve(Entries.size());
  forms_.reserve(Entries.size());
  for (size_t i = 0; i < Entries.size(); ++i) {
    const Entry& e = Entries[i];
    // emplace keeps the first entry when two share an id.
    by_id_.emplace(e.ID, i);
    Forms f{Normalize(e.Title),          Normalize(ShortTitle(e.Title)),
            Normalize(e.Name),           Normalize(ShortTitle(e.Name)),
            base::UnicodeLower(e.Title), {}};
    for (const std::string& a : e.Aliases) f.Aliases.push_back(Normalize(a));
    forms_.push_back(std::move(f));
    // Title, each alias and the text are split by line ends, so a query word, which has no white
    // space, cannot match across two of them.
    std::string s = e.Title;
    s += '\n';
    for (size_t a = 0; a < e.Aliases.size(); ++a) {
      if (a > 0) s += '\n';
      s += e.Aliases[a];
    }
    s += '\n';
    s += e.Text;
    lowered_.push_back(base::UnicodeLower(s));
  }
}

ref::Info Reference::Info() const {
  return ref::Info{Source, From, Version, Built, static_cast<int64_t>(Entries.size())};
}

// The id must match exactly; callers lower-case it first when needed.
const Entry* Reference::ByID(std::string_view id) const {
  auto it = by_id_.find(std::string(id));
  return it == by_id_.end() ? nullptr : &Entries[it->second];
}

// A limit of 0 or less still counts every match in Total but returns no hits.
SearchResult Reference::Search(std::string_view query, const std::vector<std::string>& kinds,
                               int64_t limit) const {
  SearchResult result;
  const std::vector<std::string> words = QueryWords(query);
  if (words.empty()) return result;
  const std::string normalized = Normalize(query);

  struct Scored {
    size_t I;
    int Rank;
    int64_t Occurrences;
  };
  std::vector<Scored> candidates;
  // Bounded by lowered_ too, so a Reference whose Index has not run matches nothing.
  for (size_t i = 0; i < Entries.size() && i < lowered_.size(); ++i) {
    const Entry& e = Entries[i];
    if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), e.Kind) == kinds.end()) continue;
    // Every query word must occur somewhere in the title, aliases or text; otherwise the entry is
    // no candidate at all.
    if (!AllWords(lowered_[i], words)) continue;
    const Forms& f = forms_[i];
    int rank = kTextRank;
    if (SameTitle(i, normalized)) {
      rank = 0;
    } else if (SameName(i, normalized)) {
      rank = 1;
    } else if (std::find(f.Aliases.begin(), f.Aliases.end(), normalized) != f.Aliases.end()) {
      rank = 2;
    } else if (f.Title.starts_with(normalized)) {
      rank = 3;
    } else if (AllWords(f.LowerTitle, words)) {
      rank = 4;
    }
    int64_t occurrences = 0;
    if (rank == kTextRank) {
      for (const std::string& w : words) occurrences += Occurrences(lowered_[i], w);
    }
    candidates.push_back({i, rank, occurrences});
  }
  // Rank first, then the most word occurrences among text matches, then the shorter title;
  // stable_sort keeps page order for full ties.
  std::stable_sort(candidates.begin(), candidates.end(), [&](const Scored& a, const Scored& b) {
    if (a.Rank != b.Rank) return a.Rank < b.Rank;
    if (a.Rank == kTextRank && a.Occurrences != b.Occurrences) {
      return a.Occurrences > b.Occurrences;
    }
    return Entries[a.I].Title.size() < Entries[b.I].Title.size();
  });
  // Counts every candidate before the limit is applied.
  result.Total = static_cast<int64_t>(candidates.size());
  for (const Scored& c : candidates) {
    if (static_cast<int64_t>(result.Hits.size()) >= limit) break;
    const Entry& e = Entries[c.I];
    Hit h{e.ID, e.Title, e.Kind, e.Section, std::string(kMatches[c.Rank]), ""};
    // Snippets are cut only for text and alias matches, where the title alone does not show why
    // the entry matched.
    if (c.Rank == kTextRank || c.Rank == 2) h.Snippet = Snippet(e, words);
    result.Hits.push_back(std::move(h));
  }
  return result;
}

// The exact keyword wins first, over the whole table. Otherwise the word must be a prefix of a
// keyword and at least its abbreviation: "DEFI" finds DEFINE through "DEF", while "DE" is too
// short.
std::optional<ref::Keyword> Reference::Keyword(std::string_view word) const {
  const std::string w = base::UnicodeUpper(TrimSpace(word));
  for (const ref::Keyword& k : Keywords) {
    if (base::UnicodeUpper(k.Keyword) == w) return k;
  }
  // An empty word would be a prefix of every keyword, so it stops here.
  if (w.empty()) return std::nullopt;
  for (const ref::Keyword& k : Keywords) {
    if (!k.Abbreviation.empty() && base::UnicodeUpper(k.Keyword).starts_with(w) &&
        w.starts_with(base::UnicodeUpper(k.Abbreviation))) {
      return k;
    }
  }
  return std::nullopt;
}

base::Result<const Entry*> Reference::Find(std::string_view query) const {
  const std::string_view trimmed = TrimSpace(query);
  // Ids are lower case, so the query is lowered before the id look-up.
  if (const Entry* e = ByID(base::UnicodeLower(trimmed))) return e;
  const std::string normalized = Normalize(trimmed);
  std::vector<const Entry*> candidates;
  for (size_t i = 0; i < Entries.size() && i < forms_.size(); ++i) {
    // An exact full title returns at once and wins over any short-title or name candidates.
    if (forms_[i].Title == normalized) return &Entries[i];
    if (SameTitle(i, normalized) || SameName(i, normalized)) candidates.push_back(&Entries[i]);
  }
  // When several short titles or names match, the error names up to 15 of them but gives the total
  // count.
  if (candidates.size() == 1) return candidates[0];
  if (candidates.empty()) {
    std::string message = base::Format("no reference entry %q", query);
    const SearchResult suggestions = Search(trimmed, {}, 10);
    for (size_t i = 0; i < suggestions.Hits.size(); ++i) {
      message += i == 0 ? "; did you mean: " : ", ";
      message += base::Format("%s (%s)", suggestions.Hits[i].ID, suggestions.Hits[i].Title);
    }
    return base::Error::New(std::move(message));
  }
  std::string list;
  for (size_t i = 0; i < candidates.size() && i < 15; ++i) {
    if (i > 0) list += ", ";
    list += base::Format("%s (%s)", candidates[i]->ID, candidates[i]->Title);
  }
  return base::Errorf("%q names %d entries: %s", query, candidates.size(), list);
}

}  // namespace vexo::ref
