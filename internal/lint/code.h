// A compiled file's code as the compiler's listing shows it: the listed lines lexed into code and
// comment tokens, cut into statements, and the record phrases (FIND, FOR, PRESELECT, OPEN QUERY,
// CAN-FIND) of a statement with their buffer and options. Nothing here fails or reads a file:
// malformed code yields fewer statements or phrases.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/abl/token.h"
#include "internal/base/strings.h"
#include "internal/worker/listing.h"

namespace vexo::lint {

using abl::Token;
/// A run of tokens of a file's code; it refers into the `Code` that made it.
using Toks = std::span<const Token>;

/// The code of one compiled file. The statements and phrases made from it point into `toks`,
/// so a `Code` is not copied or changed while they are in use.
struct Code {
  Code() = default;
  Code(Code&&) = default;
  Code& operator=(Code&&) = default;
  // A copy would point into the lines the original keeps.
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;

  std::span<const worker::ListedLine> Lines;  ///< the listed lines, in listing order
  std::vector<worker::ListedLine> Owned;      ///< the lines, when the code keeps them itself
  abl::TokenList Source;                      ///< every token; the texts of `toks` point into it
  std::vector<Token> Toks;                    ///< code tokens (no comments, includes, directives)
  std::vector<Token> Comments;

  /// The listed line of a token (its Line is a position in `lines`); an empty one when outside.
  const worker::ListedLine& Listed(const Token& t) const {
    static const worker::ListedLine kNone;
    if (t.Line < 1 || static_cast<size_t>(t.Line) > Lines.size()) return kNone;
    return Lines[static_cast<size_t>(t.Line - 1)];
  }
};

/// The code of a file's listed lines.
Code NewCode(std::vector<worker::ListedLine> lines);
/// The same without a copy of the lines: the caller keeps them alive and unchanged while the
/// code is in use.
Code CodeOf(const std::vector<worker::ListedLine>& lines);

/// The statements of a code: each its tokens without the "." or ":" that ended it, with true
/// in `colon` when ":" ended it.
struct Statements {
  std::vector<lint::Toks> Toks;
  std::vector<bool> Colon;
};
Statements Cut(const Code& code);

/// One record phrase of a statement.
struct Phrase {
  std::string What;              ///< "FIND FIRST", "FOR EACH", "CAN-FIND", "EACH", ...
  const Token* Buf = nullptr;    ///< the buffer or table token
  int At = 0;                    ///< index of buf in the statement
  int End = 0;                   ///< end of the phrase's extent (exclusive)
  const Token* Start = nullptr;  ///< FIND, FOR, DO/REPEAT, OPEN, or the statement's first token
  bool CanFind = false;
  bool Unique = false;
  bool Where = false;
  bool Lock = false;
  bool Exclusive = false;
  bool NoLock = false;
  bool NoError = false;
  bool TableScan = false;
  bool Rowid = false;
};

/// The record phrases of a statement, sorted by `at`.
std::vector<Phrase> Phrases(Toks t);

/// The index of the first ELSE at depth 0 from `from`, else t.size().
int ElseAt(Toks t, int from);

/// Records the BUFFER name FOR [TEMP-TABLE] table phrases of a statement in `map` (lower-cased
/// name to the table as written).
void Buffers(Toks t, std::map<std::string, std::string>& map);

/// The part after the last ":", else after the last ".", else the name.
inline std::string_view TablePart(std::string_view name) {
  // A plain loop: most names are a few bytes, shorter than a library search pays for.
  size_t dot = std::string_view::npos;
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == ':') return name.substr(i + 1);
    if (name[i] == '.' && dot == std::string_view::npos) dot = i;
  }
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

/// `a` equal to `b` with the letters A to Z taken as a to z. Inline: the rules ask it of
/// nearly every token of a file, most often of texts whose lengths already differ.
inline bool Fold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

/// A word token equal to `w` without regard to case.
inline bool Word(const Token& t, std::string_view w) {
  return t.Kind == abl::KindWord && Fold(t.Text, w);
}
inline bool Word(const Token& t, std::initializer_list<std::string_view> ws) {
  if (t.Kind != abl::KindWord) return false;
  for (std::string_view w : ws) {
    if (Fold(t.Text, w)) return true;
  }
  return false;
}
/// A punctuation token of exactly that text.
inline bool Punct(const Token& t, std::string_view p) {
  return t.Kind == abl::KindPunct && t.Text == p;
}

/// Follows the nesting of parentheses: `depth` goes up at "(" and down at ")".
inline void ParenDepth(const Token& t, int& depth) {
  if (Punct(t, "(")) {
    ++depth;
  } else if (Punct(t, ")")) {
    --depth;
  }
}

/// A word naming table `b`, with or without its database.
inline bool SameTable(const Token& t, std::string_view b) {
  return t.Kind == abl::KindWord && base::EqualFold(TablePart(t.Text), b);
}

/// Whether a comes before b (line, then column).
inline bool Before(const Token& a, const Token& b) {
  return a.Line != b.Line ? a.Line < b.Line : a.Col < b.Col;
}

/// The position of the first statement of `st` that starts after `t` (st.Toks.size() when
/// none). Statements follow one another in the code, so their first tokens are in order.
inline size_t StatementAfter(const Statements& st, const Token& t) {
  auto it = std::upper_bound(st.Toks.begin(), st.Toks.end(), t,
                             [](const Token& x, Toks s) { return Before(x, s[0]); });
  return static_cast<size_t>(it - st.Toks.begin());
}

/// The file key of a path: paths the file system takes for one file share it (so on a
/// case-sensitive system src/A.p and src/a.p are two keys).
std::string Key(std::string_view path);
/// A file key, ":" and a line.
std::string LineKey(std::string_view file, int64_t line);

}  // namespace vexo::lint
