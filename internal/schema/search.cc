// The schema search: every item of every searched schema scored in one pass, whole matches in
// one place ranked by the place's weight, spread matches over several places after them.
#include <algorithm>
#include <clocale>
#include <optional>
#include <tuple>
#include <cwctype>
#include <unordered_set>

#include "internal/base/format.h"
#include "internal/base/utf8.h"
#include "internal/schema/catalog.h"
#include "internal/schema/names.h"
#include "internal/suggest/suggest.h"

namespace vexo::schema {
namespace {

// One searchable place of an item.
struct Place {
  const char* name;
  const std::string* text;
  int weight;
  bool context;  // a place of the item's table, not of the item itself
  std::string folded;
};

struct Match {
  std::string matched;
  std::string text;
  int score = 0;
};

// The character classes of the C library, through a UTF-8 locale object made once (never the
// process-wide locale, which other code may change).
locale_t Utf8Locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (l == locale_t(0)) l = newlocale(LC_CTYPE_MASK, "C.utf8", locale_t(0));
    return l;
  }();
  return loc;
}

bool IsLetterOrDigit(int32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
  if (r < 0) return false;
  locale_t loc = Utf8Locale();
  return loc != locale_t(0) && iswalnum_l(static_cast<wint_t>(r), loc);
}

bool IsASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string LowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Fold of suggest, with a short way for plain ASCII text (the common case in schemas), written
// into `out` so that a buffer kept from item to item is reused.
void FoldInto(std::string_view text, std::string& out) {
  if (!IsASCII(text)) {
    out = suggest::Fold(text);
    return;
  }
  out.assign(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}

std::string Lower(std::string_view text) {
  if (IsASCII(text)) return LowerASCII(text);
  locale_t loc = Utf8Locale();
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto [r, n] = base::DecodeRune(text.substr(i));
    if (r < 0) {
      out.push_back(text[i]);
    } else if (r < 0x80) {
      out.push_back(r >= 'A' && r <= 'Z' ? static_cast<char>(r + 32) : static_cast<char>(r));
    } else {
      int32_t lower = r;
      if (loc != locale_t(0)) lower = static_cast<int32_t>(towlower_l(static_cast<wint_t>(r), loc));
      base::AppendRune(out, lower);
    }
    i += n;
  }
  return out;
}

// Adds the vocabulary words of a text: its lower-cased runs of letters and digits, and the whole
// lower-cased text when it holds no blank, each of 3 bytes or more.
void AddVocabulary(std::string_view text, std::unordered_set<std::string>& vocabulary) {
  if (text.empty()) return;
  std::string lower = Lower(text);
  std::string word;
  auto flush = [&] {
    if (word.size() >= 3) vocabulary.insert(word);
    word.clear();
  };
  size_t i = 0;
  while (i < lower.size()) {
    auto [r, n] = base::DecodeRune(std::string_view(lower).substr(i));
    if (IsLetterOrDigit(r)) {
      word.append(lower, i, n);
    } else {
      flush();
    }
    i += n;
  }
  flush();
  if (lower.find_first_of(" \t\n") == std::string::npos && lower.size() >= 3) {
    vocabulary.insert(lower);
  }
}

bool ContainsAll(const std::string& folded, const std::vector<std::string>& words) {
  return std::all_of(words.begin(), words.end(), [&](const std::string& w) {
    return folded.find(w) != std::string::npos;
  });
}

std::string JoinWords(const std::vector<std::string>& words, std::string_view sep) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += sep;
    out += w;
  }
  return out;
}

// The state of one search: the words, their counts and the vocabulary.
class Scorer {
 public:
  explicit Scorer(std::vector<std::string> words)
      : words_(std::move(words)), joined_(JoinWords(words_, " ")), counts_(words_.size(), 0) {}

  // Scores an item with its places (own places first, in the order of their weights table).
  std::optional<Match> Score(std::vector<Place>& places) {
    for (Place& p : places) {
      if (!p.context) FoldInto(*p.text, p.folded);
    }
    for (size_t w = 0; w < words_.size(); ++w) {
      for (const Place& p : places) {
        if (!p.context && p.folded.find(words_[w]) != std::string::npos) {
          ++counts_[w];
          break;
        }
      }
    }

    const Place* best = nullptr;
    int best_score = 0;
    for (const Place& p : places) {
      if (p.context || p.folded.empty() || !ContainsAll(p.folded, words_)) continue;
      int score = p.weight;
      if (std::string_view(p.name) == "name") {
        if (p.folded == joined_) {
          score = p.weight;
        } else if (p.folded.rfind(words_[0], 0) == 0) {
          score = p.weight - 20;
        } else {
          score = p.weight - 40;
        }
      }
      if (best == nullptr || score > best_score) {
        best = &p;
        best_score = score;
      }
    }
    if (best != nullptr) {
      Match m{best->name, std::string_view(best->name) == "name" ? "" : *best->text, best_score};
      return m;
    }
    if (words_.size() < 2) return std::nullopt;

    std::vector<const Place*> chosen;
    for (const std::string& w : words_) {
      const Place* pick = nullptr;
      for (const Place& p : places) {
        if (p.folded.empty() || p.folded.find(w) == std::string::npos) continue;
        if (pick == nullptr || p.weight > pick->weight) pick = &p;
      }
      if (pick == nullptr) return std::nullopt;
      bool seen = std::any_of(chosen.begin(), chosen.end(), [&](const Place* c) {
        return std::string_view(c->name) == pick->name;
      });
      if (!seen) chosen.push_back(pick);
    }
    if (std::all_of(chosen.begin(), chosen.end(), [](const Place* p) { return p->context; })) {
      return std::nullopt;
    }
    std::stable_sort(chosen.begin(), chosen.end(), [](const Place* a, const Place* b) {
      if (a->context != b->context) return !a->context;
      return a->weight > b->weight;
    });
    Match m;
    int lowest = chosen.front()->weight;
    for (const Place* p : chosen) {
      if (!m.matched.empty()) m.matched += "+";
      m.matched += p->name;
      lowest = std::min(lowest, p->weight);
      if (!p->context && std::string_view(p->name) != "name") {
        if (!m.text.empty()) m.text += " | ";
        m.text += *p->text;
      }
    }
    m.score = std::max(lowest / 10, 1);
    return m;
  }

  const std::vector<std::string>& words() const { return words_; }
  const std::vector<int64_t>& counts() const { return counts_; }

 private:
  std::vector<std::string> words_;
  std::string joined_;
  std::vector<int64_t> counts_;
};

bool WantKind(const std::vector<std::string>& kinds, std::string_view kind) {
  if (kinds.empty()) return true;
  return std::any_of(kinds.begin(), kinds.end(),
                     [&](const std::string& k) { return IsKeyword(k, UpperKeyword(kind)); });
}

SearchMatch Item(std::string kind, const std::string& table, const std::string& name,
                 const std::string& label = "", const std::string& data_type = "") {
  SearchMatch m;
  m.Kind = std::move(kind);
  m.Table = table;
  m.Name = name;
  m.Label = label;
  m.DataType = data_type;
  return m;
}

void SearchSchema(const std::string& db_name, const Database& schema,
                  const std::vector<std::string>& kinds, Scorer& scorer,
                  std::vector<SearchMatch>& out) {
  auto add = [&](std::vector<Place>& places, SearchMatch item) {
    if (auto m = scorer.Score(places)) {
      item.Database = db_name;
      item.Matched = m->matched;
      item.Text = item.Matched == "name" ? "" : Shorten(m->text);
      item.Score = m->score;
      out.push_back(std::move(item));
    }
  };
  bool tables = WantKind(kinds, "table"), fields = WantKind(kinds, "field"),
       indexes = WantKind(kinds, "index"), sequences = WantKind(kinds, "sequence");
  // The places of each kind are made once and pointed at each item's texts in turn, so that
  // their folded texts reuse their buffers instead of allocating for every item.
  std::vector<Place> table_places{{"name", nullptr, 100, false, {}},
                                  {"label", nullptr, 40, false, {}},
                                  {"dumpName", nullptr, 30, false, {}},
                                  {"description", nullptr, 20, false, {}}};
  std::vector<Place> field_places{{"name", nullptr, 95, false, {}},
                                  {"label", nullptr, 35, false, {}},
                                  {"columnLabel", nullptr, 30, false, {}},
                                  {"help", nullptr, 15, false, {}},
                                  {"description", nullptr, 15, false, {}},
                                  {"table", nullptr, 30, true, {}},
                                  {"tableLabel", nullptr, 20, true, {}}};
  std::vector<Place> index_places{{"name", nullptr, 50, false, {}},
                                  {"description", nullptr, 10, false, {}},
                                  {"table", nullptr, 30, true, {}},
                                  {"tableLabel", nullptr, 20, true, {}}};
  std::string table_name, table_label;
  for (const Table& t : schema.Tables) {
    // The table's own texts, folded once for all its fields and indexes.
    FoldInto(t.Name, table_name);
    FoldInto(t.Label, table_label);
    if (tables) {
      table_places[0].text = &t.Name;
      table_places[1].text = &t.Label;
      table_places[2].text = &t.DumpName;
      table_places[3].text = &t.Description;
      add(table_places, Item("table", "", t.Name, t.Label));
    }
    if (fields) {
      field_places[5].text = &t.Name;
      field_places[5].folded = table_name;
      field_places[6].text = &t.Label;
      field_places[6].folded = table_label;
      for (const Field& f : t.Fields) {
        field_places[0].text = &f.Name;
        field_places[1].text = &f.Label;
        field_places[2].text = &f.ColumnLabel;
        field_places[3].text = &f.Help;
        field_places[4].text = &f.Description;
        add(field_places, Item("field", t.Name, f.Name, f.Label, f.DataType));
      }
    }
    if (indexes) {
      index_places[2].text = &t.Name;
      index_places[2].folded = table_name;
      index_places[3].text = &t.Label;
      index_places[3].folded = table_label;
      for (const Index& i : t.Indexes) {
        index_places[0].text = &i.Name;
        index_places[1].text = &i.Description;
        add(index_places, Item("index", t.Name, i.Name));
      }
    }
  }
  if (sequences) {
    for (const Sequence& s : schema.Sequences) {
      std::vector<Place> places{{"name", &s.Name, 50, false, {}}};
      add(places, Item("sequence", "", s.Name));
    }
  }
}

// The vocabulary of the items of the wanted kinds: their own places' words. Only a search that
// finds nothing needs it, so it is gathered apart from the scoring, in a hash set (the words
// repeat a lot) sorted once at the end.
void AddSchemaVocabulary(const Database& schema, const std::vector<std::string>& kinds,
                         std::unordered_set<std::string>& vocabulary) {
  bool tables = WantKind(kinds, "table"), fields = WantKind(kinds, "field"),
       indexes = WantKind(kinds, "index"), sequences = WantKind(kinds, "sequence");
  for (const Table& t : schema.Tables) {
    if (tables) {
      for (const std::string* text : {&t.Name, &t.Label, &t.DumpName, &t.Description}) {
        AddVocabulary(*text, vocabulary);
      }
    }
    if (fields) {
      for (const Field& f : t.Fields) {
        for (const std::string* text :
             {&f.Name, &f.Label, &f.ColumnLabel, &f.Help, &f.Description}) {
          AddVocabulary(*text, vocabulary);
        }
      }
    }
    if (indexes) {
      for (const Index& i : t.Indexes) {
        AddVocabulary(i.Name, vocabulary);
        AddVocabulary(i.Description, vocabulary);
      }
    }
  }
  if (sequences) {
    for (const Sequence& s : schema.Sequences) AddVocabulary(s.Name, vocabulary);
  }
}

void Explain(const Scorer& scorer, const std::unordered_set<std::string>& words,
             SearchResult& r) {
  std::vector<std::string> vocabulary(words.begin(), words.end());
  std::sort(vocabulary.begin(), vocabulary.end());
  std::vector<std::string> alone, nothing;
  for (size_t i = 0; i < scorer.words().size(); ++i) {
    WordMatches w{scorer.words()[i], scorer.counts()[i], {}};
    if (w.Matches > 0) {
      alone.push_back(base::Format("%q (%d alone)", w.Word, w.Matches));
    } else {
      w.DidYouMean = suggest::Closest(w.Word, vocabulary, 5);
      nothing.push_back(base::Quote(w.Word));
    }
    r.Words.push_back(std::move(w));
  }
  r.Note = base::Format("Nothing in %s contains every word of the query.",
                        JoinWords(r.Searched, ", "));
  if (!nothing.empty()) {
    r.Note += base::Format(" %s %s nothing, not even alone: see 'didYouMean' in 'words'.",
                           JoinWords(nothing, ", "), nothing.size() == 1 ? "matches" : "match");
  }
  if (!alone.empty() && scorer.words().size() > 1) {
    r.Note += base::Format(" Alone: %s; search with fewer words.", JoinWords(alone, ", "));
  }
}

}  // namespace

base::Result<SearchResult> Catalog::Search(std::string_view query, std::string_view db,
                                           const std::vector<std::string>& kinds,
                                           int64_t limit) const {
  SearchResult r;
  std::vector<std::string> words;
  {
    std::string folded = suggest::Fold(query);
    std::string word;
    for (char c : folded + " ") {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
      } else {
        word.push_back(c);
      }
    }
  }
  if (words.empty()) return r;

  std::vector<std::pair<std::string, std::shared_ptr<const Database>>> schemas;
  if (!db.empty()) {
    auto found = Find(db);
    if (!found.ok()) return found.error();
    auto opened = Open(found->Name);
    if (!opened.ok()) return opened.error();
    schemas.emplace_back(opened->Config.Name, opened->Schema);
  } else {
    for (const auto& d : Databases) {
      auto opened = Open(d.Name);
      if (!opened.ok()) {
        r.Problems.push_back(opened.error().message());
        continue;
      }
      schemas.emplace_back(opened->Config.Name, opened->Schema);
    }
  }

  Scorer scorer(words);
  std::vector<SearchMatch> matches;
  for (const auto& [name, schema] : schemas) {
    r.Searched.push_back(name);
    SearchSchema(name, *schema, kinds, scorer, matches);
  }
  r.Total = static_cast<int64_t>(matches.size());
  if (limit < 1) limit = 50;
  limit = std::min<int64_t>(limit, 500);
  // Only the page is ordered: a partial sort keeps the cost linear in the matches. The place in
  // the list breaks ties, which keeps the order a stable sort would give.
  std::vector<size_t> order(matches.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  const size_t page = std::min(order.size(), static_cast<size_t>(limit));
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(page), order.end(),
                    [&](size_t x, size_t y) {
                      const SearchMatch& a = matches[x];
                      const SearchMatch& b = matches[y];
                      if (a.Score != b.Score) return a.Score > b.Score;
                      int c = a.Database.compare(b.Database);
                      if (c == 0) c = a.Table.compare(b.Table);
                      if (c == 0) c = a.Name.compare(b.Name);
                      return c != 0 ? c < 0 : x < y;
                    });
  r.Matches.reserve(page);
  for (size_t i = 0; i < page; ++i) r.Matches.push_back(std::move(matches[order[i]]));
  if (r.Matches.empty() && !r.Searched.empty()) {
    std::unordered_set<std::string> vocabulary;
    for (const auto& [name, schema] : schemas) AddSchemaVocabulary(*schema, kinds, vocabulary);
    Explain(scorer, vocabulary, r);
  }
  return r;
}

}  // namespace vexo::schema
