// The rules find-ambiguous, find-unchecked and empty-catch.
#include <algorithm>
#include <optional>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/lint/linter.h"

namespace vexo::lint {
namespace {

// The parts between the depth-0 occurrences of a word.
std::vector<Toks> Split(Toks t, std::string_view w) {
  std::vector<Toks> out;
  int depth = 0;
  size_t begin = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    ParenDepth(t[i], depth);
    if (depth == 0 && Word(t[i], w)) {
      out.push_back(t.subspan(begin, i - begin));
      begin = i + 1;
    }
  }
  out.push_back(t.subspan(begin));
  return out;
}

// The first equality operator at depth 0, or -1.
int EqualsAt(Toks t) {
  int depth = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    ParenDepth(t[i], depth);
    if (depth != 0) continue;
    if (Word(t[i], "EQ")) return static_cast<int>(i);
    if (Punct(t[i], "=") &&
        !(i > 0 && (Punct(t[i - 1], "<") || Punct(t[i - 1], ">")) && !t[i].Space)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

std::set<std::string> AmbiguityTests(const std::vector<Token>& t) {
  std::set<std::string> out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!Word(t[i], "AMBIGUOUS")) continue;
    if (i + 1 < t.size()) {
      size_t a = Punct(t[i + 1], "(") ? i + 2 : i + 1;
      if (a < t.size() && t[a].Kind == abl::KindWord) out.insert(base::Lower(TablePart(t[a].Text)));
    }
    if (i >= 2 && Punct(t[i - 1], ":") && t[i - 2].Kind == abl::KindWord) {
      out.insert(base::Lower(TablePart(t[i - 2].Text)));
    }
  }
  return out;
}

const schema::Field* Linter::FieldOf(std::string_view buf, const schema::Table& table, bool abbrev,
                                     const Token& t) const {
  if (t.Kind != abl::KindWord) return nullptr;
  std::vector<std::string_view> parts;
  std::string_view s = t.Text;
  for (size_t b = 0;;) {
    size_t d = s.find('.', b);
    parts.push_back(s.substr(b, d == std::string_view::npos ? std::string_view::npos : d - b));
    if (d == std::string_view::npos) break;
    b = d + 1;
  }
  std::string_view bp = TablePart(buf);
  if (parts.size() == 2) {
    if (!base::EqualFold(parts[0], bp)) return nullptr;
  } else if (parts.size() == 3) {
    if (!databases_.contains(base::Lower(parts[0])) || !base::EqualFold(parts[1], bp))
      return nullptr;
  } else if (parts.size() != 1) {
    return nullptr;
  }
  std::string_view name = parts.back();
  if (name.empty()) return nullptr;
  const schema::Field* candidate = nullptr;
  for (const auto& f : table.Fields) {
    if (base::EqualFold(f.Name, name)) return &f;
    if (abbrev && f.Name.size() > name.size() &&
        base::EqualFold(std::string_view(f.Name).substr(0, name.size()), name)) {
      if (candidate != nullptr) {
        abbrev = false;
      } else {
        candidate = &f;
      }
    }
  }
  return abbrev ? candidate : nullptr;
}

bool Linter::Conjunction(Toks c, std::string_view buf, const schema::Table& table,
                         std::map<std::string, std::string>& eq) const {
  if (Split(c, "OR").size() > 1) return false;
  auto qualified_field = [&](Toks side) {
    for (const Token& t : side) {
      if (t.Text.find('.') != std::string::npos && FieldOf(buf, table, false, t) != nullptr)
        return true;
    }
    return false;
  };
  for (Toks part : Split(c, "AND")) {
    if (part.size() > 1 && Punct(part[0], "(")) {
      int depth = 0;
      size_t close = part.size();
      for (size_t i = 0; i < part.size(); ++i) {
        ParenDepth(part[i], depth);
        if (depth == 0) {
          close = i;
          break;
        }
      }
      if (close == part.size() - 1) {
        std::map<std::string, std::string> inner;
        if (Conjunction(part.subspan(1, part.size() - 2), buf, table, inner))
          eq.insert(inner.begin(), inner.end());
        continue;
      }
    }
    int a = EqualsAt(part);
    if (a < 1 || static_cast<size_t>(a) + 1 >= part.size()) continue;
    Toks left = part.first(static_cast<size_t>(a));
    Toks right = part.subspan(static_cast<size_t>(a) + 1);
    if (a == 1) {
      if (const auto* f = FieldOf(buf, table, true, part[0]);
          f != nullptr && !qualified_field(right)) {
        eq[base::Lower(f->Name)] = f->Name;
      }
    }
    if (right.size() == 1) {
      if (const auto* f = FieldOf(buf, table, true, right[0]);
          f != nullptr && !qualified_field(left)) {
        eq[base::Lower(f->Name)] = f->Name;
      }
    }
  }
  return true;
}

bool Linter::Equalities(Toks t, std::string_view buf, const schema::Table& table,
                        std::map<std::string, std::string>& eq) const {
  int depth = 0;
  const size_t n = t.size();
  for (size_t i = 0; i < n; ++i) {
    ParenDepth(t[i], depth);
    if (depth != 0 || t[i].Kind == abl::KindPunct) continue;
    if (Word(t[i], "OF")) return false;
    if (Word(t[i], "USING")) {
      for (size_t k = i + 1; k < n;) {
        if (Word(t[k], "FRAME")) {
          k += 2;
          continue;
        }
        if (const auto* f = FieldOf(buf, table, true, t[k])) eq[base::Lower(f->Name)] = f->Name;
        if (k + 1 < n && Word(t[k + 1], "AND")) {
          k += 2;
        } else {
          break;
        }
      }
      continue;
    }
    if (Word(t[i], "WHERE")) {
      size_t e = i + 1;
      int d = 0;
      for (; e < n; ++e) {
        ParenDepth(t[e], d);
        if (d == 0 && Word(t[e], {"NO-LOCK", "SHARE-LOCK", "SHARE", "EXCLUSIVE-LOCK", "EXCLUSIVE",
                                  "NO-WAIT", "NO-PREFETCH", "NO-ERROR", "USE-INDEX", "USING", "OF",
                                  "TABLE-SCAN", "QUERY-TUNING", "WHERE"})) {
          break;
        }
      }
      if (!Conjunction(t.subspan(i + 1, e - i - 1), buf, table, eq)) return false;
      i = e - 1;  // the scan goes on at the word that ended the expression
    }
  }
  return true;
}

void Linter::Ambiguous(const Code& code, const std::vector<Sup>& sups, Toks st, const Phrase& p,
                       const std::string& table_name) {
  if (!p.Unique || !p.Where || p.Rowid) return;
  if (tested_.contains(base::Lower(TablePart(p.Buf->Text)))) return;
  const schema::Table* table = Table(table_name);
  if (table == nullptr) return;
  std::map<std::string, std::string> eq;
  if (!Equalities(st.subspan(static_cast<size_t>(p.At) + 1, static_cast<size_t>(p.End - p.At - 1)),
                  p.Buf->Text, *table, eq)) {
    return;
  }
  std::vector<std::string> noted;
  for (const auto& ix : table->Indexes) {
    if (!ix.Unique || ix.Inactive) continue;
    bool covered =
        std::all_of(ix.Fields.begin(), ix.Fields.end(),
                    [&](const schema::IndexField& f) { return eq.contains(base::Lower(f.Name)); });
    if (covered) return;
    std::string fields;
    for (const auto& f : ix.Fields) fields += (fields.empty() ? "" : ", ") + f.Name;
    noted.push_back(base::Format("%s (%s)", ix.Name, fields));
  }
  std::string read =
      p.CanFind ? "CAN-FIND(" + p.Buf->Text + " \xE2\x80\xA6)" : p.What + " " + p.Buf->Text;
  std::string compares = "compares no field with =";
  if (!eq.empty()) {
    std::vector<std::string> names;
    for (const auto& [k, v] : eq) names.push_back(v);
    std::sort(names.begin(), names.end());
    compares = "compares with = only ";
    for (size_t i = 0; i < names.size(); ++i) compares += (i ? ", " : "") + names[i];
  }
  std::string tp(TablePart(table_name));
  std::string consequence;
  if (p.CanFind) {
    consequence = "it returns FALSE, as if none did.";
  } else if (p.NoError) {
    consequence = base::Format(
        "it finds none: %s is left empty and NO-ERROR hides error 3166 (More "
        "than one %s records found by a unique FIND).",
        p.Buf->Text.view(), tp);
  } else {
    consequence =
        base::Format("it raises error 3166 (More than one %s records found by a unique FIND).", tp);
  }
  std::string indexes = table_name + " has no unique index.";
  if (!noted.empty()) {
    indexes = "Its unique indexes: ";
    for (size_t i = 0; i < noted.size(); ++i) indexes += (i ? "; " : "") + noted[i];
    indexes += ".";
  }
  Report(
      code, sups, st, p, "find-ambiguous",
      base::Format("%s has no FIRST or LAST, so it's a unique find, but it %s, which makes up no "
                   "unique index of %s: as soon as two records match, %s %s",
                   read, compares, table_name, consequence, indexes));
}

namespace {

// A test word, in any case: LOCKED, AMBIGUOUS, ROWID, RECID or AVAILABLE cut to 5 letters or more.
bool TestWord(std::string_view w) {
  if (Fold(w, "LOCKED") || Fold(w, "AMBIGUOUS") || Fold(w, "ROWID") || Fold(w, "RECID"))
    return true;
  return w.size() >= 5 && w.size() <= 9 &&
         Fold(w, std::string_view("AVAILABLE").substr(0, w.size()));
}

// Whether a word is a field of b qualified by b (or by a known database and b).
bool QualifiedField(std::string_view text, std::string_view b, const std::set<std::string>& dbs) {
  std::vector<std::string_view> parts;
  for (size_t s = 0;;) {
    size_t d = text.find('.', s);
    parts.push_back(text.substr(s, d == std::string_view::npos ? std::string_view::npos : d - s));
    if (d == std::string_view::npos) break;
    s = d + 1;
  }
  if (parts.size() == 2) return !parts[1].empty() && base::EqualFold(parts[0], b);
  if (parts.size() == 3) {
    return !parts[2].empty() && dbs.contains(base::Lower(parts[0])) && base::EqualFold(parts[1], b);
  }
  return false;
}

// What a statement does with buffer b: nothing (null, false), tests it (null, true) or uses it.
std::pair<const Token*, bool> Use(Toks t, std::string_view b, const std::set<std::string>& dbs) {
  if (Word(t[0], "DEFINE")) return {nullptr, false};
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].Kind != abl::KindWord) continue;
    std::string_view w = t[i].Text;
    if (w.size() >= 12 && Fold(w.substr(0, 12), "ERROR-STATUS")) return {nullptr, true};
    if (TestWord(w)) {
      size_t a = i + 1 < t.size() && Punct(t[i + 1], "(") ? i + 2 : i + 1;
      if (a < t.size() && SameTable(t[a], b)) return {nullptr, true};
      continue;
    }
    if (SameTable(t[i], b) && i + 1 < t.size() && Punct(t[i + 1], ":")) return {nullptr, true};
    if (Fold(w, "BUFFER") && i + 1 < t.size() && SameTable(t[i + 1], b)) return {nullptr, true};
  }
  for (const Phrase& p : Phrases(t)) {
    if (base::EqualFold(TablePart(p.Buf->Text), b)) return {nullptr, true};
  }
  for (size_t j = 0; j < t.size(); ++j) {
    if (j + 1 < t.size() && Word(t[j], "CREATE") && SameTable(t[j + 1], b)) return {nullptr, true};
    if (j + 1 < t.size() && Word(t[j], {"DELETE", "BUFFER-COPY", "RAW-TRANSFER", "OF"}) &&
        SameTable(t[j + 1], b)) {
      return {&t[j + 1], true};
    }
    if (t[j].Kind == abl::KindWord && QualifiedField(t[j].Text, b, dbs)) return {&t[j], true};
  }
  return {nullptr, false};
}

// The tokens of a record phrase that choose its record, in t[from, end): all but the lock and
// error options at depth 0, which don't change which record matches.
std::vector<const Token*> Selection(Toks t, size_t from, size_t end) {
  std::vector<const Token*> out;
  int depth = 0;
  for (size_t i = from; i < end && i < t.size(); ++i) {
    ParenDepth(t[i], depth);
    if (depth == 0 && Word(t[i], {"NO-LOCK", "SHARE-LOCK", "SHARE", "EXCLUSIVE-LOCK", "EXCLUSIVE",
                                  "NO-ERROR", "NO-PREFETCH"})) {
      continue;
    }
    out.push_back(&t[i]);
  }
  return out;
}

// Whether a CAN-FIND phrase that held true means that the FIND phrase finds a record: the same
// buffer, the same selection written alike, and a FIRST or LAST on both or on neither (a unique
// FIND fails on two matches that CAN-FIND(FIRST ...) accepts).
bool Answers(Toks can_toks, const Phrase& can, Toks find_toks, const Phrase& find) {
  if (!Fold(TablePart(can.Buf->Text), TablePart(find.Buf->Text))) return false;
  if (find.Unique != can.Unique) return false;
  if (!find.Unique && find.What != "FIND FIRST" && find.What != "FIND LAST") return false;
  auto a = Selection(can_toks, static_cast<size_t>(can.At) + 1, static_cast<size_t>(can.End));
  auto b = Selection(find_toks, static_cast<size_t>(find.At) + 1, static_cast<size_t>(find.End));
  for (const Token* t : b) {
    if (Word(*t, "NO-WAIT")) return false;  // a locked record leaves the buffer empty
  }
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Token* x, const Token* y) { return Fold(x->Text, y->Text); });
}

// The CAN-FIND phrase of `t` when the whole statement is exactly CAN-FIND(...), else none.
std::optional<Phrase> WholeCanFind(Toks t) {
  if (t.size() < 4 || !Word(t[0], "CAN-FIND") || !Punct(t[1], "(")) return std::nullopt;
  std::vector<Phrase> ps = Phrases(t);
  if (ps.empty() || !ps[0].CanFind || static_cast<size_t>(ps[0].End) + 1 != t.size()) {
    return std::nullopt;
  }
  return ps[0];
}

// The words a CAN-FIND's selection reads (variables, fields, keywords alike): what assigns one
// of them may change the record the CAN-FIND stood for.
std::vector<std::string_view> GuardInputs(Toks can_toks, const Phrase& can) {
  std::vector<std::string_view> out;
  for (const Token* t :
       Selection(can_toks, static_cast<size_t>(can.At) + 1, static_cast<size_t>(can.End))) {
    if (t->Kind == abl::KindWord) out.push_back(t->Text);
  }
  return out;
}

// Whether statement `t` may assign one of `names`: as the target of "=" (or "+=" and its kin)
// at its start, after THEN, ELSE, DO or REPEAT, or anywhere in an ASSIGN; as an OUTPUT or
// INPUT-OUTPUT argument; or named by a statement that reads values into what it names.
bool Assigns(Toks t, const std::vector<std::string_view>& names) {
  auto named = [&](const Token& x) {
    return x.Kind == abl::KindWord &&
           std::any_of(names.begin(), names.end(),
                       [&](std::string_view n) { return Fold(x.Text, n); });
  };
  if (t.empty()) return false;
  const bool reads_in = Word(t[0], {"UPDATE", "SET", "PROMPT-FOR", "IMPORT", "INSERT"});
  bool in_assign = false;
  int depth = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    ParenDepth(t[i], depth);
    if (depth == 0 && Word(t[i], "ASSIGN")) in_assign = true;
    if (!named(t[i])) continue;
    if (reads_in) return true;
    if (i > 0 && Word(t[i - 1], {"OUTPUT", "INPUT-OUTPUT"})) return true;
    size_t j = i + 1;
    if (j < t.size() && Punct(t[j], "[")) {  // an element of an array
      while (j < t.size() && !Punct(t[j], "]")) ++j;
      ++j;
    }
    if (j >= t.size()) continue;
    const bool compound =
        Punct(t[j], "+") || Punct(t[j], "-") || Punct(t[j], "*") || Punct(t[j], "/");
    const bool sets = Punct(t[j], "=") ||
                      (compound && j + 1 < t.size() && Punct(t[j + 1], "=") && !t[j + 1].Space);
    if (!sets) continue;
    if (i == 0 || (depth == 0 && in_assign) || Word(t[i - 1], {"THEN", "ELSE", "DO", "REPEAT"})) {
      return true;
    }
  }
  return false;
}

// The buffers whose fields a guard's inputs read (b of b.field or db.b.field), but the guard's
// own: its fields in the selection stand for the record searched, not the one the buffer holds.
std::vector<std::string_view> InputBuffers(const std::vector<std::string_view>& inputs,
                                           const Phrase& can) {
  std::vector<std::string_view> out;
  const std::string_view own = TablePart(can.Buf->Text);
  for (std::string_view w : inputs) {
    size_t last = w.rfind('.');
    if (last == std::string_view::npos || last == 0) continue;
    size_t start = w.rfind('.', last - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view b = w.substr(start, last - start);
    if (!b.empty() && !Fold(b, own)) out.push_back(b);
  }
  return out;
}

// A test of whether a token names one of `buffers`.
auto NamesOneOf(const std::vector<std::string_view>& buffers) {
  return [&buffers](const Token& x) {
    return std::any_of(buffers.begin(), buffers.end(),
                       [&](std::string_view b) { return SameTable(x, b); });
  };
}

// Whether statement `t` deletes the record of one of `buffers` or overwrites its values: DELETE
// of it, or BUFFER-COPY or RAW-TRANSFER to it.
bool Overwrites(Toks t, const std::vector<std::string_view>& buffers) {
  auto named = NamesOneOf(buffers);
  if (buffers.empty()) return false;
  for (size_t j = 0; j + 1 < t.size(); ++j) {
    if (Word(t[j], "DELETE") && named(t[j + 1])) return true;
    if (!Word(t[j], {"BUFFER-COPY", "RAW-TRANSFER"})) continue;
    int depth = 0;
    for (size_t k = j + 1; k + 1 < t.size(); ++k) {
      ParenDepth(t[k], depth);
      if (depth != 0 || !Word(t[k], "TO")) continue;
      size_t target = Word(t[k + 1], {"BUFFER", "FIELD"}) && k + 2 < t.size() ? k + 2 : k + 1;
      if (named(t[target])) return true;
      break;
    }
  }
  return false;
}

// Whether statement `t` may put another record, or other values, into one of `buffers`: a record
// phrase of it (FIND NEXT, FIND PREV, any FIND but FIND CURRENT, FOR EACH ...), CREATE of it, or
// what `Overwrites` names.
bool Refills(Toks t, const std::vector<std::string_view>& buffers) {
  auto named = NamesOneOf(buffers);
  if (buffers.empty() || t.empty()) return false;
  for (const Phrase& p : Phrases(t)) {
    if (!p.CanFind && p.What != "FIND CURRENT" && named(*p.Buf)) return true;
  }
  for (size_t j = 0; j + 1 < t.size(); ++j) {
    if (Word(t[j], "CREATE") && named(t[j + 1])) return true;
  }
  return Overwrites(t, buffers);
}

// Whether a statement of st.Toks[from, to) may change an input of the guard `can`: assign one
// of the words its selection reads, or refill a buffer whose fields it reads; or may change the
// record the guard found: delete it or overwrite its values through the guard's own buffer.
bool AssignedBetween(const Statements& st, size_t from, size_t to, Toks can_toks,
                     const Phrase& can) {
  const std::vector<std::string_view> inputs = GuardInputs(can_toks, can);
  const std::vector<std::string_view> buffers = InputBuffers(inputs, can);
  const std::vector<std::string_view> own = {TablePart(can.Buf->Text)};
  for (size_t k = from; k < to && k < st.Toks.size(); ++k) {
    if (Assigns(st.Toks[k], inputs) || Refills(st.Toks[k], buffers) ||
        Overwrites(st.Toks[k], own)) {
      return true;
    }
  }
  return false;
}

// Whether a FIND (phrase p of statement `find`, at index `at`) lies in a block entered only when
// a CAN-FIND of the same record held: IF CAN-FIND(...) THEN DO:, or the same test kept in a
// logical variable (v = CAN-FIND(...). ... IF v THEN DO:) that nothing else mentions in between.
// The condition may join other tests with AND, never with OR; and nothing between the CAN-FIND
// and the FIND may assign what the CAN-FIND's selection reads.
bool Guarded(const Structure& s, const Statements& st, size_t at, const Phrase& p) {
  Toks find = st.Toks[at];
  const auto routine = Structure::NestedIn(nullptr);
  for (const auto& span : s.spans()) {
    Toks head = span->Head;
    if (!span->Contains(*p.Start) || !Word(head[0], "IF")) continue;
    if (s.Innermost(Structure::NestedIn(span.get()), *p.Start) != nullptr) continue;
    size_t then = 0;
    int depth = 0;
    for (size_t i = 1; i < head.size() && then == 0; ++i) {
      ParenDepth(head[i], depth);
      if (depth == 0 && Word(head[i], "THEN")) then = i;
    }
    if (then < 2 || static_cast<size_t>(ElseAt(head, static_cast<int>(then))) != head.size()) {
      continue;
    }
    Toks cond = head.subspan(1, then - 1);
    if (Split(cond, "OR").size() > 1) continue;
    for (Toks part : Split(cond, "AND")) {
      if (auto can = WholeCanFind(part); can && Answers(part, *can, find, p)) {
        if (!AssignedBetween(st, StatementAfter(st, head[0]), at, part, *can)) {
          return true;
        }
        continue;
      }
      if (part.size() != 1 || part[0].Kind != abl::KindWord) continue;
      // A variable: the last statement before the block, in the same routine, that mentions it
      // must set it from the CAN-FIND.
      const Token& v = part[0];
      const Span* where = s.Innermost(routine, head[0]);
      for (size_t k = StatementAfter(st, head[0]) - 1; k-- > 0;) {
        Toks t = st.Toks[k];
        if (where != nullptr && Before(t[0], *where->From)) break;
        if (std::none_of(t.begin(), t.end(), [&](const Token& x) { return Word(x, v.Text); }) ||
            s.Innermost(routine, t[0]) != where) {
          continue;
        }
        Toks set = t.subspan(Word(t[0], "ASSIGN") ? 1 : 0);
        if (set.size() > 2 && Word(set[0], v.Text) && Punct(set[1], "=")) {
          Toks rhs = set.subspan(2);
          if (auto can = WholeCanFind(rhs);
              can && Answers(rhs, *can, find, p) && !AssignedBetween(st, k + 1, at, rhs, *can)) {
            return true;
          }
        }
        break;
      }
    }
  }
  return false;
}

}  // namespace

void Unchecked(FileRun& run) {
  const Code& code = run.code();
  const Structure& s = run.structure();
  const Statements& st = run.statements();
  for (const Find& f : run.noError()) {
    const Phrase& p = f.P;
    std::string b(TablePart(p.Buf->Text));
    if (Guarded(s, st, static_cast<size_t>(f.St), p)) continue;
    const Span* block = s.Innermost([](const Span&) { return true; }, *p.Start);
    const Token* end = block != nullptr ? block->To : s.last();
    auto nested = Structure::NestedIn(block);
    for (size_t k = static_cast<size_t>(f.St) + 1; k < st.Toks.size(); ++k) {
      Toks t = st.Toks[k];
      if (Before(*end, t[0])) break;
      if (s.Innermost(nested, t[0]) != nullptr) continue;
      auto [u, decided] = Use(t, b, run.databases());
      if (!decided) continue;
      if (u != nullptr) {
        const auto& ul = code.Listed(*u);
        const auto& fl = code.Listed(*p.Buf);
        std::string place = Key(ul.File) == Key(fl.File)
                                ? base::Format("line %d", ul.Line)
                                : base::Format("%s line %d", ul.File, ul.Line);
        auto [col, src] = run.Column(ul.File, ul.Line, *u);
        if (!src.empty()) place += " (" + src + ")";
        std::string msg = base::Format(
            "%s %s \xE2\x80\xA6 NO-ERROR leaves %s empty when no record matches, and %s uses it "
            "(%s) "
            "with no AVAILABLE test before: that raises error 91 (No %s record is available).",
            p.What, p.Buf->Text.view(), p.Buf->Text.view(), place, u->Text.view(), b);
        run.Add(run.Place({p.Start, &st.Toks[static_cast<size_t>(f.St)][0]}, *p.Buf,
                          "find-unchecked", std::move(msg)),
                "find-unchecked");
      }
      break;
    }
  }
}

namespace {

// Whether a statement only discards the error e; its description.
std::optional<std::string> Discards(Toks t, std::string_view e) {
  size_t pre = 0;
  if (t.size() >= 7 && Word(t[0], "IF") && Word(t[1], "VALID-OBJECT") && Punct(t[2], "(") &&
      Word(t[3], e) && Punct(t[4], ")") && Word(t[5], "THEN")) {
    pre = 6;
  }
  Toks r = t.subspan(pre);
  if (r.size() >= 3 && Word(r[0], "DELETE") && Word(r[1], "OBJECT") && Word(r[2], e) &&
      (r.size() == 3 || (r.size() == 4 && Word(r[3], "NO-ERROR")))) {
    return "deletes " + std::string(e);
  }
  if (pre > 0) return std::nullopt;
  if (r.size() == 1 && Word(r[0], "RETURN")) return "runs RETURN";
  if ((r.size() == 1 || (r.size() == 2 && r[1].Kind == abl::KindWord)) &&
      Word(r[0], {"LEAVE", "NEXT"})) {
    return "runs " + base::Upper(r[0].Text);
  }
  return std::nullopt;
}

}  // namespace

void EmptyCatches(FileRun& run) {
  const Code& code = run.code();
  const Structure& s = run.structure();
  const Statements& st = run.statements();
  for (const auto& sp : s.spans()) {
    Toks h = sp->Head;
    if (h.size() < 4 || !Word(h[0], "CATCH") || h[1].Kind != abl::KindWord || !Word(h[2], "AS"))
      continue;
    const Span* routine = s.Innermost(
        [](const Span& x) { return x.Block != nullptr && RoutineType(x.Block->Type); }, *sp->From);
    if (routine != nullptr && routine->Block->Type == "Destructor") continue;
    const auto& l = code.Listed(*sp->From);
    CountedItem c;
    c.Key = base::Format("catch %s:%d:%d", Key(l.File), l.Line, sp->From->Col);
    c.File = l.File;
    c.Kind = kCatchBlock;
    run.Count(std::move(c));
    std::vector<std::string> said;
    bool handled = false;
    for (size_t n = StatementAfter(st, h.back()); n < st.Toks.size(); ++n) {
      Toks t = st.Toks[n];
      if (Before(*sp->To, t[0])) break;
      if (Before(t[0], *sp->From) || &t.back() == sp->To) continue;
      auto d = Discards(t, h[1].Text);
      if (!d) {
        handled = true;
        break;
      }
      if (std::find(said.begin(), said.end(), *d) == said.end()) said.push_back(*d);
    }
    if (handled) continue;
    std::string what = "its body is empty";
    if (!said.empty()) {
      what = "it only ";
      for (size_t i = 0; i < said.size(); ++i) what += (i ? " and " : "") + said[i];
    }
    std::string type;
    for (size_t i = 3; i < h.size(); ++i) {
      if (!Word(h[i], "CLASS")) type += h[i].Text;
    }
    std::string msg = base::Format(
        "CATCH %s AS %s does nothing with the error: %s. The error disappears: no message, no log, "
        "and the code goes on as if the block it ends had succeeded.",
        h[1].Text.view(), type, what);
    run.Add(run.Place({}, *sp->From, "empty-catch", std::move(msg)), "empty-catch");
  }
}

}  // namespace vexo::lint
