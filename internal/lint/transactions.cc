// Transaction starters and the rules built on them: transaction-scope, buffer-scope and
// update-no-lock.
#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/lint/linter.h"

namespace vexo::lint {
namespace {

// Only the first character is raised, and through unsigned char so a byte above 127 never reaches
// toupper as a negative value. A routine name or a description can then open a sentence; an empty
// string comes back as it is.
std::string Upper1(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// The lower-cased table part of a buffer's table (through the buffer map) or of the name.
std::string TableOf(std::string_view name, const std::map<std::string, std::string>& buffers) {
  auto it = buffers.find(base::Lower(name));
  // A name missing from the buffer map is taken as a table name itself. Either way only its table
  // part is kept, lower-cased, so a buffer and its table compare equal.
  return base::Lower(TablePart(it != buffers.end() ? std::string_view(it->second) : name));
}

// `s` lower-cased into `buf`, whose room is reused from call to call.
const std::string& Lowered(std::string_view s, std::string& buf) {
  buf.assign(s);
  for (char& c : buf) {
    // Only ASCII letters are folded, with no locale, so every other byte is copied unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return buf;
}

// Starters are combined by the token they sit at, so `out` never holds two with the same At. On a
// match, a non-empty What replaces the old one, Buf keeps the first non-empty value, and Fields
// and Targets gain only the entries they lack. A starter at a new token is appended.
void Merge(std::vector<Starter>& out, Starter s) {
  for (Starter& o : out) {
    if (o.At != s.At) continue;
    if (!s.What.empty()) o.What = s.What;
    if (o.Buf.empty()) o.Buf = s.Buf;
    for (auto& f : s.Fields) {
      if (!base::Contains(o.Fields, f)) o.Fields.push_back(f);
    }
    for (auto& t : s.Targets) {
      if (!base::Contains(o.Targets, t)) o.Targets.push_back(t);
    }
    return;
  }
  out.push_back(std::move(s));
}

// The two files are compared through Key, so the file name is written only when the read and the
// update are listed in different files.
std::string WhereIs(const Code& code, const Token& of, const Token& here) {
  const auto& a = code.Listed(of);
  const auto& b = code.Listed(here);
  if (Key(a.File) == Key(b.File)) return base::Format("line %d", a.Line);
  return base::Format("%s line %d", a.File, a.Line);
}

}  // namespace

// A starter without a What is described by up to three of its fields. For example, fields {a.x,
// a.y, a.z, a.w} give "updates a.x, a.y, a.z and 1 more fields", and exactly three fields add no
// tail.
std::string Starter::Describe() const {
  if (!What.empty()) return What;
  std::string out = "updates ";
  for (size_t i = 0; i < Fields.size() && i < 3; ++i) out += (i ? ", " : "") + Fields[i];
  if (Fields.size() >= 4)
    out += base::Format(" and %d more fields", static_cast<int>(Fields.size() - 3));
  return out;
}

// Returns the qualifiers that `field` of `table` is assigned through in `t`. An unqualified
// assignment contributes one empty string. A word followed by "=" counts only when what precedes
// it can't make the "=" a comparison: an operator punctuation or a condition keyword such as WHERE
// or IF rules it out. For example, with buffers {"cust": "customer"}, "cust.name = x" for field
// name of table customer yields "cust", while "WHERE name = x" yields nothing.
std::vector<std::string> Assigned(Toks t, std::string_view field, std::string_view table,
                                  const std::map<std::string, std::string>& buffers) {
  static constexpr std::string_view kOps = "=<>(,+-*/[";
  std::vector<std::string> out;
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i].Kind != abl::KindWord || !Punct(t[i + 1], "=")) continue;
    if (i > 0) {
      const Token& p = t[i - 1];
      if (p.Kind == abl::KindPunct && kOps.find(p.Text) != std::string_view::npos) continue;
      if (Word(p, {"IF", "AND", "OR", "NOT", "WHEN", "WHERE", "WHILE", "UNTIL", "RETURN", "BEGINS",
                   "MATCHES", "CONTAINS", "EQ", "NE", "LT", "GT", "LE", "GE", "MODULO"})) {
        continue;
      }
    }
    std::string q;
    // A bare field name leaves q empty. A qualified one must end in the field after its last dot,
    // and its qualifier must resolve, through the buffer map when listed, to `table`.
    if (!base::EqualFold(t[i].Text, field)) {
      auto [before, after, found] = CutLast(t[i].Text, ".");
      if (!found || !base::EqualFold(after, field)) continue;
      q = before;
      auto it = buffers.find(base::Lower(TablePart(q)));
      std::string tbl = it != buffers.end() ? it->second : q;
      if (!base::EqualFold(TablePart(tbl), table)) continue;
    }
    // Each qualifier is kept once, in the order of first assignment.
    if (!base::Contains(out, q)) out.push_back(q);
  }
  return out;
}

namespace {

// The references whose starters are found from their line: updates of database fields, creates
// and deletes of database records.
bool FoundFromLine(const worker::XrefReference& r) {
  const bool cd = r.Type == "CREATE" || r.Type == "DELETE";
  // An UPDATE counts only when its Context holds a '.' and no ':'. A CREATE or DELETE counts only
  // when its Object holds a '.'. A reference with a TempRef never counts.
  const bool upd = r.Type == "UPDATE" && r.Context.find('.') != std::string::npos &&
                   r.Context.find(':') == std::string::npos;
  return r.TempRef.empty() && (upd || (cd && r.Object.find('.') != std::string::npos));
}

// The statements with tokens on each line that such a reference is on, keyed by LineKey.
std::map<std::string, std::vector<size_t>> StatementsOnLines(
    const Code& code, const Statements& st, const std::vector<worker::XrefReference>& refs) {
  // The lookups below are of these lines only: key those alone.
  std::set<int64_t> wanted;
  for (const auto& r : refs) {
    if (FoundFromLine(r)) wanted.insert(r.Line);
  }
  std::map<std::string, std::vector<size_t>> lines;
  const worker::ListedLine* last = nullptr;
  std::vector<size_t>* at = nullptr;
  for (size_t i = 0; i < st.Toks.size(); ++i) {
    for (const Token& t : st.Toks[i]) {
      // Tokens of one listed line come together: look its key up once per line.
      const auto& l = code.Listed(t);
      // The ListedLine is compared by address, so a new key is built only when the line changes,
      // not for every token.
      if (&l != last) {
        last = &l;
        at = wanted.contains(l.Line) ? &lines[LineKey(l.File, l.Line)] : nullptr;
      }
      // A statement's tokens are visited together, so checking the last entry is enough to list
      // each statement once per line. A statement spanning two wanted lines is listed under both.
      if (at != nullptr && (at->empty() || at->back() != i)) at->push_back(i);
    }
  }
  return lines;
}

// The lower-cased database tables the file searches, creates, deletes or refers to.
std::set<std::string> DatabaseTables(const std::vector<worker::XrefReference>& refs) {
  std::set<std::string> db_tables;
  for (const auto& r : refs) {
    // The reference must name a '.'-qualified object with no ':' and no TempRef. The lower-cased
    // table part of such an object is what AddCopies compares copy targets against.
    if ((r.Type == "SEARCH" || r.Type == "CREATE" || r.Type == "DELETE" || r.Type == "REFERENCE") &&
        r.TempRef.empty() && r.Object.find('.') != std::string::npos &&
        r.Object.find(':') == std::string::npos) {
      db_tables.insert(base::Lower(TablePart(r.Object)));
    }
  }
  return db_tables;
}

// The starter of a CREATE or DELETE: the first of the line's statements `cands` that holds the
// keyword (else the last of them), with the record the keyword names.
Starter CreateOrDelete(const Statements& st, const std::vector<size_t>& cands,
                       const worker::XrefReference& r) {
  // The last candidate is the fallback when no candidate holds the CREATE or DELETE keyword.
  Toks chosen = st.Toks[cands.back()];
  int kw = -1;
  for (size_t c : cands) {
    Toks t = st.Toks[c];
    for (size_t k = 0; k < t.size(); ++k) {
      if (Word(t[k], r.Type)) {
        kw = static_cast<int>(k);
        break;
      }
    }
    if (kw >= 0) {
      chosen = t;
      break;
    }
  }
  std::string name;
  // The record name is the word right after the keyword. When the keyword isn't found, or no word
  // follows it, the table part of the reference's object is used.
  if (kw >= 0 && static_cast<size_t>(kw) + 1 < chosen.size() &&
      chosen[static_cast<size_t>(kw) + 1].Kind == abl::KindWord) {
    name = chosen[static_cast<size_t>(kw) + 1].Text;
  } else {
    name = std::string(TablePart(r.Object));
  }
  Starter s;
  // The starter sits at the keyword itself when found, otherwise at the statement's first token.
  // First always marks the statement's start.
  s.At = kw >= 0 ? &chosen[static_cast<size_t>(kw)] : &chosen[0];
  s.First = &chosen[0];
  s.What = r.Type + " " + name;
  // A CREATE names the buffer it fills, so the record becomes Buf. A DELETE names the record it
  // removes, so it becomes a Target that NoLockUpdates checks.
  if (r.Type == "CREATE") {
    s.Buf = name;
  } else {
    s.Targets = {name};
  }
  return s;
}

// The starter of a field's UPDATE: the first of the line's statements `cands` that names the
// field (else the last of them), with the buffers it assigns the field of.
Starter FieldUpdate(const Statements& st, const std::vector<size_t>& cands,
                    const worker::XrefReference& r,
                    const std::map<std::string, std::string>& buffers) {
  const std::string table(TablePart(r.Context));
  // The suffix lets a qualified token match. For example, Object "Name" gives ".name", which
  // matches "b-cust.name" as well as the bare "name".
  const std::string suffix = "." + base::Lower(r.Object);
  Toks chosen = st.Toks[cands.back()];
  const Token* found = nullptr;
  for (size_t c : cands) {
    for (const Token& t : st.Toks[c]) {
      if (t.Kind == abl::KindWord &&
          (Fold(t.Text, r.Object) ||
           (t.Text.size() >= suffix.size() &&
            Fold(t.Text.substr(t.Text.size() - suffix.size()), suffix)))) {
        found = &t;
        break;
      }
    }
    if (found != nullptr) {
      chosen = st.Toks[c];
      break;
    }
  }
  Starter s;
  s.At = s.First = &chosen[0];
  s.Fields = {table + "." + r.Object};
  s.Targets = Assigned(chosen, r.Object, table, buffers);
  // Buf is the first assigned qualifier, which is empty for an unqualified assignment. With no
  // assignment found, it is the found token minus the suffix; for example, "b-cust.name" gives
  // "b-cust".
  if (!s.Targets.empty()) {
    s.Buf = s.Targets[0];
  } else if (found != nullptr && found->Text.size() > suffix.size()) {
    s.Buf = found->Text.substr(0, found->Text.size() - suffix.size());
  }
  return s;
}

// The BUFFER-COPY and RAW-TRANSFER statements whose target is a buffer of `db_tables`.
void AddCopies(std::vector<Starter>& out, const Statements& st,
               const std::set<std::string>& db_tables,
               const std::map<std::string, std::string>& buffers) {
  for (Toks t : st.Toks) {
    for (size_t k = 0; k < t.size(); ++k) {
      if (!Word(t[k], {"BUFFER-COPY", "RAW-TRANSFER"})) continue;
      size_t j = k + 1;
      while (j < t.size() && !Word(t[j], "TO")) ++j;
      // A statement with no TO, or with TO as its last token, has no target and is skipped.
      if (j + 1 >= t.size()) continue;
      const Token* target = &t[j + 1];
      // "TO BUFFER x" names the buffer after BUFFER.
      if (Word(*target, "BUFFER") && j + 2 < t.size()) target = &t[j + 2];
      if (target->Kind != abl::KindWord || !db_tables.contains(TableOf(target->Text, buffers)))
        continue;
      Starter s;
      s.At = &t[k];
      s.First = &t[0];
      s.What = base::Upper(t[k].Text) + " to " + target->Text;
      s.Buf = target->Text;
      s.Targets = {target->Text};
      // Merge lets a copy that sits at a token already holding an update starter join that starter
      // instead of duplicating it.
      Merge(out, std::move(s));
    }
  }
}

}  // namespace

std::vector<Starter> Updates(const Code& code, const Statements& st,
                             const std::map<std::string, std::string>& buffers,
                             const std::vector<worker::XrefReference>& refs) {
  // Each reference's candidates are the statements with tokens on its listed line. A reference
  // whose line has no statements yields no starter.
  const std::map<std::string, std::vector<size_t>> lines = StatementsOnLines(code, st, refs);
  std::vector<Starter> out;
  for (const auto& r : refs) {
    if (!FoundFromLine(r)) continue;
    auto it = lines.find(LineKey(r.File, r.Line));
    if (it == lines.end()) continue;
    const bool cd = r.Type == "CREATE" || r.Type == "DELETE";
    // Several references on one statement merge into one starter, gathering all their fields and
    // targets.
    Merge(out, cd ? CreateOrDelete(st, it->second, r) : FieldUpdate(st, it->second, r, buffers));
  }
  AddCopies(out, st, DatabaseTables(refs), buffers);
  return out;
}

// The caller's `exclusive` starters come first in `all`, and the sort is stable. So where an
// exclusive starter and an update share a token, the exclusive one is kept and the later duplicate
// is dropped.
std::vector<Starter> Starters(const Code& code, const Statements& st,
                              const std::map<std::string, std::string>& buffers,
                              std::vector<Starter> exclusive,
                              const std::vector<worker::XrefReference>& refs) {
  std::vector<Starter> all = std::move(exclusive);
  for (auto& s : Updates(code, st, buffers, refs)) all.push_back(std::move(s));
  std::stable_sort(all.begin(), all.end(),
                   [](const Starter& a, const Starter& b) { return Before(*a.At, *b.At); });
  std::vector<Starter> out;
  for (auto& s : all) {
    if (!out.empty() && out.back().At == s.At) continue;
    out.push_back(std::move(s));
  }
  return out;
}

// A FIND or FOR phrase with NO-LOCK, and not a CAN-FIND, is recorded with its statement index
// `st`. Nothing is recorded when another phrase in `phrases`, at a different token, names the same
// table part.
void AppendNoLock(std::vector<Find>& reads, const std::vector<Phrase>& phrases, int st,
                  const Phrase& p) {
  if (!p.NoLock || p.CanFind || !Word(*p.Start, {"FIND", "FOR"})) return;
  for (const Phrase& o : phrases) {
    if (o.At != p.At && base::EqualFold(TablePart(o.Buf->Text), TablePart(p.Buf->Text))) return;
  }
  reads.push_back({p, st});
}

void Transactions(FileRun& run) {
  const Code& code = run.code();
  const Structure& s = run.structure();
  const std::vector<Starter>& starters = run.starters();
  const worker::AnalyzedFile& f = run.file();
  // Each starter's scope, found once for all the blocks below.
  std::vector<const Span*> scopes;
  for (const auto& b : f.Blocks) {
    // Only transaction blocks of routine types are checked.
    if (!b.Transaction || !RoutineType(b.Type)) continue;
    // Scopes are computed on the first matching block only, so a file without one never pays for
    // ScopeOf. Entries line up by index with `starters`.
    if (scopes.empty()) {
      for (const auto& x : starters) scopes.push_back(s.ScopeOf(*x.At));
    }
    const Span* span = b.Line != 0 ? s.Of(&b) : nullptr;
    std::vector<const Starter*> own;
    // When a block has a line but no span is found for it, `own` stays empty and the message falls
    // back to the generic wording.
    if (b.Line == 0 || span != nullptr) {
      for (size_t i = 0; i < starters.size(); ++i) {
        if (scopes[i] == span) own.push_back(&starters[i]);
      }
    }
    auto message = [&](const std::string& file) {
      std::string part;
      if (own.empty()) {
        part = "a statement in it updates the database or reads with EXCLUSIVE-LOCK";
      } else {
        for (size_t i = 0; i < own.size() && i < 5; ++i) {
          const auto& l = code.Listed(*own[i]->At);
          std::string loc = Key(l.File) == Key(file) ? base::Format("line %d", l.Line)
                                                     : base::Format("%s line %d", l.File, l.Line);
          part += (i ? ", " : "") + base::Format("%s (%s)", loc, own[i]->Describe());
        }
        // At most five starters are spelled out. For example, seven give five entries, then ", 2
        // more are".
        if (own.size() > 5) part += base::Format(", %d more", static_cast<int>(own.size() - 5));
        part += own.size() == 1 ? " is" : " are";
      }
      return base::Format(
          "%s is one transaction from start to end: %s outside a transaction block (DO "
          "TRANSACTION, DO ON ERROR, FOR EACH or REPEAT), so the transaction and its locks last "
          "until it ends, through everything else it does.",
          Upper1(RoutineName(b)), part);
    };
    RawFinding finding{"transaction-scope", {}};
    // The message depends on the file of the place only: made again where that file changes.
    const std::string* said_for = nullptr;
    std::string said;
    auto place = [&](const Token& at, std::initializer_list<const Token*> extra) {
      const std::string& file = code.Listed(at).File;
      // `said_for` points at the listed file's name, so the message is rebuilt only when
      // consecutive places change file.
      if (said_for == nullptr || *said_for != file) {
        said = message(file);
        said_for = &file;
      }
      finding.Places.push_back(run.Place(extra, at, "transaction-scope", said));
    };
    std::vector<std::string> files;
    for (const Starter* x : own) {
      std::string k = Key(code.Listed(*x->At).File);
      // One place is added per file holding an owned starter, at the first such starter in starter
      // order.
      if (base::Contains(files, k)) continue;
      files.push_back(k);
      place(*x->At, {x->First, span != nullptr ? span->From : nullptr});
    }
    if (span != nullptr) {
      place(*span->From, {span->From});
    } else {
      const std::string bk = Key(b.File);
      for (const Token& t : code.Toks) {
        const auto& l = code.Listed(t);
        // The cheap exact file comparison comes before the Key comparison. The first token on the
        // block's line, or of the block's file when its line is 0, anchors the finding.
        if ((b.Line == 0 || l.Line == b.Line) && (l.File == b.File || Key(l.File) == bk)) {
          place(t, {});
          break;
        }
      }
    }
    if (!finding.Places.empty()) run.Add(std::move(finding));
  }
}

namespace {

// A lock is taken as released when, between the statement after `at` and `end`, a RELEASE or
// DELETE names table `b`, or a FIND CURRENT of `b` carries NO-LOCK anywhere later in its
// statement.
bool Released(const Statements& st, std::string_view b, const Token& at, const Token& end) {
  for (size_t n = StatementAfter(st, at); n < st.Toks.size(); ++n) {
    Toks t = st.Toks[n];
    if (Before(end, t[0])) break;
    for (size_t i = 0; i + 1 < t.size(); ++i) {
      if (Word(t[i], {"RELEASE", "DELETE"}) && SameTable(t[i + 1], b)) return true;
      if (Word(t[i], "FIND") && Word(t[i + 1], "CURRENT") && i + 2 < t.size() &&
          SameTable(t[i + 2], b)) {
        for (size_t k = i + 3; k < t.size(); ++k) {
          if (Word(t[k], "NO-LOCK")) return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

void BufferScopes(FileRun& run) {
  const Code& code = run.code();
  const Structure& s = run.structure();
  const Statements& st = run.statements();
  const worker::AnalyzedFile& f = run.file();
  const std::vector<Starter>& starters = run.starters();
  // Buffers of the line-0 block with a '.' in their name are indexed by lower-cased table part.
  // try_emplace keeps the first block to list a table.
  std::map<std::string, const worker::ListingBlock*> wide;
  for (const auto& b : f.Blocks) {
    if (b.Line != 0) continue;
    for (const auto& buf : b.Buffers) {
      if (buf.find('.') != std::string::npos) wide.try_emplace(base::Lower(TablePart(buf)), &b);
    }
  }
  if (wide.empty()) return;
  std::set<std::tuple<std::string, int, int>> reported;
  for (const Starter& x : starters) {
    if (x.Buf.empty()) continue;
    const std::string b = base::Lower(TablePart(x.Buf));
    auto w = wide.find(b);
    if (w == wide.end()) continue;
    auto scoping = [&b](const Span& sp) {
      if (sp.Block == nullptr) return false;
      for (const auto& e : sp.Block->Buffers) {
        if (base::EqualFold(TablePart(e), b)) return true;
      }
      return false;
    };
    // A starter inside a span whose block lists the buffer has a narrower scope and isn't
    // reported.
    if (s.Innermost(scoping, *x.At) != nullptr) continue;
    const Span* tx = s.ScopeOf(*x.At);
    if (tx == nullptr) continue;
    // A FOR block whose head reads the buffer scopes it to the block, so it isn't reported.
    if (tx->Block->Type == "For") {
      bool reads = false;
      for (const Phrase& p : Phrases(tx->Head))
        reads = reads || base::EqualFold(TablePart(p.Buf->Text), b);
      if (reads) continue;
    }
    // One report per table and transaction scope start: later starters of the same buffer in that
    // scope are skipped.
    auto key = std::make_tuple(b, tx->From->Line, tx->From->Col);
    if (reported.contains(key)) continue;
    // A release before the routine ends means no lock outlives the transaction. The key isn't
    // recorded then, so a later starter in the same scope is still checked.
    if (Released(st, b, *x.At, *s.RoutineEnd(*x.At))) continue;
    reported.insert(key);
    const worker::ListingBlock& wb = *w->second;
    std::string scope = "the whole procedure " + wb.File;
    std::string until = "until the procedure ends (a persistent one: until it's deleted)";
    if (wb.Type == "Class") {
      scope = "the whole class";
      until = "until the object is deleted";
    }
    std::string name;
    if (RoutineType(tx->Block->Type)) {
      name = RoutineName(*tx->Block);
    } else {
      const auto& from = code.Listed(*tx->From);
      std::string type = base::Upper(tx->Block->Type);
      name = Key(from.File) == Key(code.Listed(*x.At).File)
                 ? base::Format("the %s block at line %d", type, from.Line)
                 : base::Format("the %s block at %s line %d", type, from.File, from.Line);
    }
    std::string msg = base::Format(
        "%s is scoped to %s (the listing's buffer scope), wider than the transaction locking it "
        "here (%s): when %s ends, the record stays in %s with a SHARE-LOCK %s or %s reads another "
        "record, and other users can't update it meanwhile.",
        x.Buf, scope, x.Describe(), name, x.Buf, until, x.Buf);
    run.Add(run.Place({x.First}, *x.At, "buffer-scope", std::move(msg)), "buffer-scope");
  }
}

namespace {

// A statement relocks or replaces record `r` in any of these cases: it is a GET; it has a phrase
// on `r`'s table; it has CREATE, RELEASE or BUFFER followed by `r`; or it has `r` followed by ':'.
// NoLockUpdates stops looking at such a statement.
bool Relocks(Toks t, std::string_view r) {
  if (Word(t[0], "GET")) return true;
  for (const Phrase& p : Phrases(t)) {
    if (SameTable(*p.Buf, r)) return true;
  }
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if (Word(t[i], {"CREATE", "RELEASE", "BUFFER"}) && SameTable(t[i + 1], r)) return true;
    if (SameTable(t[i], r) && Punct(t[i + 1], ":")) return true;
  }
  return false;
}

bool Calls(Toks t, const std::set<std::string>& names) {
  if (names.empty()) return false;
  std::string key;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].Kind != abl::KindWord) continue;
    // The neighbours first: they rule out most words without a look-up.
    if (!(i > 0 && Word(t[i - 1], "RUN")) && !(i + 1 < t.size() && Punct(t[i + 1], "("))) continue;
    if (names.contains(Lowered(t[i].Text, key))) return true;
  }
  return false;
}

// For each internal procedure, function and method, by lower-cased name, which of the
// lower-cased names in `wanted` its tokens mention.
std::map<std::string, std::set<std::string>> RoutineUses(const Code& code, const Structure& s,
                                                         const std::set<std::string>& wanted) {
  std::vector<std::pair<const Span*, std::string>> routines;
  for (const auto& sp : s.spans()) {
    // A span needs at least two head tokens, so Head[1] can be the routine name.
    if (sp->Block == nullptr || sp->Head.size() < 2) continue;
    const std::string& type = sp->Block->Type;
    if (type != "Procedure" && type != "Function" && type != "Method") continue;
    std::string name = sp->Head[1].Text;
    // A method's name is the word right before the first "(" of its head. A head with no "(", or
    // starting with one, skips the method.
    if (type == "Method") {
      size_t k = 0;
      while (k < sp->Head.size() && !Punct(sp->Head[k], "(")) ++k;
      if (k == 0 || k == sp->Head.size()) continue;
      name = sp->Head[k - 1].Text;
    }
    routines.emplace_back(sp.get(), base::Lower(name));
  }
  std::map<std::string, std::set<std::string>> out;
  // Every routine gets an entry, even one that mentions none of `wanted`.
  for (const auto& [sp, name] : routines) out[name];
  size_t cur = 0;
  std::set<std::string>* set = nullptr;
  // Nearly every word of a routine is looked at: its length rules most out before the look-up.
  uint64_t lengths = 0;
  // Each wanted name sets the bit of its length, and lengths of 63 and more share bit 63. For
  // example, "customer" sets bit 8, so a five-letter word is rejected without a lookup.
  for (const auto& w : wanted) lengths |= uint64_t{1} << std::min<size_t>(w.size(), 63);
  std::string key;
  auto note = [&](std::string_view name) {
    if ((lengths >> std::min<size_t>(name.size(), 63) & 1) == 0) return;
    if (wanted.contains(Lowered(name, key))) set->insert(key);
  };
  for (const Token& t : code.Toks) {
    // Tokens are walked in order while `cur` advances past routines ending before the token. This
    // pairs each token with the routine at `cur`, relying on `routines` being in the order of the
    // code.
    while (cur < routines.size() && Before(*routines[cur].first->To, t)) {
      ++cur;
      set = nullptr;
    }
    if (cur == routines.size()) break;
    const Span* sp = routines[cur].first;
    if (t.Kind != abl::KindWord || Before(t, *sp->From)) continue;
    if (set == nullptr) set = &out[routines[cur].second];
    // A qualified word is noted both as it stands and by the part before its last dot, so a field
    // reference also counts as a use of its buffer's table.
    note(TablePart(t.Text));
    if (size_t dot = t.Text.rfind('.'); dot != std::string::npos)
      note(TablePart(t.Text.substr(0, dot)));
  }
  return out;
}

}  // namespace

void NoLockUpdates(FileRun& run) {
  const Code& code = run.code();
  const Structure& s = run.structure();
  const Statements& st = run.statements();
  const std::vector<Find>& reads = run.noLock();
  const std::vector<Starter>& starters = run.starters();
  const std::map<std::string, std::string>& buffers = run.buffers();
  if (reads.empty()) return;
  std::map<std::string, std::vector<const Starter*>> by_table;
  std::map<const Token*, std::vector<const Starter*>> by_first;
  for (const Starter& x : starters) {
    // Starters are indexed by the table their buffer resolves to, and by their statement's first
    // token so the scan below can find them from a statement.
    if (!x.Buf.empty()) by_table[TableOf(x.Buf, buffers)].push_back(&x);
    by_first[x.First].push_back(&x);
  }
  std::map<std::string, int> named;
  for (const auto& [k, v] : buffers) {
    // Counts, per table, the buffer names that differ from the table. A table with none has only
    // its default buffer.
    if (base::Lower(k) != base::Lower(TablePart(v))) ++named[base::Lower(TablePart(v))];
  }
  std::set<std::string> read_tables;
  for (const Find& c : reads) read_tables.insert(base::Lower(TablePart(c.P.Buf->Text)));
  std::optional<std::map<std::string, std::set<std::string>>> uses;
  std::map<std::string, std::set<std::string>> readers;
  // Each table's reading routines are computed once and cached. RoutineUses runs only on the first
  // call, so a file with no qualifying statement never builds it.
  auto readers_of = [&](const std::string& r) -> const std::set<std::string>& {
    auto it = readers.find(r);
    if (it != readers.end()) return it->second;
    if (!uses) uses = RoutineUses(code, s, read_tables);
    std::set<std::string>& names = readers[r];
    for (const auto& [name, set] : *uses) {
      if (set.contains(r)) names.insert(name);
    }
    return names;
  };
  for (const Find& c : reads) {
    const Phrase& p = c.P;
    const std::string r = base::Lower(TablePart(p.Buf->Text));
    const std::string t = TableOf(p.Buf->Text, buffers);
    const Token* e = s.RoutineEnd(*p.Start);
    bool dropped = false;
    for (const Starter* x : by_table[t]) {
      // A starter in the same routine that writes the table through a different buffer drops the
      // read.
      if (base::Lower(TablePart(x->Buf)) != r && s.RoutineEnd(*x->At) == e) dropped = true;
    }
    if (dropped) continue;
    // An unqualified field assignment is taken to mean this buffer only when the read uses the
    // table's own name and no other buffer is named for it.
    const bool unqualified = r == t && named[t] == 0;
    const Span* block = s.Innermost([](const Span&) { return true; }, *p.Start);
    const Token* end = block != nullptr ? block->To : s.last();
    auto nested = Structure::NestedIn(block);
    bool done = false;
    for (size_t k = static_cast<size_t>(c.St) + 1; k < st.Toks.size() && !done; ++k) {
      Toks tk = st.Toks[k];
      if (Before(*end, tk[0])) break;
      // Statements inside blocks nested in the read's innermost block are skipped; only its own
      // level is followed.
      if (s.Innermost(nested, tk[0]) != nullptr) continue;
      // The scan stops at a relock, or at a call of a routine that mentions the table, which could
      // reread it.
      if (Relocks(tk, r) || Calls(tk, readers_of(r))) break;
      auto it = by_first.find(&tk[0]);
      if (it == by_first.end()) continue;
      for (const Starter* x : it->second) {
        bool writes = false;
        for (const auto& target : x->Targets) {
          // A target matches by table part. An empty target, from an unqualified assignment,
          // matches only in the unqualified case, through the tables of the starter's fields.
          if (!target.empty() && base::EqualFold(TablePart(target), r)) writes = true;
          if (target.empty() && unqualified) {
            for (const auto& f : x->Fields) {
              if (base::EqualFold(f.substr(0, f.find('.')), t)) writes = true;
            }
          }
        }
        if (!writes) continue;
        auto bt = buffers.find(base::Lower(p.Buf->Text));
        std::string table(TablePart(bt != buffers.end() ? bt->second : p.Buf->Text));
        // A DELETE starter is given the DELETE error text; any other write is given the
        // field-update error text.
        std::string error =
            x->What.starts_with("DELETE")
                ? base::Format("335 (The %s record has NO-LOCK status. DELETE not allowed)", table)
                : base::Format("396 (%s record has NO-LOCK status, update to field not allowed)",
                               table);
        std::string msg = base::Format(
            "%s here, but %s was read with NO-LOCK at %s (%s %s \xE2\x80\xA6 NO-LOCK) and nothing "
            "rereads it with a lock before: this raises error %s.",
            Upper1(x->Describe()), p.Buf->Text.view(), WhereIs(code, *p.Start, *x->At), p.What,
            p.Buf->Text.view(), error);
        run.Add(run.Place({x->First, p.Start}, *x->At, "update-no-lock", std::move(msg)),
                "update-no-lock");
        // Only the first offending write after each read is reported.
        done = true;
        break;
      }
    }
  }
}

}  // namespace vexo::lint
