/*
 * Turns a file's listed lines into lexed code and reads its structure. CodeOf joins and lexes the
 * lines once, then splits the tokens into comments and code tokens, dropping includes and
 * preprocessor directives. Cut cuts the code tokens into statements, and Phrases, helped by List
 * and Options, finds each statement's record phrases. The statements are spans into Code::Toks and
 * the phrases point into a statement's tokens, so the Code must outlive both.
 */
#include "internal/lint/code.h"

#include <algorithm>
#include <memory>

#include "internal/abl/lexer.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/platform/path.h"

namespace vexo::lint {

std::string Key(std::string_view path) { return platform::PathKey(path); }

std::string LineKey(std::string_view file, int64_t line) {
  return Key(file) + ":" + std::to_string(line);
}

Code NewCode(std::vector<worker::ListedLine> lines) {
  Code c = CodeOf(lines);
  // Moving the vector keeps its elements where they are, so the span stays valid.
  c.Owned = std::move(lines);
  return c;
}

Code CodeOf(const std::vector<worker::ListedLine>& lines) {
  Code c;
  c.Lines = lines;
  size_t size = 0;
  // Joining with "\n" makes a token's Line its listed line's position plus one, which Code::Listed
  // relies on.
  for (const auto& l : lines) size += l.Text.size() + 1;
  std::string text;
  text.reserve(size);
  for (size_t i = 0; i < c.Lines.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text += c.Lines[i].Text;
  }
  c.Source = abl::Lex(std::make_shared<const std::string>(std::move(text)), true);
  const abl::TokenList& all = c.Source;
  c.Toks.reserve(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    const Token& t = all[i];
    if (t.Kind == abl::KindComment) {
      c.Comments.push_back(t);
      continue;
    }
    if (t.Kind == abl::KindInclude) continue;
    // A word starting with "&" is a directive. Those not named below, such as &ELSE and &ENDIF,
    // are dropped alone, so both branches of an &IF reach Toks.
    if (t.Kind == abl::KindWord && !t.Text.empty() && t.Text[0] == '&') {
      std::string up = base::Upper(t.Text);
      if (up == "&IF" || up == "&ELSEIF") {
        // The condition up to &THEN goes; the branches stay.
        while (i + 1 < all.size() && !base::EqualFold(all[i + 1].Text, "&THEN")) ++i;
        // Steps over &THEN itself; without one, every later token has already been skipped.
        if (i + 1 < all.size()) ++i;
      } else if (up.starts_with("&GLOB") || up.starts_with("&SCOP") || up.starts_with("&UNDEF") ||
                 up.starts_with("&MESSAGE") || up.starts_with("&ANALYZE")) {
        // The rest of the line goes, and the next one while a line ends with "~".
        int line = t.Line;
        // Each pass skips what is left of `line`. If the last token is "~", the next line is
        // skipped too, so "&SCOPED-DEFINE a b ~" followed by "c d" drops both lines; a line with
        // nothing left ends the run.
        for (;;) {
          const Token* last = nullptr;
          while (i + 1 < all.size() && all[i + 1].Line == line) last = &all[++i];
          if (last == nullptr || !(last->Kind == abl::KindPunct && last->Text == "~")) break;
          ++line;
        }
      }
      continue;
    }
    c.Toks.push_back(t);
  }
  return c;
}

Statements Cut(const Code& code) {
  Statements out;
  const std::vector<Token>& t = code.Toks;
  size_t begin = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    // Only a terminator followed by a spaced token, or by nothing, ends a statement:
    // "obj:Method()" stays whole, while "blk: FOR" splits after blk.
    if (!(Punct(t[i], ".") || Punct(t[i], ":"))) continue;
    if (i + 1 < t.size() && !t[i + 1].Space) continue;
    // Back-to-back terminators add no empty statement, and Colon stays parallel to Toks.
    if (i > begin) {
      out.Toks.emplace_back(t.data() + begin, i - begin);
      out.Colon.push_back(t[i].Text == ":");
    }
    begin = i + 1;
  }
  if (begin < t.size()) {
    out.Toks.emplace_back(t.data() + begin, t.size() - begin);
    out.Colon.push_back(false);
  }
  return out;
}

namespace {

// ROWID( and RECID( count at any depth, the other words only at depth 0, so the NO-LOCK in
// f(NO-LOCK) sets nothing. SHARE sets Lock alone.
void Options(Phrase& p, Toks t, int from, int to) {
  int depth = 0;
  for (int i = from; i < to; ++i) {
    ParenDepth(t[i], depth);
    if (Word(t[i], {"ROWID", "RECID"}) && i + 1 < static_cast<int>(t.size()) &&
        Punct(t[i + 1], "(")) {
      p.Rowid = true;
    }
    if (depth != 0) continue;
    if (Word(t[i], {"WHERE", "OF", "USING"})) p.Where = true;
    if (Word(t[i], {"NO-LOCK", "SHARE-LOCK", "SHARE", "EXCLUSIVE-LOCK", "EXCLUSIVE"})) {
      p.Lock = true;
      if (Word(t[i], {"EXCLUSIVE-LOCK", "EXCLUSIVE"})) p.Exclusive = true;
      if (Word(t[i], "NO-LOCK")) p.NoLock = true;
    }
    if (Word(t[i], "TABLE-SCAN")) p.TableScan = true;
    if (Word(t[i], "NO-ERROR")) p.NoError = true;
  }
}

// The EACH, FIRST or LAST phrases of a list that starts at `a`.
void List(Toks t, int a, std::string prefix, const Token* start, std::vector<Phrase>& out) {
  // Each phrase ends at a depth-0 comma before EACH, FIRST or LAST, or else at the first depth-0
  // ELSE. For "FOR EACH order NO-LOCK, EACH orderline ..." with a = 1, the first phrase has At 2
  // and End 4. Then a = 5 yields the phrase "EACH orderline", because the prefix is cleared after
  // the first phrase.
  const int e = ElseAt(t, a);
  while (a + 1 < e && Word(t[a], {"EACH", "FIRST", "LAST"}) && t[a + 1].Kind == abl::KindWord) {
    Phrase p;
    p.What = prefix + base::Upper(t[a].Text);
    p.Buf = &t[a + 1];
    p.At = a + 1;
    p.Start = start;
    int depth = 0;
    p.End = e;
    for (int j = a + 2; j < e; ++j) {
      ParenDepth(t[j], depth);
      if (depth == 0 && Punct(t[j], ",") && j + 1 < e &&
          Word(t[j + 1], {"EACH", "FIRST", "LAST"})) {
        p.End = j;
        break;
      }
    }
    Options(p, t, a + 2, p.End);
    out.push_back(std::move(p));
    a = out.back().End + 1;
    prefix.clear();
  }
}

}  // namespace

int ElseAt(Toks t, int from) {
  int depth = 0;
  for (int i = from; i < static_cast<int>(t.size()); ++i) {
    ParenDepth(t[i], depth);
    if (depth == 0 && Word(t[i], "ELSE")) return i;
  }
  return static_cast<int>(t.size());
}

std::vector<Phrase> Phrases(Toks t) {
  std::vector<Phrase> out;
  const int n = static_cast<int>(t.size());
  int depth = 0;
  for (int i = 0; i < n; ++i) {
    ParenDepth(t[i], depth);
    if (Word(t[i], "CAN-FIND") && i + 1 < n && Punct(t[i + 1], "(")) {
      int b = i + 2;
      bool unique = true;
      if (b < n && Word(t[b], {"FIRST", "LAST"})) {
        ++b;
        unique = false;
      }
      if (b < n && t[b].Kind == abl::KindWord) {
        Phrase p;
        p.What = "CAN-FIND";
        p.CanFind = true;
        p.Unique = unique;
        p.Buf = &t[b];
        p.At = b;
        p.Start = &t[0];
        p.End = n;
        // d starts at 1 for the "(" after CAN-FIND, so End is its matching ")", or n when the
        // parentheses are unbalanced.
        int d = 1;
        for (int j = i + 2; j < n; ++j) {
          ParenDepth(t[j], d);
          if (d == 0) {
            p.End = j;
            break;
          }
        }
        Options(p, t, b + 1, p.End);
        out.push_back(std::move(p));
      }
    }
    // CAN-FIND is taken at any depth. The other phrases count only at depth 0 and at the
    // statement's start or right after THEN, ELSE or OTHERWISE, so "x = (FOR EACH customer)" gives
    // none.
    if (depth != 0 || !(i == 0 || Word(t[i - 1], {"THEN", "ELSE", "OTHERWISE"}))) continue;
    if (Word(t[i], "FIND")) {
      std::string what = "FIND";
      int b = i + 1;
      if (b < n && Word(t[b], {"FIRST", "LAST", "NEXT", "PREV", "PREVIOUS", "CURRENT"})) {
        what += " " + base::Upper(t[b].Text);
        ++b;
      }
      if (b < n && t[b].Kind == abl::KindWord) {
        Phrase p;
        p.Unique = what == "FIND";
        p.What = std::move(what);
        p.Buf = &t[b];
        p.At = b;
        p.Start = &t[i];
        // Ending at ELSE keeps the NO-LOCK of "IF x THEN FIND a ... ELSE FIND b NO-LOCK" off the
        // first FIND.
        p.End = ElseAt(t, b + 1);
        Options(p, t, b + 1, p.End);
        out.push_back(std::move(p));
      }
    } else if (Word(t[i], "FOR")) {
      List(t, i + 1, "FOR ", &t[i], out);
    } else if (Word(t[i], {"DO", "REPEAT"})) {
      int e = ElseAt(t, i + 1);
      int d = 0;
      for (int k = i + 1; k < e; ++k) {
        ParenDepth(t[k], d);
        if (d == 0 && Word(t[k], "PRESELECT")) {
          List(t.first(static_cast<size_t>(e)), k + 1, "PRESELECT ", &t[i], out);
          break;
        }
      }
    } else if (Word(t[i], "OPEN") && i + 3 < n && Word(t[i + 1], "QUERY") &&
               Word(t[i + 3], {"FOR", "PRESELECT"})) {
      List(t, i + 4, "OPEN QUERY " + t[i + 2].Text + " " + base::Upper(t[i + 3].Text) + " ", &t[i],
           out);
    }
  }
  // A FOR list is pushed whole when FOR is seen, so a CAN-FIND in its first WHERE is found after a
  // later EACH. Sorting by At restores token order.
  std::stable_sort(out.begin(), out.end(),
                   [](const Phrase& a, const Phrase& b) { return a.At < b.At; });
  return out;
}

void Buffers(Toks t, std::map<std::string, std::string>& map) {
  for (size_t i = 0; i + 3 < t.size(); ++i) {
    // A later BUFFER of the same lower-cased name replaces the earlier entry.
    if (!Word(t[i], "BUFFER") || t[i + 1].Kind != abl::KindWord || !Word(t[i + 2], "FOR")) continue;
    const Token* table = &t[i + 3];
    if (Word(t[i + 3], "TEMP-TABLE") && i + 4 < t.size()) table = &t[i + 4];
    if (table->Kind == abl::KindWord) map[base::Lower(t[i + 1].Text)] = table->Text;
  }
}

}  // namespace vexo::lint
