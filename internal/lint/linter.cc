/*
 * Turns one compiled file's listing, cross-reference and diagnostics into FileFacts: the sources
 * it read, encoding diagnostics, suppression marks, findings and counts of reads. File resets
 * facts_, gathers sources and file keys, then Rules cuts the code into statements, matches each
 * record phrase to the cross-reference's SEARCH entries on its lines, counts the reads, runs the
 * per-phrase checks and hands a FileRun to every rule of RuleTable. Linter memoizes source lines,
 * tables and index lists across files; FileRun forwards rules' findings and counts into the same
 * facts_.
 */
#include "internal/lint/linter.h"

#include <re2/re2.h>

#include <algorithm>

#include "internal/abl/lexer.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/lint/cache.h"
#include "internal/lint/rules.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::lint {
namespace {

// Tries each start position of the reference's detail, comparing the slice with WHOLE-INDEX
// through Fold.
bool WholeIndex(const worker::XrefReference& r) {
  static constexpr std::string_view kWord = "WHOLE-INDEX";
  std::string_view d = r.Detail;
  for (size_t i = 0; i + kWord.size() <= d.size(); ++i) {
    if (Fold(d.substr(i, kWord.size()), kWord)) return true;
  }
  return false;
}

}  // namespace

// Splits at the last sep: ("a.b.c", ".") gives ("a.b", "c", true); without sep the whole text
// comes back with an empty tail and false.
std::tuple<std::string, std::string, bool> CutLast(std::string_view text, std::string_view sep) {
  size_t i = text.rfind(sep);
  if (i == std::string_view::npos) return {std::string(text), "", false};
  return {std::string(text.substr(0, i)), std::string(text.substr(i + sep.size())), true};
}

// Maps a token to its 1-based column in the source line, with 0 for not found. The listing column
// is tried first, tabs widening to the next multiple of 8: for "\tFIND" at listing column 9, the
// tab spans 1 to 8, the F spans 9, and "FIND" matches at p 1, giving 2.
int64_t SourceColumn(std::string_view line, int64_t listing_col, std::string_view word) {
  auto equal_at = [&](size_t p) {
    return p + word.size() <= line.size() && base::EqualFold(line.substr(p, word.size()), word);
  };
  if (listing_col >= 1) {
    int64_t cols = 0;
    for (size_t p = 0; p < line.size(); ++p) {
      int64_t width = line[p] == '\t' ? 8 - cols % 8 : 1;
      if (listing_col > cols && listing_col <= cols + width) {
        if (equal_at(p)) return static_cast<int64_t>(p) + 1;
        break;
      }
      cols += width;
    }
  }
  // When the listing column misses, the first whole-word match is used; with no word there's
  // nothing to search.
  if (word.empty()) return 0;
  for (size_t p = 0; p + word.size() <= line.size(); ++p) {
    if (!equal_at(p)) continue;
    size_t e = p + word.size();
    // The match can't follow a word character or run on into one, but a period right after it is
    // always accepted, so Customer is found in "Customer.Name".
    if ((p == 0 || !abl::IsWord(line[p - 1])) && (!abl::ContinuesWord(line, e) || line[e] == '.')) {
      return static_cast<int64_t>(p) + 1;
    }
  }
  return 0;
}

// text_roots_ falls back to root_ alone when none are given; SourceLines passes them to ReadInside
// for every read.
Linter::Linter(std::string root, schema::Catalog catalog, std::set<std::string> databases,
               std::vector<std::string> text_roots)
    : root_(std::move(root)),
      text_roots_(text_roots.empty() ? std::vector<std::string>{root_} : std::move(text_roots)),
      catalog_(std::move(catalog)),
      databases_(std::move(databases)) {}

// facts_ is filled by Suppressions, Add, Count and FileRun while Rules runs and is moved out at
// the end, so a Linter works on one file at a time.
FileFacts Linter::File(const worker::AnalyzedFile& f) {
  facts_ = FileFacts{};
  for (const auto& src : f.Checked.Xref.Sources) facts_.Sources.push_back(Stamped(src));
  for (const auto& d : f.Checked.Result.Diagnostics) {
    if (d.Number == 12008) facts_.Encoding.push_back(d);
  }
  // Keys of the files the listing's lines come from, each once, in first-seen order.
  std::set<std::string> seen;
  const std::string* last = nullptr;
  for (const auto& l : f.Lines) {
    // A file's lines come in runs: its key is made where the run starts.
    if (last != nullptr && *last == l.File) continue;
    last = &l.File;
    std::string k = Key(l.File);
    if (seen.insert(k).second) facts_.Files.push_back(std::move(k));
  }
  Rules(f);
  return std::move(facts_);
}

// Memoized per file name; a file that can't be read is kept with no lines, so Column gives 0 for
// it and it isn't read again.
const std::vector<std::string_view>& Linter::SourceLines(const std::string& file) {
  auto it = source_lines_.find(file);
  if (it != source_lines_.end()) return it->second.Lines;
  SourceText& src = source_lines_[file];
  std::string path = platform::IsAbs(file) ? file : platform::Join(root_, file);
  auto text = platform::ReadInside(path, text_roots_, platform::FileKind::kSource);
  if (!text.ok()) return src.Lines;
  // One buffer for the whole file; the lines are views into it.
  src.Text = std::move(*text);
  std::string_view s = src.Text;
  size_t begin = 0;
  // Splits on \n and drops a \r before each; "a\n" yields "a" and a last empty line, and an empty
  // text one empty line.
  while (begin <= s.size()) {
    size_t end = s.find('\n', begin);
    std::string_view line =
        s.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos)
      line.remove_suffix(1);
    src.Lines.push_back(line);
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return src.Lines;
}

// Gives the source column and trimmed text of a 1-based line, or 0 and an empty string when the
// line lies outside the file.
std::pair<int64_t, std::string> Linter::Column(const std::string& file, int64_t line,
                                               const Token& t) {
  const auto& lines = SourceLines(file);
  if (line < 1 || line > static_cast<int64_t>(lines.size())) return {0, ""};
  std::string_view src = lines[static_cast<size_t>(line - 1)];
  return {SourceColumn(src, t.Col, t.Text), std::string(base::TrimSpace(src))};
}

// Finds vexo-lint-ignore marks in comments with the rule names after them: "vexo-lint-ignore
// lock-missing, whole-index: why" gives lock-missing and whole-index, the colon ending the names.
// Each mark becomes a Sup for Place and an entry of facts_.Sups whose position Sup::Idx keeps.
std::vector<Sup> Linter::Suppressions(const Code& code) {
  static const re2::RE2 kPattern("(?i)vexo-lint-ignore((?:[\\s,]+[a-z][a-z0-9-]*)+)");
  static constexpr std::string_view kMark = "vexo-lint-ignore";
  std::vector<Sup> out;
  std::map<std::string, int> first_code;
  bool first_known = false;
  for (const Token& c : code.Comments) {
    // Most comments don't hold the mark: a plain scan passes them over before the pattern runs.
    std::string_view text = c.Text.view();
    bool marked = false;
    for (size_t i = 0; !marked && i + kMark.size() <= text.size(); ++i) {
      marked = (text[i] == 'v' || text[i] == 'V') && Fold(text.substr(i, kMark.size()), kMark);
    }
    std::string names;
    if (!marked || !re2::RE2::PartialMatch(text, kPattern, &names)) continue;
    // The map of first code lines is built only once a marked comment turns up.
    if (!first_known) {
      first_known = true;
      // Keys are built only where the listed file changes: a file's lines come in runs.
      const std::string* last_file = nullptr;
      for (const Token& t : code.Toks) {
        const std::string& file = code.Listed(t).File;
        if (last_file != nullptr && *last_file == file) continue;
        last_file = &file;
        // try_emplace keeps each file key's earliest token line when the file's run of lines comes
        // back later.
        first_code.try_emplace(Key(file), t.Line);
      }
    }
    const auto& l = code.Listed(c);
    Sup s;
    s.File = Key(l.File);
    s.Display = l.File;
    s.Line = l.Line;
    auto fc = first_code.find(s.File);
    // A mark above its file's first code, or in a file with no code, covers the whole file; any
    // other mark covers its own and the next line.
    s.FileLevel = fc == first_code.end() || c.Line < fc->second;
    std::string word;
    auto flush = [&] {
      if (!word.empty() && !base::Contains(s.Rules, word)) s.Rules.push_back(word);
      word.clear();
    };
    // The names are lowered and split on whitespace and commas, repeats dropped.
    for (char ch : base::Lower(names)) {
      if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == ',' ||
          ch == '\v') {
        flush();
      } else {
        word.push_back(ch);
      }
    }
    flush();
    s.Idx = static_cast<int>(facts_.Sups.size());
    facts_.Sups.push_back({s.Display, s.Line, s.FileLevel, s.Rules});
    out.push_back(std::move(s));
  }
  return out;
}

// Places a finding at t's listed file and line, then marks it with the first Sup of the same file
// key that lists the rule and is file-level, on or just above t's line, or on or just above an
// extra token's line.
Placed Linter::Place(const Code& code, const std::vector<Sup>& sups,
                     std::initializer_list<const Token*> extra, const Token& t,
                     const std::string& rule, std::string message) {
  const auto& l = code.Listed(t);
  Placed p;
  p.File = l.File;
  p.Line = l.Line;
  auto [col, src] = Column(l.File, l.Line, t);
  p.Column = col;
  p.Source = std::move(src);
  p.Col = t.Col;
  p.Message = std::move(message);
  if (sups.empty()) return p;
  const std::string fk = Key(l.File);
  // A comment covers its own line and the next one.
  auto near = [](const Sup& s, int64_t line) { return s.Line == line || s.Line == line - 1; };
  for (const Sup& s : sups) {
    if (s.File != fk || !base::Contains(s.Rules, rule)) continue;
    bool hit = s.FileLevel || near(s, l.Line);
    for (const Token* x : extra) {
      if (hit || x == nullptr) continue;
      const auto& xl = code.Listed(*x);
      // An extra token counts only when it lies in t's file, by name or by key.
      hit = (xl.File == l.File || Key(xl.File) == fk) && near(s, xl.Line);
    }
    if (hit) {
      p.Sup = s.Idx;
      break;
    }
  }
  return p;
}

// Findings made here have one place; FileRun::Add(RawFinding) takes findings built with more.
void Linter::Add(Placed p, const std::string& rule) {
  RawFinding f;
  f.Rule = rule;
  f.Places.push_back(std::move(p));
  facts_.Findings.push_back(std::move(f));
}

// The finding sits on the phrase's buffer token, while a mark next to the phrase's start or the
// statement's first token suppresses it too.
void Linter::Report(const Code& code, const std::vector<Sup>& sups, Toks st, const Phrase& p,
                    const std::string& rule, std::string message) {
  Add(Place(code, sups, {p.Start, &st[0]}, *p.Buf, rule, std::move(message)), rule);
}

// The key joins the file key, listed line and the buffer token's listing column; only unchecked
// reads keep line, text and source column for reporting.
void Linter::Count(const Code& code, const Phrase& p, int kind, std::string_view database) {
  const auto& l = code.Listed(*p.Buf);
  CountedItem c;
  c.Key = Key(l.File) + ":" + std::to_string(l.Line) + ":" + std::to_string(p.Buf->Col);
  c.File = l.File;
  c.Kind = kind;
  c.Database = database;
  if (kind == kNotChecked) {
    c.Line = l.Line;
    c.What = p.What + " " + p.Buf->Text;
    c.Column = Column(l.File, l.Line, *p.Buf).first;
  }
  facts_.Counts.push_back(std::move(c));
}

// Gives " Its indexes: CustNum (CustNum); Name (Name)." for Customer, or empty when the table
// isn't found or has no active index, memoized by object name. "sports.Customer" is split at its
// first dot into database and table.
std::string Linter::IndexList(const std::string& object) {
  auto it = index_lists_.find(object);
  if (it != index_lists_.end()) return it->second;
  std::string db, table = object;
  if (size_t dot = object.find('.'); dot != std::string::npos) {
    db = object.substr(0, dot);
    table = object.substr(dot + 1);
  }
  std::string out;
  auto r = catalog_.GetTable(db, table, {"indexes"});
  if (r.ok()) {
    std::vector<std::string> items;
    for (const auto& ix : r->Table.Indexes) {
      if (ix.Inactive) continue;
      std::string fields;
      for (const auto& f : ix.Fields) fields += (fields.empty() ? "" : ", ") + f.Name;
      items.push_back(base::Format("%s (%s%s)", ix.Name, ix.Word ? "word index: " : "", fields));
    }
    if (!items.empty()) {
      out = " Its indexes: ";
      for (size_t i = 0; i < items.size(); ++i) out += (i ? "; " : "") + items[i];
      out += ".";
    }
  }
  index_lists_[object] = out;
  return out;
}

// Asks the catalog with an empty database name, and memoizes misses as nullopt so a missing table
// isn't asked for again.
const schema::Table* Linter::Table(const std::string& name) {
  auto it = tables_.find(name);
  if (it == tables_.end()) {
    auto r = catalog_.GetTable("", name, {"fields", "indexes"});
    it =
        tables_.emplace(name, r.ok() ? std::optional<schema::Table>(r->Table) : std::nullopt).first;
  }
  return it->second ? &*it->second : nullptr;
}

// Checks phrase p, the o-th of the n phrases of its statement reading one table, against claimed,
// the SEARCH references matched to them. lock-missing fires on a read that isn't CAN-FIND and has
// no lock word; whole-index only on reads with a WHERE that aren't table scans or ROWID lookups.
void Linter::CheckPhrase(const Code& code, const std::vector<Sup>& sups, Toks st, const Phrase& p,
                         const std::vector<const worker::XrefReference*>& claimed, size_t n,
                         size_t o) {
  const worker::XrefReference& first = *claimed[0];
  if (!p.Lock && !p.CanFind) {
    Report(code, sups, st, p, "lock-missing",
           base::Format("%s %s reads %s with SHARE-LOCK, the default: it has no NO-LOCK or "
                        "EXCLUSIVE-LOCK.",
                        p.What, p.Buf->Text.view(), first.Object));
  }
  Ambiguous(code, sups, st, p, first.Object);
  if (!p.Where || p.TableScan || p.Rowid) return;
  const worker::XrefReference* chosen = nullptr;
  // With one reference per phrase the o-th is this phrase's; otherwise only a lone phrase can pick
  // one, the first WHOLE-INDEX reference, and with several phrases whole-index isn't reported.
  if (claimed.size() == n) {
    chosen = claimed[o];
  } else if (n == 1) {
    for (const auto* r : claimed) {
      if (WholeIndex(*r)) {
        chosen = r;
        break;
      }
    }
  }
  if (chosen == nullptr || !WholeIndex(*chosen)) return;
  // The message names WHERE when the statement has one and a join otherwise.
  bool has_where =
      std::any_of(st.begin(), st.end(), [](const Token& t) { return Word(t, "WHERE"); });
  Report(
      code, sups, st, p, "whole-index",
      base::Format("%s %s reads the whole %s index of %s: no index starts with the fields its %s "
                   "compares, so every record is read.%s",
                   p.What, p.Buf->Text.view(), chosen->Context, chosen->Object,
                   has_where ? "WHERE" : "join", IndexList(chosen->Object)));
}

void Linter::Rules(const worker::AnalyzedFile& f) {
  const Code code = CodeOf(f.Lines);
  const std::vector<Sup> sups = Suppressions(code);
  tested_ = AmbiguityTests(code.Toks);

  const auto& refs = f.Checked.Xref.References;
  // SEARCH references are grouped by listing line key in reference order; claimed_mark keeps one
  // reference from being matched to two phrases.
  std::map<std::string, std::vector<size_t>> searches;
  for (size_t i = 0; i < refs.size(); ++i) {
    if (refs[i].Type == "SEARCH") searches[LineKey(refs[i].File, refs[i].Line)].push_back(i);
  }
  std::vector<bool> claimed_mark(refs.size(), false);

  const Statements st = Cut(code);
  struct Record {
    int Idx;
    std::vector<Phrase> Ps;
    std::vector<std::string> Tables;
    std::vector<std::string> Lines;
  };
  std::vector<Record> records;
  std::map<std::string, int> per_line;
  std::map<std::string, std::string> buffers;
  for (size_t i = 0; i < st.Toks.size(); ++i) {
    Toks t = st.Toks[i];
    Buffers(t, buffers);
    std::vector<Phrase> ps = Phrases(t);
    if (ps.empty()) continue;
    Record r{static_cast<int>(i), std::move(ps), {}, {}};
    // A phrase's table comes from the buffer map when a buffer of that name was defined by then,
    // else from the buffer name itself, lowered: b defined for Customer reads customer.
    for (const Phrase& p : r.Ps) {
      std::string name = base::Lower(p.Buf->Text);
      auto b = buffers.find(name);
      r.Tables.push_back(base::Lower(TablePart(b != buffers.end() ? b->second : p.Buf->Text)));
    }
    // A record's lines are its first token's and each phrase start's, once each; per_line counts
    // how many records touch each line.
    auto add_line = [&](const Token& tok) {
      const auto& l = code.Listed(tok);
      std::string k = LineKey(l.File, l.Line);
      if (base::Contains(r.Lines, k)) return;
      r.Lines.push_back(k);
      ++per_line[k];
    };
    add_line(t[0]);
    for (const Phrase& p : r.Ps) add_line(*p.Start);
    records.push_back(std::move(r));
  }

  std::vector<Find> no_error, no_lock;
  std::vector<Starter> exclusive;
  auto qualifies = [](const Phrase& p) {
    return p.NoError && !p.CanFind && p.What.starts_with("FIND") && p.What != "FIND CURRENT";
  };
  for (const Record& r : records) {
    Toks t = st.Toks[static_cast<size_t>(r.Idx)];
    std::vector<size_t> candidates;
    for (const auto& k : r.Lines) {
      auto it = searches.find(k);
      if (it != searches.end())
        candidates.insert(candidates.end(), it->second.begin(), it->second.end());
    }
    // When no other record shares its lines, every matching SEARCH there is this record's;
    // otherwise a table takes at most as many references as it has phrases.
    bool alone = std::all_of(r.Lines.begin(), r.Lines.end(),
                             [&](const std::string& k) { return per_line[k] == 1; });
    std::vector<std::string> done;
    for (const std::string& table : r.Tables) {
      if (base::Contains(done, table)) continue;
      done.push_back(table);
      std::vector<const Phrase*> ps;
      for (size_t k = 0; k < r.Ps.size(); ++k) {
        if (r.Tables[k] == table) ps.push_back(&r.Ps[k]);
      }
      const size_t n = ps.size();
      std::vector<const worker::XrefReference*> claimed;
      for (size_t c : candidates) {
        if (claimed_mark[c] || !base::EqualFold(TablePart(refs[c].Object), table)) continue;
        if (!alone && claimed.size() >= n) continue;
        claimed_mark[c] = true;
        claimed.push_back(&refs[c]);
      }
      // No SEARCH matched: the reads are counted as not checked and no rule sees them.
      if (claimed.empty()) {
        for (const Phrase* p : ps) Count(code, *p, kNotChecked);
        continue;
      }
      // A temp-table reference makes each of these reads a temp-table read, counted and kept for
      // the NO-ERROR list but not checked.
      bool temp = std::any_of(claimed.begin(), claimed.end(),
                              [](const auto* x) { return !x->TempRef.empty(); });
      for (size_t o = 0; o < n; ++o) {
        const Phrase& p = *ps[o];
        if (temp) {
          Count(code, p, kTempTableRead);
        } else {
          // The cross-reference names the table with its database: "sports.Customer".
          const std::string& object = claimed[0]->Object;
          // The database is the part before the first dot, empty when there is none.
          size_t dot = object.find('.');
          Count(code, p, kDatabaseRead,
                dot == std::string::npos ? std::string_view()
                                         : std::string_view(object).substr(0, dot));
        }
        if (qualifies(p)) no_error.push_back({p, r.Idx});
        if (temp) continue;
        CheckPhrase(code, sups, t, p, claimed, n, o);
        // Exclusive reads other than CAN-FIND are collected and handed to Starters with the
        // statements.
        if (p.Exclusive && !p.CanFind) {
          Starter s;
          s.At = p.Start;
          s.First = &t[0];
          s.What = p.What + " " + p.Buf->Text + " EXCLUSIVE-LOCK";
          s.Buf = p.Buf->Text;
          exclusive.push_back(std::move(s));
        }
        AppendNoLock(no_lock, r.Ps, r.Idx, p);
      }
    }
  }
  // A file without statements builds no Structure and runs no RuleTable check.
  if (st.Toks.empty()) return;
  Structure s(code, st, f.Blocks);
  std::vector<Starter> starters = Starters(code, st, buffers, std::move(exclusive), refs);
  FileRun run(*this, f, code, sups, s, st, buffers, starters, no_lock, no_error);
  // Rules run in table order on one shared FileRun; entries without a Check are passed over.
  for (const RuleInfo& rule : RuleTable()) {
    if (rule.Check != nullptr) rule.Check(run);
  }
}

// The set of databases given to the Linter's constructor.
const std::set<std::string>& FileRun::databases() const { return linter_.databases_; }

// FileRun's helpers forward to its Linter, so rules' findings and counts land in the facts_ that
// File returns.
Placed FileRun::Place(std::initializer_list<const Token*> extra, const Token& t,
                      const std::string& rule, std::string message) {
  return linter_.Place(code_, sups_, extra, t, rule, std::move(message));
}

void FileRun::Add(Placed p, const std::string& rule) { linter_.Add(std::move(p), rule); }

void FileRun::Add(RawFinding f) { linter_.facts_.Findings.push_back(std::move(f)); }

void FileRun::Count(CountedItem c) { linter_.facts_.Counts.push_back(std::move(c)); }

std::pair<int64_t, std::string> FileRun::Column(const std::string& file, int64_t line,
                                                const Token& t) {
  return linter_.Column(file, line, t);
}

}  // namespace vexo::lint
