// The schema search: every item of every searched schema scored in one pass, whole matches in
// one place ranked by the place's weight, spread matches over several places after them.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/base/utf8.h"
#include "internal/schema/catalog.h"
#include "internal/schema/names.h"
#include "internal/suggest/suggest.h"

namespace vexo::schema {
namespace {

bool IsASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char LowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

// The searchable texts of one schema, each folded for comparison, in the order the search visits
// them: for each table its name, label, dump name and description, then for each of its fields
// the name, label, column label, help and description, then for each of its indexes the name and
// description; after the tables, each sequence's name. The parsed schema scatters these texts
// among records many times their size, so a search of a schema larger than the processor's
// caches spent its time waiting on memory. Here each text is a 4-byte entry into one buffer that
// holds each distinct text once (schemas repeat their field names, labels and help in many
// tables), so the search reads a few bytes per text in order. Made once from a schema that no
// longer changes and only read afterwards, so any number of searches may read one at once.
class SearchTexts {
 public:
  explicit SearchTexts(const Database& db);

  // One text as the search reads it.
  struct Text {
    std::string_view Folded;
    bool Ascii = false;  // the schema's text is plain ASCII: its folded form is its lower case
    bool First = false;  // no text before it of the same kind of item gives the same words
    uint32_t Id = 0;     // its distinct text: equal ids, equal folded texts
  };

  /// How many distinct texts there are: each text's Id is below it.
  size_t DistinctCount() const { return distinct_.size(); }

  // The texts in order, one at a time.
  class Reader {
   public:
    explicit Reader(const SearchTexts& texts) : texts_(texts) {}
    Text Next() {
      uint32_t e = texts_.entries_[next_++];
      const Span& span = texts_.distinct_[e >> 2];
      return {std::string_view(texts_.folded_.data() + span.At, span.Size), (e & 2) != 0,
              (e & 1) != 0, e >> 2};
    }

   private:
    const SearchTexts& texts_;
    size_t next_ = 0;
  };

 private:
  struct Span {
    size_t At, Size;
  };
  // A distinct text is known by the folded form of an ASCII text (whose words depend on nothing
  // else), else by the schema's own text. An ASCII key is held as its place in `folded_`, which
  // grows while the keys are gathered.
  struct FoldedHash {
    const std::string* Folded;
    size_t operator()(const Span& k) const {
      return std::hash<std::string_view>()(std::string_view(*Folded).substr(k.At, k.Size));
    }
  };
  struct FoldedEqual {
    const std::string* Folded;
    bool operator()(const Span& a, const Span& b) const {
      std::string_view f(*Folded);
      return f.substr(a.At, a.Size) == f.substr(b.At, b.Size);
    }
  };
  struct Ids {
    std::unordered_map<Span, uint32_t, FoldedHash, FoldedEqual> Ascii;
    std::unordered_map<std::string_view, uint32_t> Other;  // views of the schema's own texts
    explicit Ids(const std::string* folded) : Ascii(0, FoldedHash{folded}, FoldedEqual{folded}) {}
  };
  // The distinct texts met so far among the texts of one kind of item. Kinds are kept apart
  // because a search may leave a kind out, and with it that kind's texts.
  using Seen = std::vector<bool>;

  void Add(std::string_view text, Ids& ids, Seen& seen);

  std::string folded_;
  std::vector<Span> distinct_;
  std::vector<uint32_t> entries_;  // each text: its distinct text << 2 | ascii << 1 | first
};

SearchTexts::SearchTexts(const Database& db) {
  size_t count = db.Sequences.size();
  for (const Table& t : db.Tables) {
    count += 4 + 5 * t.Fields.size() + 2 * t.Indexes.size();
  }
  entries_.reserve(count);
  Ids ids(&folded_);
  Seen tables, fields, indexes, sequences;
  for (const Table& t : db.Tables) {
    for (const schema::Text* text : {&t.Name, &t.Label, &t.DumpName, &t.Description}) {
      Add(*text, ids, tables);
    }
    for (const Field& f : t.Fields) {
      for (const schema::Text* text :
           {&f.Name, &f.Label, &f.ColumnLabel, &f.Help, &f.Description}) {
        Add(*text, ids, fields);
      }
    }
    for (const Index& i : t.Indexes) {
      Add(i.Name, ids, indexes);
      Add(i.Description, ids, indexes);
    }
  }
  for (const Sequence& s : db.Sequences) Add(s.Name, ids, sequences);
  folded_.shrink_to_fit();
  distinct_.shrink_to_fit();
}

void SearchTexts::Add(std::string_view text, Ids& ids, Seen& seen) {
  const bool ascii = IsASCII(text);
  const size_t at = folded_.size();
  auto id = static_cast<uint32_t>(distinct_.size());
  bool known = false;
  if (ascii) {
    folded_.resize(at + text.size());
    std::transform(text.begin(), text.end(), folded_.begin() + static_cast<std::ptrdiff_t>(at),
                   LowerByte);
    auto [it, added] = ids.Ascii.emplace(Span{at, text.size()}, id);
    if (!added) {
      folded_.resize(at);  // held already
      id = it->second;
      known = true;
    }
  } else {
    auto [it, added] = ids.Other.emplace(std::string_view(text), id);
    if (!added) {
      id = it->second;
      known = true;
    } else {
      folded_ += suggest::Fold(text);
    }
  }
  if (!known) distinct_.push_back({at, folded_.size() - at});
  if (seen.size() <= id) seen.resize(distinct_.size());
  const bool first = !text.empty() && !seen[id];
  seen[id] = true;
  // A schema holds far fewer than 2^30 distinct texts: each comes from a record in memory.
  entries_.push_back(id << 2 | (ascii ? 2u : 0u) | (first ? 1u : 0u));
}

std::shared_ptr<const SearchTexts> Database::SearchLayout() const {
  std::lock_guard lock(search_.mu_);
  if (!search_.texts_) search_.texts_ = std::make_shared<const SearchTexts>(*this);
  return search_.texts_;
}

namespace {

// One searchable place of an item: its folded text and the schema's own text it comes from.
// Only the page's matches and the vocabulary read the own text, so scoring never reaches into
// the parsed schema's records.
struct Place {
  const char* Name;
  int Weight;
  bool Context;  // a place of the item's table, not of the item itself
  const schema::Text* Text = nullptr;
  std::string_view Hay;  // the folded text
  bool Ascii = false;
  bool First = false;
  uint32_t Id = kNoId;  // the laid-out text's distinct text, kNoId when folded here
  std::string Buffer;   // the folded text when made from the schema's own text

  static constexpr uint32_t kNoId = UINT32_MAX;

  Place(const char* n, int w, bool c) : Name(n), Weight(w), Context(c) {}

  // From the laid-out texts; `t` is only pointed to.
  void Set(const SearchTexts::Text& folded, const schema::Text& t) {
    Text = &t;
    Hay = folded.Folded;
    Ascii = folded.Ascii;
    First = folded.First;
    Id = folded.Id;
  }
  // Folded here, where the laid-out texts are not at hand.
  void Fold(const schema::Text& t) {
    Text = &t;
    Buffer = suggest::Fold(t);
    Hay = Buffer;
    Id = kNoId;
  }

  bool IsName() const { return std::string_view(Name) == "name"; }
  bool Empty() const { return Hay.empty(); }
  bool Contains(std::string_view word) const { return Hay.find(word) != std::string_view::npos; }
  bool StartsWith(std::string_view word) const { return Hay.substr(0, word.size()) == word; }
  bool Equals(std::string_view text) const { return Hay == text; }
};

// A place list for each kind of item in the weights' order, own places first, then the context
// places. A place is never moved once its text is set.
class Places {
 public:
  // The lists filled from the schema's own texts, folding them; for the page's matches.
  std::vector<Place>& Of(const Table& t) {
    Fold(table_, {&t.Name, &t.Label, &t.DumpName, &t.Description});
    return table_;
  }
  std::vector<Place>& Of(const Table& t, const Field& f) {
    Fold(field_, {&f.Name, &f.Label, &f.ColumnLabel, &f.Help, &f.Description, &t.Name, &t.Label});
    return field_;
  }
  std::vector<Place>& Of(const Table& t, const Index& i) {
    Fold(index_, {&i.Name, &i.Description, &t.Name, &t.Label});
    return index_;
  }
  std::vector<Place>& Of(const Sequence& s) {
    Fold(sequence_, {&s.Name});
    return sequence_;
  }

  std::vector<Place>& table() { return table_; }
  std::vector<Place>& field() { return field_; }
  std::vector<Place>& index() { return index_; }
  std::vector<Place>& sequence() { return sequence_; }

 private:
  static std::vector<Place> Make(std::initializer_list<std::tuple<const char*, int, bool>> list) {
    std::vector<Place> out;
    out.reserve(list.size());
    for (const auto& [n, w, c] : list) out.emplace_back(n, w, c);
    return out;
  }
  static void Fold(std::vector<Place>& places, std::initializer_list<const schema::Text*> texts) {
    size_t i = 0;
    for (const schema::Text* t : texts) places[i++].Fold(*t);
  }

  std::vector<Place> table_ = Make({{"name", 100, false},
                                    {"label", 40, false},
                                    {"dumpName", 30, false},
                                    {"description", 20, false}});
  std::vector<Place> field_ = Make({{"name", 95, false},
                                    {"label", 35, false},
                                    {"columnLabel", 30, false},
                                    {"help", 15, false},
                                    {"description", 15, false},
                                    {"table", 30, true},
                                    {"tableLabel", 20, true}});
  std::vector<Place> index_ = Make({{"name", 50, false},
                                    {"description", 10, false},
                                    {"table", 30, true},
                                    {"tableLabel", 20, true}});
  std::vector<Place> sequence_ = Make({{"name", 50, false}});
};

// The places an item matched with, as indices into its place list in the order shown, and the
// score. Only the matches of the page are turned into texts.
struct Pick {
  int Score = 0;
  size_t Count = 0;
  std::array<uint8_t, 8> Places{};
};

struct Match {
  std::string Matched;
  std::string Text;
};

// The vocabulary words of the texts added: their lower-cased runs of letters and digits, and the
// whole lower-cased text when it holds no blank, each of 3 bytes or more, each held once.
class Vocabulary {
 public:
  // The words of a place's text. Only a text whose words no earlier item of its kind gave is cut
  // up (schemas repeat their field names, labels and help in many tables); any item of that kind
  // before it was scored too, so its words are in already. For an ASCII text the folded form is
  // the lower case that the words are taken from.
  void Add(const Place& p) {
    if (!p.First) return;
    if (p.Ascii) {
      AddASCII(p.Hay);
    } else {
      AddOther(*p.Text);
    }
  }

  /// The words in ascending byte order.
  std::vector<std::string> Sorted() const {
    std::vector<std::string> out(words_.begin(), words_.end());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  void Flush() {
    if (word_.size() >= 3) words_.insert(word_);
    word_.clear();
  }

  void AddASCII(std::string_view text) {
    bool blank = false;
    for (char c : text) {
      char l = LowerByte(c);
      if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) {
        word_.push_back(l);
      } else {
        blank = blank || c == ' ' || c == '\t' || c == '\n';
        Flush();
      }
    }
    Flush();
    if (!blank && text.size() >= 3) {
      for (char c : text) word_.push_back(LowerByte(c));
      Flush();
    }
  }

  void AddOther(std::string_view text) {
    std::string lower = base::UnicodeLower(text);
    size_t i = 0;
    while (i < lower.size()) {
      auto [r, n] = base::DecodeRune(std::string_view(lower).substr(i));
      if (base::IsLetterOrDigit(r)) {
        word_.append(lower, i, n);
      } else {
        Flush();
      }
      i += n;
    }
    Flush();
    if (lower.find_first_of(" \t\n") == std::string::npos && lower.size() >= 3) {
      words_.insert(lower);
    }
  }

  std::unordered_set<std::string> words_;
  std::string word_;
};

std::string JoinWords(const std::vector<std::string>& words, std::string_view sep) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += sep;
    out += w;
  }
  return out;
}

// The state of one search: the words and their counts.
class Scorer {
 public:
  explicit Scorer(std::vector<std::string> words)
      : words_(std::move(words)), joined_(JoinWords(words_, " ")), counts_(words_.size(), 0) {}

  // Starts a schema whose laid-out texts number `distinct`. Schemas repeat their texts (field
  // names, labels and help in many tables): the words each distinct text holds are looked for
  // once per search, on its first use, so a search reads the repeats' letters no more.
  void StartSchema(size_t distinct) { memo_.assign(words_.size() < 8 ? distinct : 0, 0); }

  // Finds which words each place of an item holds, for Count and Best of that item.
  void Examine(const std::vector<Place>& places) {
    found_.assign(words_.size() * places.size(), 0);
    for (size_t i = 0; i < places.size(); ++i) {
      const Place& p = places[i];
      if (p.Empty()) continue;
      if (p.Id < memo_.size()) {
        uint8_t& bits = memo_[p.Id];
        if (bits == 0) {
          bits = 0x80;  // looked at
          for (size_t w = 0; w < words_.size(); ++w) {
            if (p.Contains(words_[w])) bits |= static_cast<uint8_t>(1u << w);
          }
        }
        for (size_t w = 0; w < words_.size(); ++w) {
          found_[w * places.size() + i] = (bits >> w) & 1;
        }
        continue;
      }
      for (size_t w = 0; w < words_.size(); ++w) {
        found_[w * places.size() + i] = p.Contains(words_[w]) ? 1 : 0;
      }
    }
  }

  // Counts each word found in one of the item's own places, whether or not the item matches.
  void Count(const std::vector<Place>& places) {
    for (size_t w = 0; w < words_.size(); ++w) {
      for (size_t i = 0; i < places.size(); ++i) {
        if (!places[i].Context && Found(w, i, places)) {
          ++counts_[w];
          break;
        }
      }
    }
  }

  // How the examined item matches, if it does: whole in one own place, else spread over several.
  std::optional<Pick> Best(const std::vector<Place>& places) const {
    int best = -1;
    int best_score = 0;
    for (size_t i = 0; i < places.size(); ++i) {
      const Place& p = places[i];
      if (p.Context || p.Empty() || !FoundAll(i, places)) continue;
      int score = p.Weight;
      if (p.IsName()) {
        if (p.Equals(joined_)) {
          score = p.Weight;
        } else if (p.StartsWith(words_[0])) {
          score = p.Weight - 20;
        } else {
          score = p.Weight - 40;
        }
      }
      if (best < 0 || score > best_score) {
        best = static_cast<int>(i);
        best_score = score;
      }
    }
    if (best >= 0) {
      Pick pick{best_score, 1, {}};
      pick.Places[0] = static_cast<uint8_t>(best);
      return pick;
    }
    if (words_.size() < 2) return std::nullopt;

    // Places of one kind have distinct names, so repeats are found by index.
    Pick pick;
    for (size_t w = 0; w < words_.size(); ++w) {
      int chosen = -1;
      for (size_t i = 0; i < places.size(); ++i) {
        if (!Found(w, i, places)) continue;
        if (chosen < 0 || places[i].Weight > places[static_cast<size_t>(chosen)].Weight) {
          chosen = static_cast<int>(i);
        }
      }
      if (chosen < 0) return std::nullopt;
      auto end = pick.Places.begin() + static_cast<std::ptrdiff_t>(pick.Count);
      if (std::find(pick.Places.begin(), end, chosen) == end) {
        pick.Places[pick.Count++] = static_cast<uint8_t>(chosen);
      }
    }
    auto begin = pick.Places.begin();
    auto end = begin + static_cast<std::ptrdiff_t>(pick.Count);
    if (std::all_of(begin, end, [&](uint8_t i) { return places[i].Context; })) {
      return std::nullopt;
    }
    std::stable_sort(begin, end, [&](uint8_t x, uint8_t y) {
      const Place& a = places[x];
      const Place& b = places[y];
      if (a.Context != b.Context) return !a.Context;
      return a.Weight > b.Weight;
    });
    int lowest = places[pick.Places[0]].Weight;
    for (auto it = begin; it != end; ++it) lowest = std::min(lowest, places[*it].Weight);
    pick.Score = std::max(lowest / 10, 1);
    return pick;
  }

  // The names and texts of the places picked.
  static Match Describe(const std::vector<Place>& places, const Pick& pick) {
    Match m;
    if (pick.Count == 1 && !places[pick.Places[0]].Context) {
      const Place& p = places[pick.Places[0]];
      m.Matched = p.Name;
      if (!p.IsName()) m.Text = *p.Text;
      return m;
    }
    for (size_t k = 0; k < pick.Count; ++k) {
      const Place& p = places[pick.Places[k]];
      if (!m.Matched.empty()) m.Matched += "+";
      m.Matched += p.Name;
      if (!p.Context && !p.IsName()) {
        if (!m.Text.empty()) m.Text += " | ";
        m.Text += *p.Text;
      }
    }
    return m;
  }

  const std::vector<std::string>& words() const { return words_; }
  const std::vector<int64_t>& counts() const { return counts_; }

 private:
  // Whether place `i` holds word `w`: empty places hold none.
  bool Found(size_t w, size_t i, const std::vector<Place>& places) const {
    return found_[w * places.size() + i] != 0;
  }
  bool FoundAll(size_t i, const std::vector<Place>& places) const {
    for (size_t w = 0; w < words_.size(); ++w) {
      if (!Found(w, i, places)) return false;
    }
    return true;
  }

  std::vector<std::string> words_;
  std::string joined_;
  std::vector<int64_t> counts_;
  std::vector<char> found_;  // word w in place i of the item examined last: [w * places + i]
  // For each distinct text of the schema searched: 0 until looked at, then 0x80 | a bit per word
  // it holds. Empty when there are too many words for a byte.
  std::vector<uint8_t> memo_;
};

bool WantKind(const std::vector<std::string>& kinds, std::string_view kind) {
  if (kinds.empty()) return true;
  return std::any_of(kinds.begin(), kinds.end(),
                     [&](const std::string& k) { return IsKeyword(k, UpperKeyword(kind)); });
}

// A match before it is placed: enough to order the matches and to describe it afterwards.
struct Hit {
  int Score;
  char Kind;  // 't'able, 'f'ield, 'i'ndex or 's'equence
  const std::string* Database;
  const schema::Table* Table;  // null for a sequence
  const void* Item;            // the Field, Index or Sequence; null for a table
  // The keys after the score: the table of a field or index (empty for the others), the name.
  std::string_view TableKey() const {
    return Kind == 'f' || Kind == 'i' ? std::string_view(Table->Name) : std::string_view();
  }
  std::string_view Name() const {
    switch (Kind) {
      case 't':
        return Table->Name;
      case 'f':
        return static_cast<const Field*>(Item)->Name;
      case 'i':
        return static_cast<const Index*>(Item)->Name;
      default:
        return static_cast<const Sequence*>(Item)->Name;
    }
  }
};

// Scores every item of the wanted kinds, reading the schema's laid-out texts in order; the
// texts of unwanted kinds are passed over. Until the first match, the own places' words also go
// to the vocabulary, which only a search that finds nothing needs: gathering them while the
// texts are at hand spares a second pass.
void SearchSchema(const std::string& db_name, const Database& schema,
                  const std::vector<std::string>& kinds, Scorer& scorer, std::vector<Hit>& out,
                  Vocabulary& vocabulary) {
  auto add = [&](const std::vector<Place>& places, char kind, const Table* table,
                 const void* item) {
    scorer.Examine(places);
    scorer.Count(places);
    if (out.empty()) {
      for (const Place& p : places) {
        if (!p.Context) vocabulary.Add(p);
      }
    }
    if (auto pick = scorer.Best(places)) out.push_back({pick->Score, kind, &db_name, table, item});
  };
  bool tables = WantKind(kinds, "table"), fields = WantKind(kinds, "field"),
       indexes = WantKind(kinds, "index"), sequences = WantKind(kinds, "sequence");
  std::shared_ptr<const SearchTexts> texts = schema.SearchLayout();
  scorer.StartSchema(texts->DistinctCount());
  SearchTexts::Reader in(*texts);
  Places places;
  std::vector<Place>& tp = places.table();
  std::vector<Place>& fp = places.field();
  std::vector<Place>& ip = places.index();
  std::vector<Place>& sp = places.sequence();
  for (const Table& t : schema.Tables) {
    SearchTexts::Text name = in.Next(), label = in.Next();
    tp[0].Set(name, t.Name);
    tp[1].Set(label, t.Label);
    tp[2].Set(in.Next(), t.DumpName);
    tp[3].Set(in.Next(), t.Description);
    if (tables) add(tp, 't', &t, nullptr);
    fp[5].Set(name, t.Name);
    fp[6].Set(label, t.Label);
    ip[2].Set(name, t.Name);
    ip[3].Set(label, t.Label);
    for (const Field& f : t.Fields) {
      fp[0].Set(in.Next(), f.Name);
      fp[1].Set(in.Next(), f.Label);
      fp[2].Set(in.Next(), f.ColumnLabel);
      fp[3].Set(in.Next(), f.Help);
      fp[4].Set(in.Next(), f.Description);
      if (fields) add(fp, 'f', &t, &f);
    }
    for (const Index& i : t.Indexes) {
      ip[0].Set(in.Next(), i.Name);
      ip[1].Set(in.Next(), i.Description);
      if (indexes) add(ip, 'i', &t, &i);
    }
  }
  for (const Sequence& s : schema.Sequences) {
    sp[0].Set(in.Next(), s.Name);
    if (sequences) add(sp, 's', nullptr, &s);
  }
}

// The match of a hit of the page, its places scored again to name them.
SearchMatch Describe(const Hit& h, Scorer& scorer, Places& places) {
  SearchMatch m;
  m.Database = *h.Database;
  const std::vector<Place>* item_places = nullptr;
  switch (h.Kind) {
    case 't':
      m.Kind = "table";
      m.Name = h.Table->Name;
      m.Label = h.Table->Label;
      item_places = &places.Of(*h.Table);
      break;
    case 'f': {
      const auto& f = *static_cast<const Field*>(h.Item);
      m.Kind = "field";
      m.Table = h.Table->Name;
      m.Name = f.Name;
      m.Label = f.Label;
      m.DataType = f.DataType;
      item_places = &places.Of(*h.Table, f);
      break;
    }
    case 'i': {
      const auto& i = *static_cast<const Index*>(h.Item);
      m.Kind = "index";
      m.Table = h.Table->Name;
      m.Name = i.Name;
      item_places = &places.Of(*h.Table, i);
      break;
    }
    default:
      m.Kind = "sequence";
      m.Name = static_cast<const Sequence*>(h.Item)->Name;
      item_places = &places.Of(*static_cast<const Sequence*>(h.Item));
      break;
  }
  scorer.Examine(*item_places);
  Match match = Scorer::Describe(*item_places, *scorer.Best(*item_places));
  m.Matched = std::move(match.Matched);
  m.Text = m.Matched == "name" ? "" : Shorten(match.Text);
  m.Score = h.Score;
  return m;
}

void Explain(const Scorer& scorer, const std::vector<std::string>& vocabulary, SearchResult& r) {
  std::vector<std::string> alone, nothing;
  bool proposed = false;  // a word that matches nothing has close names
  for (size_t i = 0; i < scorer.words().size(); ++i) {
    WordMatches w{scorer.words()[i], scorer.counts()[i], {}};
    if (w.Matches > 0) {
      alone.push_back(base::Format("%q (%d alone)", w.Word, w.Matches));
    } else {
      w.DidYouMean = suggest::Closest(w.Word, vocabulary, 5);
      proposed = proposed || !w.DidYouMean.empty();
      nothing.push_back(base::Quote(w.Word));
    }
    r.Words.push_back(std::move(w));
  }
  r.Note =
      base::Format("Nothing in %s contains every word of the query.", JoinWords(r.Searched, ", "));
  if (!nothing.empty()) {
    r.Note += base::Format(" %s %s nothing, not even alone%s", JoinWords(nothing, ", "),
                           nothing.size() == 1 ? "matches" : "match",
                           proposed ? ": see 'didYouMean' in 'words'." : ".");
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
  std::vector<Hit> hits;
  Vocabulary vocabulary;
  for (const auto& [name, schema] : schemas) {
    r.Searched.push_back(name);
    SearchSchema(name, *schema, kinds, scorer, hits, vocabulary);
  }
  r.Total = static_cast<int64_t>(hits.size());
  if (limit < 1) limit = 50;
  limit = std::min<int64_t>(limit, 500);
  // Only the page is ordered: a partial sort keeps the cost linear in the matches. The place in
  // the list breaks ties, which keeps the order a stable sort would give.
  std::vector<uint32_t> order(hits.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  const size_t page = std::min(order.size(), static_cast<size_t>(limit));
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(page), order.end(),
                    [&](uint32_t x, uint32_t y) {
                      const Hit& a = hits[x];
                      const Hit& b = hits[y];
                      if (a.Score != b.Score) return a.Score > b.Score;
                      int c = a.Database->compare(*b.Database);
                      if (c == 0) c = a.TableKey().compare(b.TableKey());
                      if (c == 0) c = a.Name().compare(b.Name());
                      return c != 0 ? c < 0 : x < y;
                    });
  r.Matches.reserve(page);
  Places places;
  for (size_t i = 0; i < page; ++i) r.Matches.push_back(Describe(hits[order[i]], scorer, places));
  if (r.Matches.empty() && !r.Searched.empty()) {
    Explain(scorer, vocabulary.Sorted(), r);
  }
  return r;
}

}  // namespace vexo::schema
