// One lexical token of ABL source, as the lexer and the preprocessor hand it to every reader.
#pragma once

#include <set>
#include <string>

namespace vexo::abl {

/// The seven token kinds; the numeric values are fixed (0 to 6).
enum class Kind : int {
  kWord = 0,       // identifier, keyword, number, name with separators; trailing dots removed
  kString = 1,     // quoted string: content without quotes, tilde escapes resolved, no ":U" suffix
  kPunct = 2,      // one punctuation character
  kInclude = 3,    // include reference: the include file name
  kComment = 4,    // a comment as written (only when comments are asked for)
  kReference = 5,  // preprocessor reference in braces, content trimmed (preprocessor mode only)
  kDirective = 6,  // preprocessor directive line from "&" to its end (preprocessor mode only)
};

// The kinds under the names the rest of the system uses for them.
inline constexpr Kind KindWord = Kind::kWord;
inline constexpr Kind KindString = Kind::kString;
inline constexpr Kind KindPunct = Kind::kPunct;
inline constexpr Kind KindInclude = Kind::kInclude;
inline constexpr Kind KindComment = Kind::kComment;
inline constexpr Kind KindReference = Kind::kReference;
inline constexpr Kind KindDirective = Kind::kDirective;

/// One token. A plain value: it owns its texts, so a token stays valid after the text it was
/// lexed from (or an include file or a define's value) is gone. Two tokens are the same token
/// when all fields are equal.
struct Token {
  Kind kind = Kind::kWord;
  /// What it holds depends on the kind (see Kind).
  std::string text;
  /// Line of the token's first byte, from 1; a line ends at each line feed.
  int line = 0;
  /// Byte offset of the token's first byte from the start of its line, plus 1.
  int col = 0;
  /// White space, a line break or a comment stands right before the token; also true for the
  /// first token of a text.
  bool space = false;
  /// A brace construct that is not an include reference was left out right before the token
  /// (set only by Lex).
  bool dropped = false;
  /// The argument text of an include reference in preprocessor mode; empty otherwise.
  std::string args;
  /// Empty for tokens of the text itself; the include file's path (as the include resolver
  /// names it) for tokens that come from an include file.
  std::string file;

  bool operator==(const Token&) const = default;
};

/// The 37 lower-case words that name ABL built-in data types and parameter kinds; a word in it
/// never names a class. Look a word up after lower-casing it. Built once, immutable, safe to
/// share between threads.
const std::set<std::string, std::less<>>& BuiltinTypes();

}  // namespace vexo::abl
