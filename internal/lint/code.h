// A compiled file's code as the compiler's listing shows it: the listed lines lexed into code and
// comment tokens, cut into statements, and the record phrases (FIND, FOR, PRESELECT, OPEN QUERY,
// CAN-FIND) of a statement with their buffer and options. Nothing here fails or reads a file:
// malformed code yields fewer statements or phrases.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/abl/token.h"
#include "internal/worker/listing.h"

namespace vexo::lint {

using abl::Token;
/// A run of tokens of a file's code; it refers into the `Code` that made it.
using Toks = std::span<const Token>;

/// The code of one compiled file. The statements and phrases made from it point into `toks`,
/// so a `Code` is not copied or changed while they are in use.
struct Code {
  std::vector<worker::ListedLine> Lines;  ///< the listed lines, in listing order
  abl::TokenList Source;                  ///< every token; the texts of `toks` point into it
  std::vector<Token> Toks;                ///< code tokens (no comments, includes, directives)
  std::vector<Token> Comments;

  /// The listed line of a token (its Line is a position in `lines`); an empty one when outside.
  const worker::ListedLine& Listed(const Token& t) const;
};

/// The code of a file's listed lines.
Code NewCode(std::vector<worker::ListedLine> lines);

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
std::string_view TablePart(std::string_view name);

/// A word token equal to `w` without regard to case.
bool Word(const Token& t, std::string_view w);
bool Word(const Token& t, std::initializer_list<std::string_view> ws);
/// A punctuation token of exactly that text.
bool Punct(const Token& t, std::string_view p);

/// Whether a comes before b (line, then column).
inline bool Before(const Token& a, const Token& b) {
  return a.Line != b.Line ? a.Line < b.Line : a.Col < b.Col;
}

/// The file key of a path: "\" written "/", lower-cased.
std::string Key(std::string_view path);
/// A file key, ":" and a line.
std::string LineKey(std::string_view file, int64_t line);

}  // namespace vexo::lint
