#include "internal/lint/code.h"

#include <algorithm>
#include <memory>

#include "internal/abl/lexer.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"

namespace vexo::lint {

bool Word(const Token& t, std::string_view w) {
  return t.kind == abl::KindWord && base::EqualFold(t.text, w);
}

bool Word(const Token& t, std::initializer_list<std::string_view> ws) {
  if (t.kind != abl::KindWord) return false;
  for (std::string_view w : ws) {
    if (base::EqualFold(t.text, w)) return true;
  }
  return false;
}

bool Punct(const Token& t, std::string_view p) { return t.kind == abl::KindPunct && t.text == p; }

std::string Key(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return base::Lower(out);
}

std::string LineKey(std::string_view file, int64_t line) {
  return Key(file) + ":" + std::to_string(line);
}

std::string_view TablePart(std::string_view name) {
  if (size_t c = name.rfind(':'); c != std::string_view::npos) return name.substr(c + 1);
  if (size_t d = name.rfind('.'); d != std::string_view::npos) return name.substr(d + 1);
  return name;
}

const worker::ListedLine& Code::Listed(const Token& t) const {
  static const worker::ListedLine kNone;
  if (t.line < 1 || static_cast<size_t>(t.line) > lines.size()) return kNone;
  return lines[static_cast<size_t>(t.line - 1)];
}

Code NewCode(std::vector<worker::ListedLine> lines) {
  Code c;
  c.lines = std::move(lines);
  std::string text;
  for (size_t i = 0; i < c.lines.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text += c.lines[i].Text;
  }
  c.source = abl::Lex(std::make_shared<const std::string>(std::move(text)), true);
  const abl::TokenList& all = c.source;
  c.toks.reserve(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    const Token& t = all[i];
    if (t.kind == abl::KindComment) {
      c.comments.push_back(t);
      continue;
    }
    if (t.kind == abl::KindInclude) continue;
    if (t.kind == abl::KindWord && !t.text.empty() && t.text[0] == '&') {
      std::string up = base::Upper(t.text);
      if (up == "&IF" || up == "&ELSEIF") {
        // The condition up to &THEN goes; the branches stay.
        while (i + 1 < all.size() && !base::EqualFold(all[i + 1].text, "&THEN")) ++i;
        if (i + 1 < all.size()) ++i;
      } else if (up.starts_with("&GLOB") || up.starts_with("&SCOP") || up.starts_with("&UNDEF") ||
                 up.starts_with("&MESSAGE") || up.starts_with("&ANALYZE")) {
        // The rest of the line goes, and the next one while a line ends with "~".
        int line = t.line;
        for (;;) {
          const Token* last = nullptr;
          while (i + 1 < all.size() && all[i + 1].line == line) last = &all[++i];
          if (last == nullptr || !(last->kind == abl::KindPunct && last->text == "~")) break;
          ++line;
        }
      }
      continue;
    }
    c.toks.push_back(t);
  }
  return c;
}

Statements Cut(const Code& code) {
  Statements out;
  const std::vector<Token>& t = code.toks;
  size_t begin = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!(Punct(t[i], ".") || Punct(t[i], ":"))) continue;
    if (i + 1 < t.size() && !t[i + 1].space) continue;
    if (i > begin) {
      out.toks.emplace_back(t.data() + begin, i - begin);
      out.colon.push_back(t[i].text == ":");
    }
    begin = i + 1;
  }
  if (begin < t.size()) {
    out.toks.emplace_back(t.data() + begin, t.size() - begin);
    out.colon.push_back(false);
  }
  return out;
}

namespace {

void Depth(const Token& t, int& depth) {
  if (Punct(t, "(")) {
    ++depth;
  } else if (Punct(t, ")")) {
    --depth;
  }
}

void Options(Phrase& p, Toks t, int from, int to) {
  int depth = 0;
  for (int i = from; i < to; ++i) {
    Depth(t[i], depth);
    if (Word(t[i], {"ROWID", "RECID"}) && i + 1 < static_cast<int>(t.size()) && Punct(t[i + 1], "(")) {
      p.rowid = true;
    }
    if (depth != 0) continue;
    if (Word(t[i], {"WHERE", "OF", "USING"})) p.where = true;
    if (Word(t[i], {"NO-LOCK", "SHARE-LOCK", "SHARE", "EXCLUSIVE-LOCK", "EXCLUSIVE"})) {
      p.lock = true;
      if (Word(t[i], {"EXCLUSIVE-LOCK", "EXCLUSIVE"})) p.exclusive = true;
      if (Word(t[i], "NO-LOCK")) p.noLock = true;
    }
    if (Word(t[i], "TABLE-SCAN")) p.tableScan = true;
    if (Word(t[i], "NO-ERROR")) p.noError = true;
  }
}

// The EACH, FIRST or LAST phrases of a list that starts at `a`.
void List(Toks t, int a, std::string prefix, const Token* start, std::vector<Phrase>& out) {
  const int e = ElseAt(t, a);
  while (a + 1 < e && Word(t[a], {"EACH", "FIRST", "LAST"}) && t[a + 1].kind == abl::KindWord) {
    Phrase p;
    p.what = prefix + base::Upper(t[a].text);
    p.buf = &t[a + 1];
    p.at = a + 1;
    p.start = start;
    int depth = 0;
    p.end = e;
    for (int j = a + 2; j < e; ++j) {
      Depth(t[j], depth);
      if (depth == 0 && Punct(t[j], ",") && j + 1 < e && Word(t[j + 1], {"EACH", "FIRST", "LAST"})) {
        p.end = j;
        break;
      }
    }
    Options(p, t, a + 2, p.end);
    out.push_back(std::move(p));
    a = out.back().end + 1;
    prefix.clear();
  }
}

}  // namespace

int ElseAt(Toks t, int from) {
  int depth = 0;
  for (int i = from; i < static_cast<int>(t.size()); ++i) {
    Depth(t[i], depth);
    if (depth == 0 && Word(t[i], "ELSE")) return i;
  }
  return static_cast<int>(t.size());
}

std::vector<Phrase> Phrases(Toks t) {
  std::vector<Phrase> out;
  const int n = static_cast<int>(t.size());
  int depth = 0;
  for (int i = 0; i < n; ++i) {
    Depth(t[i], depth);
    if (Word(t[i], "CAN-FIND") && i + 1 < n && Punct(t[i + 1], "(")) {
      int b = i + 2;
      bool unique = true;
      if (b < n && Word(t[b], {"FIRST", "LAST"})) {
        ++b;
        unique = false;
      }
      if (b < n && t[b].kind == abl::KindWord) {
        Phrase p;
        p.what = "CAN-FIND";
        p.canFind = true;
        p.unique = unique;
        p.buf = &t[b];
        p.at = b;
        p.start = &t[0];
        p.end = n;
        int d = 1;
        for (int j = i + 2; j < n; ++j) {
          Depth(t[j], d);
          if (d == 0) {
            p.end = j;
            break;
          }
        }
        Options(p, t, b + 1, p.end);
        out.push_back(std::move(p));
      }
    }
    if (depth != 0 || !(i == 0 || Word(t[i - 1], {"THEN", "ELSE", "OTHERWISE"}))) continue;
    if (Word(t[i], "FIND")) {
      std::string what = "FIND";
      int b = i + 1;
      if (b < n && Word(t[b], {"FIRST", "LAST", "NEXT", "PREV", "PREVIOUS", "CURRENT"})) {
        what += " " + base::Upper(t[b].text);
        ++b;
      }
      if (b < n && t[b].kind == abl::KindWord) {
        Phrase p;
        p.unique = what == "FIND";
        p.what = std::move(what);
        p.buf = &t[b];
        p.at = b;
        p.start = &t[i];
        p.end = ElseAt(t, b + 1);
        Options(p, t, b + 1, p.end);
        out.push_back(std::move(p));
      }
    } else if (Word(t[i], "FOR")) {
      List(t, i + 1, "FOR ", &t[i], out);
    } else if (Word(t[i], {"DO", "REPEAT"})) {
      int e = ElseAt(t, i + 1);
      int d = 0;
      for (int k = i + 1; k < e; ++k) {
        Depth(t[k], d);
        if (d == 0 && Word(t[k], "PRESELECT")) {
          List(t.first(static_cast<size_t>(e)), k + 1, "PRESELECT ", &t[i], out);
          break;
        }
      }
    } else if (Word(t[i], "OPEN") && i + 3 < n && Word(t[i + 1], "QUERY") &&
               Word(t[i + 3], {"FOR", "PRESELECT"})) {
      List(t, i + 4, "OPEN QUERY " + t[i + 2].text + " " + base::Upper(t[i + 3].text) + " ", &t[i],
           out);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Phrase& a, const Phrase& b) { return a.at < b.at; });
  return out;
}

void Buffers(Toks t, std::map<std::string, std::string>& map) {
  for (size_t i = 0; i + 3 < t.size(); ++i) {
    if (!Word(t[i], "BUFFER") || t[i + 1].kind != abl::KindWord || !Word(t[i + 2], "FOR")) continue;
    const Token* table = &t[i + 3];
    if (Word(t[i + 3], "TEMP-TABLE") && i + 4 < t.size()) table = &t[i + 4];
    if (table->kind == abl::KindWord) map[base::Lower(t[i + 1].text)] = table->text;
  }
}

}  // namespace vexo::lint
