// Class description and search over a catalog, and routine source extraction.
#include <algorithm>
#include <deque>
#include <set>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "internal/abl/lexer.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/base/utf8.h"
#include "internal/classes/catalog.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/suggest/suggest.h"

namespace vexo::classes {
namespace {

// The most ancestors Describe records in Inheritance. Any name taken from the queue after 64 are
// recorded is skipped without a lookup, which ends an inheritance chain of any length.
constexpr size_t kMaxAncestors = 64;
// The most source lines AttachCode copies for one routine. A longer routine is cut at this count
// and marked Truncated.
constexpr int kMaxCodeLines = 400;

// Returns the first line of a doc comment. When the text has no newline, find returns npos and
// substr keeps the whole text.
std::string Summary(std::string_view doc) { return std::string(doc.substr(0, doc.find('\n'))); }

// A type compared by its short names: Progress.Lang.Object and Object give the same key.
std::string TypeKey(std::string_view type) {
  // Each run of word characters is replaced by base::Unqualified of that run, and every other
  // character is copied as it is. The whole key is then lower-cased, so types are compared without
  // regard to case.
  std::string out;
  size_t i = 0;
  // The dot counts as a word character, so a dotted name forms a single run and reaches
  // base::Unqualified whole.
  auto word = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
  };
  while (i < type.size()) {
    if (!word(type[i])) {
      out.push_back(type[i++]);
      continue;
    }
    size_t start = i;
    while (i < type.size() && word(type[i])) ++i;
    out += base::Unqualified(type.substr(start, i - start));
  }
  return base::Lower(out);
}

// Two parameter lists match when they have the same length and, position by position, the same
// TypeKey, the same mode, and both or neither having an extent. Parameter names and extent sizes
// are not compared.
bool SameParams(const std::vector<Parameter>& a, const std::vector<Parameter>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (TypeKey(a[i].Type) != TypeKey(b[i].Type) || a[i].Mode != b[i].Mode ||
        a[i].Extent.empty() != b[i].Extent.empty()) {
      return false;
    }
  }
  return true;
}

// The members of a description by kind and lower-cased name, so that an inherited member is
// compared only with those it may override rather than with every member.
class OverrideIndex {
 public:
  // Whether a member already added has the candidate's kind, name (without regard to case) and
  // parameters.
  bool Overridden(const Member& candidate) const {
    auto it = by_name_.find(Key(candidate));
    if (it == by_name_.end()) return false;
    // Several members may share a kind and name as overloads. The candidate counts as overridden
    // only when one of them also has matching parameters, so an overload with other parameters is
    // still added.
    return std::any_of(it->second.begin(), it->second.end(), [&](const Member* m) {
      return SameParams(m->Parameters, candidate.Parameters);
    });
  }
  // Only a pointer is kept, so the member must outlive the index. Describe ensures this by holding
  // each ancestor's shared_ptr.
  void Add(const Member& m) { by_name_[Key(m)].push_back(&m); }

 private:
  static std::string Key(const Member& m) { return m.Kind + '\n' + base::Lower(m.Name); }
  std::unordered_map<std::string, std::vector<const Member*>> by_name_;
};

// A copy of the class without its members, which a description copies only as far as it returns
// them: every written field, and the imports.
void CopyAllButMembers(const Class& from, Class& to) {
  // Assigns one Class field, given by member pointer, from `from` to `to`. Fields of type
  // std::vector<Member> are skipped at compile time.
  auto copy = [&]<class T>(T Class::*field) {
    if constexpr (!std::is_same_v<T, std::vector<Member>>) to.*field = from.*field;
  };
  // Applies the copy to every field listed by Class::JsonFields, using each Field's member
  // pointer.
  std::apply([&](const auto&... f) { (copy(f.Member), ...); }, Class::JsonFields());
  to.Imports = from.Imports;
}

// Returns one qualified name per input, in the same order, each resolved by the catalog against
// the given imports.
std::vector<std::string> QualifyAll(const Catalog& c, const std::vector<std::string>& names,
                                    const std::vector<std::string>& imports) {
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(c.Qualify(n, imports));
  return out;
}

}  // namespace

// Filters by kind first, then tests names among what is left. Exact matches ignoring case win
// outright, and substring matches are returned only when there are none. For members get and
// GetAll, the name GET gives get alone and the name all gives GetAll.
std::vector<size_t> FilterMemberPositions(const std::vector<const Member*>& members,
                                          std::string_view name,
                                          const std::vector<std::string>& kinds) {
  std::vector<size_t> kept;
  for (size_t i = 0; i < members.size(); ++i) {
    const std::string& kind = members[i]->Kind;
    if (kinds.empty() || std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) {
      kept.push_back(i);
    }
  }
  if (name.empty()) return kept;
  std::vector<size_t> exact, containing;
  for (size_t i : kept) {
    const std::string& n = members[i]->Name;
    if (base::EqualFold(n, name)) {
      exact.push_back(i);
    } else if (base::ContainsFold(n, name)) {
      containing.push_back(i);
    }
  }
  if (!exact.empty()) return exact;
  return containing;
}

std::vector<Member> FilterMembers(const std::vector<Member>& members, std::string_view name,
                                  const std::vector<std::string>& kinds) {
  // A pointer view over the vector lets the position-based filter do the work. The kept members
  // are then copied in their original order.
  std::vector<const Member*> all;
  all.reserve(members.size());
  for (const Member& m : members) all.push_back(&m);
  std::vector<Member> out;
  for (size_t i : FilterMemberPositions(all, name, kinds)) out.push_back(members[i]);
  return out;
}

base::Error NoMember(const std::string& base, std::string_view member,
                     const std::vector<Member>& members) {
  std::vector<const Member*> all;
  all.reserve(members.size());
  for (const Member& m : members) all.push_back(&m);
  return NoMember(base, member, all);
}

// Gathers the distinct non-empty names in member order, comparing case-sensitively, and asks
// suggest::Closest for up to eight. Without a close name, it lists at most forty names sorted
// without regard to case, followed by the total when there are more.
base::Error NoMember(const std::string& base, std::string_view member,
                     const std::vector<const Member*>& members) {
  std::vector<std::string> names;
  // These views point into the members' own names, which stay alive for the whole call.
  std::unordered_set<std::string_view> seen;
  for (const Member* m : members) {
    if (!m->Name.empty() && seen.insert(m->Name).second) names.push_back(m->Name);
  }
  auto close = suggest::Closest(member, names, 8);
  if (!close.empty()) {
    std::string list;
    for (size_t i = 0; i < close.size(); ++i) list += (i ? ", " : "") + close[i];
    return base::Errorf("%s; did you mean %s?", base, list);
  }
  if (names.empty()) return base::Errorf("%s; it has none", base);
  // The sort is stable, so names that differ only in case keep the order in which they were first
  // seen.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return base::Lower(a) < base::Lower(b);
  });
  std::string list;
  for (size_t i = 0; i < names.size() && i < 40; ++i) list += (i ? ", " : "") + names[i];
  if (names.size() > 40) list += base::Format(", \xe2\x80\xa6 (%d in all)", names.size());
  return base::Errorf("%s; there are: %s", base, list);
}

// Finds the class, copies it without its members and qualifies its parents with its imports. It
// can then walk the ancestors breadth-first, collecting the members they pass on. Finally it
// filters the members and copies only the requested page. An error from Find is returned
// unchanged.
base::Result<Description> Catalog::Describe(std::string_view name, std::string_view member,
                                            const std::vector<std::string>& kinds, bool inherited,
                                            MemberPage* page) {
  auto found = Find(name);
  if (!found.ok()) return found.error();
  const Class& cls = **found;
  Description d;
  CopyAllButMembers(cls, d);
  d.Inherits = QualifyAll(*this, cls.Inherits, cls.Imports);
  d.Implements = QualifyAll(*this, cls.Implements, cls.Imports);
  // The members stay where their classes hold them until the page to return is known: a class
  // may have a hundred thousand.
  std::vector<const Member*> all;
  std::vector<const std::string*> declared_in;  // per member of `all`; null for the class's own
  for (const Member& m : cls.Members) {
    all.push_back(&m);
    declared_in.push_back(nullptr);
  }
  // These shared pointers keep the ancestor classes alive while `all` and `declared_in` point into
  // their members and names.
  std::vector<std::shared_ptr<const Class>> ancestors;  // holds the inherited members
  if (inherited) {
    // Seeding the index with the class's own members lets them override any ancestor member with
    // the same kind, name and parameters.
    OverrideIndex index;
    for (const Member* m : all) index.Add(*m);
    // The class's own name starts as visited, so a cycle back to it stops there.
    std::set<std::string> visited = {base::Lower(cls.Name)};
    // Breadth-first order reaches nearer ancestors first. Their members enter the index first and
    // hide members of farther ancestors with the same signature.
    std::deque<std::string> queue(d.Inherits.begin(), d.Inherits.end());
    while (!queue.empty()) {
      std::string next = std::move(queue.front());
      queue.pop_front();
      // Visited names and the cap on ancestors end inheritance cycles and endless chains.
      if (visited.count(base::Lower(next)) || d.Inheritance.size() >= kMaxAncestors) continue;
      visited.insert(base::Lower(next));
      d.Inheritance.push_back(next);
      auto ancestor = Find(next);
      if (!ancestor.ok()) {
        // An ancestor that cannot be found is listed, but its parents are unknown and are never
        // queued.
        d.Unresolved.push_back(next);
        continue;
      }
      ancestors.push_back(*ancestor);
      const Class& a = **ancestor;
      for (const auto& m : a.Members) {
        // Private members, constructors and destructors are not passed on to the described class.
        if (m.Access == "PRIVATE" || m.Kind == "constructor" || m.Kind == "destructor") continue;
        if (index.Overridden(m)) continue;
        index.Add(m);
        all.push_back(&m);
        declared_in.push_back(&a.Name);
      }
      // An ancestor's parents are qualified with that ancestor's imports, not with those of the
      // described class.
      for (const auto& p : a.Inherits) queue.push_back(Qualify(p, a.Imports));
    }
  }
  std::vector<size_t> kept = FilterMemberPositions(all, member, kinds);
  // Only a member name that matches nothing is an error. A kind filter that matches nothing
  // returns an empty member list.
  if (!member.empty() && kept.empty()) {
    std::string base = base::Format(
        "%s has no member %q%s", cls.Name, member,
        inherited ? "" : base::Format(" (inherited members only with %s)", opts_.Words.Inherited));
    // Suggestions come from every member gathered, inherited ones included.
    return NoMember(base, member, all);
  }
  // Total counts the filtered members before the page is cut. Offset is clamped to that count, and
  // a Limit of 0 means all the rest. With 10 kept, Offset 8 and Limit 5 give members 8 and 9;
  // Offset 20 gives none.
  size_t from = 0, to = kept.size();
  if (page != nullptr) {
    page->Total = kept.size();
    from = std::min(page->Offset, kept.size());
    if (page->Limit > 0) to = std::min(to, from + std::min(page->Limit, kept.size() - from));
  }
  d.Members.reserve(to - from);
  for (size_t i = from; i < to; ++i) {
    d.Members.push_back(*all[kept[i]]);
    // Inherited members are given the name of the class that declared them.
    if (declared_in[kept[i]] != nullptr) d.Members.back().DeclaredIn = *declared_in[kept[i]];
  }
  return d;
}

// Each class gets a tier from its name: 0 for an exact short or full name, 1 for a prefix of
// either, and 2 when the full name contains the query. Library classes add 100. An empty query
// admits every class at tier 0 with an empty Match.
std::pair<std::vector<ClassHit>, int> Catalog::Search(std::string_view raw_query,
                                                      std::string_view raw_member,
                                                      const std::vector<std::string>& kinds,
                                                      int limit, bool with_library) {
  std::string query = base::Lower(base::TrimSpace(raw_query));
  std::string member = base::Lower(base::TrimSpace(raw_member));
  // This copies the shared pointers, so adding library classes leaves the catalog's own list
  // unchanged.
  std::vector<std::shared_ptr<const Class>> searched = classes_;
  if (with_library) {
    if (const Library* lib = LibraryClasses()) {
      searched.insert(searched.end(), lib->Classes.begin(), lib->Classes.end());
    }
  }
  struct Scored {
    ClassHit Hit;
    int Rank = 0;
  };
  std::vector<Scored> hits;
  for (const auto& c : searched) {
    int base = 0;
    std::string match;
    if (!query.empty()) {
      std::string full = base::Lower(c->Name);
      std::string short_name = base::Lower(base::Unqualified(c->Name));
      if (short_name == query || full == query) {
        match = "name";
      } else if (short_name.starts_with(query) || full.starts_with(query)) {
        match = "prefix";
        base = 1;
      } else if (full.find(query) != std::string::npos) {
        match = "contains";
        base = 2;
      } else {
        continue;
      }
    }
    if (!c->Library.empty()) base += 100;
    ClassHit hit;
    int rank = base;
    // When a member term is given, a class is dropped unless it has a member of the listed kinds
    // whose lower-cased name contains the term.
    if (!member.empty()) {
      bool exact = false;
      for (const auto& m : c->Members) {
        if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), m.Kind) == kinds.end()) {
          continue;
        }
        std::string n = base::Lower(m.Name);
        if (n.find(member) == std::string::npos) continue;
        exact = exact || n == member;
        hit.Members.push_back({m.Kind, m.Signature, Summary(m.Doc), m.Line});
      }
      if (hit.Members.empty()) continue;
      // Tripling the tier puts an exact member name ahead of a partial one within the same tier,
      // but never ahead of a better tier. Tier 1 gives 3 with an exact member and 4 without, while
      // tier 0 without one gives 1.
      rank = base * 3 + (exact ? 0 : 1);
    }
    hit.Name = c->Name;
    hit.Kind = c->Kind;
    hit.File = c->File;
    hit.Source = c->Source;
    hit.Library = c->Library;
    hit.Inherits = QualifyAll(*this, c->Inherits, c->Imports);
    hit.Summary = Summary(c->Doc);
    hit.Match = match;
    hits.push_back({std::move(hit), rank});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const Scored& a, const Scored& b) {
    if (a.Rank != b.Rank) return a.Rank < b.Rank;
    // Classes with the same rank are ordered by byte-wise comparison of their names.
    return a.Hit.Name < b.Hit.Name;
  });
  // A limit below 1 means 20.
  if (limit < 1) limit = 20;
  std::vector<ClassHit> out;
  for (size_t i = 0; i < hits.size() && i < static_cast<size_t>(limit); ++i) {
    out.push_back(std::move(hits[i].Hit));
  }
  // The count covers every hit, before the limit is applied.
  return {std::move(out), static_cast<int>(hits.size())};
}

std::pair<std::vector<std::string>, std::string> Catalog::EmptySearch(
    std::string_view query, std::string_view member, const std::vector<std::string>&, int,
    bool with_library) {
  // Builds the note only from the terms the caller gave. The kinds and limit are ignored, and
  // close names are sought only for a class name.
  std::string note = base::Format("No class of the %d scanned", Count());
  std::vector<std::string> close;
  if (!query.empty()) {
    note += base::Format(" has %q in its name", query);
    close = Suggest(query);
  }
  if (!member.empty()) {
    if (!query.empty()) note += " and";
    note += base::Format(" has a member named like %q", member);
  }
  note += ".";
  if (!close.empty()) note += " See 'didYouMean' for close names.";
  if (!with_library) {
    note +=
        base::Format(" OpenEdge's library classes weren't searched: add %s.", opts_.Words.OpenEdge);
  }
  return {std::move(close), std::move(note)};
}

std::vector<std::string> Catalog::Suggest(std::string_view name) const {
  return suggest::Closest(name, Names(), 5);
}

base::Error Catalog::NotFound(std::string_view name, const base::Error& err) const {
  // Found, only withheld: its own error says so.
  if (err.Is(platform::ErrOutside())) return err;
  // A non-empty NoOpenEdge holds the reason OpenEdge was not asked. The text then quotes that
  // reason and allows that the class may still be built in.
  if (!opts_.NoOpenEdge.empty()) {
    // Neither the PROPATH folders it doesn't read nor OpenEdge were asked: the class may well
    // be on the PROPATH or built in.
    return base::Error::New(
        base::Format("%v: not in the project's source, the PROPATH folders VE-XO reads or its "
                     "class documentation, and not described by OpenEdge, which describes "
                     "built-in classes: %s",
                     err, opts_.NoOpenEdge) +
        base::DidYouMean(Suggest(name)));
  }
  return base::Error::New(
      base::Format("%v: not in the project's source, its PROPATH or its class documentation, "
                   "and not a built-in class",
                   err) +
      base::DidYouMean(Suggest(name)));
}

// Tracks block depth statement by statement over the lexer's tokens from line `start` on. A
// statement ends at a period or colon followed by whitespace or by the end of the text, so
// obj:Run() does not end one. A statement ending in a colon opens a block, and one that begins
// with END closes one.
int BlockEnd(std::string_view raw, int start) {
  auto tokens = abl::Lex(base::StripBOM(raw), false);
  size_t i = 0;
  while (i < tokens.size() && tokens[i].Line < start) ++i;
  // When no token lies on or after `start`, the start line is returned.
  if (i >= tokens.size()) return start;
  auto punct = [](const abl::Token& t, char c) {
    return t.Kind == abl::Kind::kPunct && t.Text.size() == 1 && t.Text[0] == c;
  };
  int depth = 0;
  while (i < tokens.size()) {
    size_t first = i;
    size_t end = i;
    bool found = false;
    for (; end < tokens.size(); ++end) {
      const abl::Token& t = tokens[end];
      if ((punct(t, '.') || punct(t, ':')) && (end + 1 == tokens.size() || tokens[end + 1].Space)) {
        found = true;
        break;
      }
    }
    // If the remaining text has no terminated statement, the result is the line of the last token.
    if (!found) return tokens.back().Line;
    const abl::Token& term = tokens[end];
    i = end + 1;
    bool colon = punct(term, ':');
    if (tokens[first].Kind == abl::Kind::kWord && base::EqualFold(tokens[first].Text, "END")) {
      --depth;
    } else if (colon && end - first == 1 && tokens[first].Kind == abl::Kind::kWord &&
               i < tokens.size() && tokens[i].Kind == abl::Kind::kWord &&
               (base::EqualFold(tokens[i].Text, "DO") || base::EqualFold(tokens[i].Text, "FOR") ||
                base::EqualFold(tokens[i].Text, "REPEAT"))) {
      continue;  // a block label: the block is its DO, FOR or REPEAT
    } else if (colon) {
      ++depth;
    }
    if (depth <= 0) return term.Line;
  }
  // When all tokens are used up and the block is still open, the start line is returned.
  return start;
}

std::vector<std::string> AttachCode(const std::string& root, const std::vector<std::string>& roots,
                                    const std::string& class_file, std::vector<Member>& members) {
  std::vector<std::string> notes;
  struct Source {
    bool OK = false;
    std::string Text;
    std::vector<std::string> Lines;
  };
  // Keeps one entry per file, including files that could not be read. Later members from the same
  // file are then skipped without a second read or a repeated note.
  std::map<std::string, Source> files;
  for (auto& m : members) {
    if (!IsRoutineKind(m.Kind) || m.Line <= 0) continue;
    // An inherited member with no file of its own gets a note instead of code.
    if (!m.DeclaredIn.empty() && m.File.empty()) {
      notes.push_back(base::Format(
          "%s is inherited from %s: describe that class with member and source for its code",
          m.Name, m.DeclaredIn));
      continue;
    }
    const std::string& file = m.File.empty() ? class_file : m.File;
    auto it = files.find(file);
    if (it == files.end()) {
      std::string path = platform::IsAbs(file) ? file : platform::Join(root, file);
      Source src;
      auto text = platform::ReadInside(path, roots, platform::FileKind::kSource);
      if (!text.ok() && text.error().Is(platform::ErrOutside())) {
        notes.push_back(base::Format("%s: %s", m.Name, platform::WithheldText(file)));
      } else if (!text.ok()) {
        notes.push_back(
            base::Format("%s: its source %s can't be read (%v)", m.Name, file, text.error()));
      } else {
        src.OK = true;
        std::string_view t = base::StripBOM(*text);
        // Drops the carriage return of each CRLF pair, so line splitting and the returned text see
        // only newlines. A lone carriage return is kept.
        for (size_t k = 0; k < t.size(); ++k) {
          if (t[k] == '\r' && k + 1 < t.size() && t[k + 1] == '\n') continue;
          src.Text.push_back(t[k]);
        }
        size_t start = 0;
        // Text that ends in a newline yields a final empty line, and empty text yields one empty
        // line.
        for (;;) {
          size_t nl = src.Text.find('\n', start);
          src.Lines.push_back(src.Text.substr(start, nl == std::string::npos ? nl : nl - start));
          if (nl == std::string::npos) break;
          start = nl + 1;
        }
      }
      it = files.emplace(file, std::move(src)).first;
    }
    const Source& src = it->second;
    // A member gets no code when its file could not be read or its line lies past the end of the
    // file.
    if (!src.OK || src.Lines.size() < static_cast<size_t>(m.Line)) continue;
    Code code;
    code.File = file;
    std::replace(code.File.begin(), code.File.end(), '\\', '/');
    code.StartLine = m.Line;
    code.EndLine = BlockEnd(src.Text, m.Line);
    int last = std::min(code.EndLine, static_cast<int>(src.Lines.size()));
    if (last - m.Line + 1 > kMaxCodeLines) {
      code.Truncated = true;
      last = m.Line + kMaxCodeLines - 1;
    }
    for (int l = m.Line; l <= last; ++l) {
      if (l > m.Line) code.Text += "\n";
      code.Text += src.Lines[static_cast<size_t>(l - 1)];
    }
    m.Code = std::move(code);
  }
  return notes;
}

}  // namespace vexo::classes
