/*
 * Split walks a preprocessed token list once and cuts statements at "." or ":" when no parenthesis
 * is open. Along the way it drops leftover preprocessor words and sorts each comment into a
 * statement's Doc, Trailing, Under or All; an unresolved include reference stands as a statement
 * of its own. The Cursor methods read one statement left to right. Modifiers, TypeName, Extent and
 * Params each consume only what they recognise and stop on the first token they don't, so callers
 * chain them in declaration order. ParseParam runs a fresh Cursor over the tokens that Params cut
 * out for one parameter.
 */
#include "internal/classes/statement.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include "internal/base/strings.h"

namespace vexo::classes {
namespace {

using abl::Kind;
using abl::Token;

// One instance shared by every Cursor and built on first use, so Peek can return a reference even
// past the end.
const Token& EmptyToken() {
  static const Token kEmpty{};
  return kEmpty;
}

}  // namespace

bool IsPunctToken(const Token& t, char c) {
  return t.Kind == Kind::kPunct && t.Text.size() == 1 && t.Text[0] == c;
}

int LastLine(const Token& t) {
  return t.Line + static_cast<int>(std::count(t.Text.begin(), t.Text.end(), '\n'));
}

// Clamping n keeps subspan in range: with n past the end the result is empty rather than
// undefined.
std::span<const Token> TokensAfter(const std::vector<Token>& toks, size_t n) {
  return std::span<const Token>(toks).subspan(std::min(n, toks.size()));
}

const std::initializer_list<std::string_view> kAccessWords = {
    "PUBLIC", "PROTECTED", "PRIVATE", "PACKAGE-PROTECTED", "PACKAGE-PRIVATE"};
const std::initializer_list<std::string_view> kModifierWords = {
    "STATIC",           "ABSTRACT", "OVERRIDE", "FINAL", "SERIALIZABLE",
    "NON-SERIALIZABLE", "NEW",      "GLOBAL",   "SHARED"};

// Only the first and last words are checked. "FOR EACH Customer." opens a block by its first word,
// and "IF a THEN DO." by its last; a DO in the middle counts for nothing.
bool OpensBlock(const std::vector<Token>& toks) {
  if (toks.empty() || toks.front().Kind != Kind::kWord) return false;
  std::string first = base::Upper(toks.front().Text);
  if (first == "DO" || first == "FOR" || first == "CASE" || first == "CATCH" || first == "REPEAT" ||
      first == "FINALLY") {
    return true;
  }
  return toks.back().Kind == Kind::kWord && base::EqualFold(toks.back().Text, "DO");
}

std::vector<Statement> Split(const abl::TokenList& tokens) {
  std::vector<Statement> done;
  Statement cur;
  std::vector<Token> pending;
  // depth counts open parentheses so that a "." or ":" inside a call does not end the statement;
  // end_line and end_file mark where the last finished statement ended, for same-line comments.
  int depth = 0;
  std::optional<int> end_line;
  std::string end_file;
  // By file: the last statement of `done` that takes the comments under it.
  std::unordered_map<std::string_view, size_t> under;

  // Callers invoke this only with tokens in cur, because the statement's File comes from
  // Toks.front(). It points `under` at the new statement, so later comments of that file go to its
  // Under.
  auto finish = [&](bool block) {
    cur.Block = block;
    cur.File = tokens.File(cur.Toks.front());
    // Comments of another file (an include file's, or the includer's around an include file's
    // statement) never document the statement.
    for (Token& c : pending) {
      if (tokens.File(c) == cur.File) cur.Doc.push_back(std::move(c));
    }
    pending.clear();
    // The end is taken from All, so a comment inside the statement can set the line that trailing
    // comments must share.
    end_line = cur.All.back().Line;
    end_file = tokens.File(cur.All.back());
    under[tokens.File(cur.Toks.front())] = done.size();
    done.push_back(std::move(cur));
    cur = Statement();
    depth = 0;
  };

  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    const Token* next = i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
    if (t.AfterSkipped && cur.Toks.empty()) {
      // Comments before a branch the preprocessor left out stood before that branch's code,
      // not before what follows it.
      pending.clear();
      under.erase(tokens.File(t));
    }
    if (t.Kind == Kind::kComment) {
      if (!cur.Toks.empty()) {
        cur.All.push_back(t);
      } else if (!done.empty() && pending.empty() && end_line && t.Line == *end_line &&
                 tokens.File(t) == end_file) {
        done.back().Trailing.push_back(t);
      } else {
        pending.push_back(t);
        // A comment on a later line goes to two places: it waits to document the next statement,
        // and it also joins the Under of the last statement of its own file.
        if (auto it = under.find(tokens.File(t)); it != under.end()) {
          done[it->second].Under.push_back(t);
        }
      }
      continue;
    }
    bool amp = t.Kind == Kind::kWord && t.Text.starts_with('&');
    if (amp && cur.Toks.empty()) {
      // A preprocessor directive line the preprocessor left: dropped with its line.
      while (i + 1 < tokens.size() && tokens[i + 1].Line == t.Line) ++i;
      pending.clear();
      continue;
    }
    // A standalone include becomes its own statement, and the comments before it are dropped.
    // `under` is not moved, so comments after the include still count as under the earlier
    // statement of that file.
    if (t.Kind == Kind::kInclude) {
      if (cur.Toks.empty()) {
        Statement inc;
        inc.Include = t.Text;
        inc.Toks = {t};
        inc.All = {t};
        inc.File = tokens.File(t);
        done.push_back(std::move(inc));
        end_line = t.Line;
        end_file = tokens.File(t);
        pending.clear();
      }
      continue;
    }
    if (amp) {
      std::string up = base::Upper(t.Text);
      // The condition tokens up to &THEN are skipped so they never join the statement; without an
      // &THEN, everything to the end is consumed.
      if (up == "&IF" || up == "&ELSEIF") {
        while (i + 1 < tokens.size()) {
          ++i;
          if (base::EqualFold(tokens[i].Text, "&THEN")) break;
        }
        continue;
      }
      if (up == "&ELSE" || up == "&THEN" || up == "&ENDIF") continue;
    }
    // A "." directly followed by "*" belongs to a name: "USING acme.util.*." ends only at the last
    // dot. A depth below zero from an unmatched ")" still lets the statement end.
    if (IsPunctToken(t, '.') && depth <= 0 && !(next && IsPunctToken(*next, '*') && !next->Space)) {
      if (!cur.Toks.empty()) finish(OpensBlock(cur.Toks));
      continue;
    }
    // A ":" ends a statement only when whitespace or the end follows it, so obj:Name stays inside
    // one statement.
    if (IsPunctToken(t, ':') && depth <= 0 && !cur.Toks.empty() && (!next || next->Space)) {
      if (cur.Toks.size() == 1 && cur.Toks[0].Kind == Kind::kWord && next &&
          next->Kind == Kind::kWord &&
          (base::EqualFold(next->Text, "DO") || base::EqualFold(next->Text, "FOR") ||
           base::EqualFold(next->Text, "REPEAT"))) {
        // In "blk: REPEAT:" the label word alone is discarded, and REPEAT then starts the
        // statement.
        cur = Statement();  // a block label
        continue;
      }
      // A statement ended by a colon always opens a block.
      finish(true);
      continue;
    }
    cur.Toks.push_back(t);
    cur.All.push_back(t);
    if (IsPunctToken(t, '(')) ++depth;
    if (IsPunctToken(t, ')')) --depth;
  }
  // A last statement with no terminator is still kept.
  if (!cur.Toks.empty()) finish(OpensBlock(cur.Toks));
  return done;
}

std::string First(const Statement& s) {
  return s.Toks.empty() ? std::string() : base::Upper(s.Toks.front().Text);
}

// "DEF" passes because "DEFINE" starts with it. "DE" is too short, and "DEFINES" is not a prefix
// of "DEFINE".
bool IsDefine(std::string_view word) {
  std::string up = base::Upper(word);
  return up.size() >= 3 && std::string_view("DEFINE").starts_with(up);
}

std::string NormalizeType(std::string_view word) {
  // Keys are lower-case and the lookup lowers the word, so any case matches. Only the
  // abbreviations listed match: "chara" comes back unchanged.
  static const std::map<std::string, std::string, std::less<>> kTypes = [] {
    std::map<std::string, std::string, std::less<>> m = {
        {"char", "CHARACTER"},  {"character", "CHARACTER"}, {"int", "INTEGER"},
        {"integer", "INTEGER"}, {"int64", "INT64"},         {"dec", "DECIMAL"},
        {"decimal", "DECIMAL"}, {"log", "LOGICAL"},         {"logical", "LOGICAL"}};
    for (const char* w : {"date", "datetime", "datetime-tz", "handle", "widget-handle", "longchar",
                          "memptr", "raw", "rowid", "recid", "com-handle", "blob", "clob", "void",
                          "byte", "short", "float", "double"}) {
      m[w] = base::Upper(w);
    }
    return m;
  }();
  auto it = kTypes.find(base::Lower(word));
  // A word not in the table is returned exactly as written, not upper-cased.
  return it == kTypes.end() ? std::string(word) : it->second;
}

bool IsNumber(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

const Token& Cursor::Peek() const { return Done() ? EmptyToken() : toks_[pos_]; }

// Next does no bounds check, so callers test Done or Peek first.
const Token& Cursor::Next() { return toks_[pos_++]; }

std::string Cursor::Name() {
  if (Done() || Peek().Kind != Kind::kWord) return "";
  return Next().Text;
}

bool Cursor::Is(std::initializer_list<std::string_view> words) const {
  if (Done() || Peek().Kind != Kind::kWord) return false;
  for (std::string_view w : words) {
    if (base::EqualFold(Peek().Text, w)) return true;
  }
  return false;
}

std::string Cursor::Accept(std::initializer_list<std::string_view> words) {
  if (!Is(words)) return "";
  return base::Upper(Next().Text);
}

bool Cursor::IsPunct(char c) const { return !Done() && IsPunctToken(Peek(), c); }

bool Cursor::AcceptPunct(char c) {
  if (!IsPunct(c)) return false;
  ++pos_;
  return true;
}

// A CLASS prefix keeps a class whose name reads as a built-in type: "CLASS integer" normalises to
// "INTEGER", which differs from the text, so the result is "CLASS integer". "CLASS INTEGER"
// normalises to its own text and gives "INTEGER".
std::string Cursor::TypeName() {
  bool klass = !Accept({"CLASS"}).empty();
  if (Done()) return "";
  std::string out;
  const Token& t = Peek();
  if (t.Kind == Kind::kString) {
    ++pos_;
    return "\"" + t.Text + "\"";
  }
  if (t.Kind != Kind::kWord) return "";
  ++pos_;
  std::string canon = NormalizeType(t.Text);
  out = klass && canon != t.Text ? "CLASS " + t.Text : canon;
  // Generic arguments are read only when "<" touches the name. The tokens are joined without
  // spaces, so "Map<Key, Value>" gives "Map<Key,Value>", and "List <Customer>" stops at "List".
  if (IsPunct('<') && !Peek().Space) {
    int count = 0;
    while (!Done()) {
      const Token& g = Next();
      out += g.Text;
      if (g.Text == "<") ++count;
      if (g.Text == ">") --count;
      // The count returns to zero at the matching ">", so nested generics are taken whole.
      if (count == 0) break;
    }
  }
  return out;
}

std::string Cursor::Extent() {
  if (Accept({"EXTENT"}).empty()) return "";
  // A non-numeric word after EXTENT is left unread for the caller: "EXTENT x" gives
  // "indeterminate" and leaves x.
  if (!Done() && Peek().Kind == Kind::kWord && IsNumber(Peek().Text)) return Next().Text;
  return "indeterminate";
}

std::pair<std::string, std::vector<std::string>> Cursor::Modifiers() {
  std::pair<std::string, std::vector<std::string>> out;
  // Words are taken until one is in neither list; a later access word replaces an earlier one.
  for (;;) {
    if (std::string a = Accept(kAccessWords); !a.empty()) {
      out.first = a;
    } else if (std::string m = Accept(kModifierWords); !m.empty()) {
      out.second.push_back(m);
    } else {
      return out;
    }
  }
}

std::vector<Parameter> Cursor::Params() {
  std::vector<Parameter> out;
  if (!AcceptPunct('(')) return out;
  for (;;) {
    // Each parameter runs to a "," or ")" at depth 0. Both "(" and "<" open a level, so the comma
    // in Func<INTEGER, CHARACTER> does not split the parameter.
    size_t start = pos_;
    int depth = 0;
    while (!Done()) {
      const Token& t = Peek();
      if (depth == 0 && (IsPunctToken(t, ',') || IsPunctToken(t, ')'))) break;
      if (IsPunctToken(t, '(') || IsPunctToken(t, '<')) ++depth;
      if ((IsPunctToken(t, ')') && depth > 0) || IsPunctToken(t, '>')) --depth;
      ++pos_;
    }
    // An empty slot, as in "()", adds no parameter.
    if (pos_ > start) out.push_back(ParseParam(toks_.subspan(start, pos_ - start)));
    if (AcceptPunct(',')) continue;
    AcceptPunct(')');
    return out;
  }
}

Parameter ParseParam(std::span<const Token> toks) {
  Cursor c(toks);
  Parameter p;
  p.Mode = "INPUT";
  // The mode defaults to INPUT when no mode word leads.
  if (std::string m = c.Accept({"INPUT", "OUTPUT", "INPUT-OUTPUT", "RETURN"}); !m.empty()) {
    p.Mode = m;
  }
  std::string form = c.Accept({"TABLE", "TABLE-HANDLE", "DATASET", "DATASET-HANDLE", "BUFFER"});
  // The BUFFER form clears any mode, so "INPUT BUFFER b FOR x" has no mode; both FOR and
  // TEMP-TABLE are optional.
  if (form == "BUFFER") {
    p.Mode.clear();
    p.Type = "BUFFER";
    p.Name = c.Name();
    c.Accept({"FOR"});
    c.Accept({"TEMP-TABLE"});
    p.Table = c.Name();
    return p;
  }
  // For TABLE and DATASET forms the name read is the table's or dataset's, and trailing words such
  // as APPEND are ignored.
  if (!form.empty()) {
    c.Accept({"FOR"});
    p.Name = c.Name();
    p.Type = form;
    return p;
  }
  p.Name = c.Name();
  if (!c.Accept({"AS"}).empty()) {
    p.Type = c.TypeName();
  } else if (!c.Accept({"LIKE"}).empty()) {
    p.Like = c.Name();
  }
  p.Extent = c.Extent();
  return p;
}

}  // namespace vexo::classes
