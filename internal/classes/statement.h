// The statement splitter and the declaration syntax the class and procedure parsers read with:
// preprocessed tokens cut into statements (with the comments before, inside and after each), and
// a cursor over a statement's tokens with recognisers for type names, extents, access and
// modifier words and parameter lists. Internal to the package; nothing here fails.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/abl/token.h"
#include "internal/classes/model.h"

namespace vexo::classes {

/// One statement as the declaration readers see it.
struct Statement {
  /// The tokens without comments and without the terminator.
  std::vector<abl::Token> Toks;
  /// The same tokens with the comments inside the statement, in source order.
  std::vector<abl::Token> All;
  /// The statement opens a block (its body follows up to a matching END).
  bool Block = false;
  /// The comments that stood before the statement.
  std::vector<abl::Token> Doc;
  /// Comments after the statement's end on the same line.
  std::vector<abl::Token> Trailing;
  /// The comments of the statement's file that follow it (on later lines) up to the next
  /// statement of that file; include references, directive lines and the statements of other
  /// files between are passed over, a branch the preprocessor left out ends them. The comments
  /// under a routine's header line.
  std::vector<abl::Token> Under;
  /// The file of the first token: empty for the main text.
  std::string File;
  /// For an unresolved include reference standing as a statement: its name; else empty.
  std::string Include;
};

/// Cuts a preprocessed token list (comments kept) into statements.
std::vector<Statement> Split(const abl::TokenList& tokens);

/// Whether a statement that ends with "." opens a block (DO, FOR, CASE, CATCH, REPEAT, FINALLY,
/// or a statement ending with the word DO).
bool OpensBlock(const std::vector<abl::Token>& toks);

/// The first token's text upper-cased; empty for a statement without tokens.
std::string First(const Statement& s);

/// Whether the word is DEFINE or an abbreviation of it of at least 3 letters.
bool IsDefine(std::string_view word);

/// The canonical upper-case name of a built-in type word ("int" gives "INTEGER"); any other
/// word unchanged.
std::string NormalizeType(std::string_view word);

/// Whether the text is a non-empty run of the digits 0 to 9.
bool IsNumber(std::string_view text);

/// Whether the token is the punctuation character `c`.
bool IsPunctToken(const abl::Token& t, char c);

/// The line of the token's last byte: its first line plus the line feeds in its text.
int LastLine(const abl::Token& t);

/// The tokens from index `n` on; none when there are `n` or fewer.
std::span<const abl::Token> TokensAfter(const std::vector<abl::Token>& toks, size_t n);

/// The access words, in their fixed order.
extern const std::initializer_list<std::string_view> kAccessWords;
/// The modifier words, in their fixed order.
extern const std::initializer_list<std::string_view> kModifierWords;

/// A position over a list of tokens. A view: the tokens must outlive it. Used by one thread;
/// cursors over the same tokens may run on several.
class Cursor {
 public:
  explicit Cursor(std::span<const abl::Token> toks) : toks_(toks) {}

  bool Done() const { return pos_ >= toks_.size(); }
  /// The token at the position, or an empty token at the end.
  const abl::Token& Peek() const;
  /// The token at the position; advances.
  const abl::Token& Next();
  /// The word at the position (advancing), or "" without advancing.
  std::string Name();
  /// Whether the token at the position is a word equal to one of `words` without regard to case.
  bool Is(std::initializer_list<std::string_view> words) const;
  /// When Is holds: advances and returns the word upper-cased; otherwise "".
  std::string Accept(std::initializer_list<std::string_view> words);
  bool IsPunct(char c) const;
  bool AcceptPunct(char c);
  /// A type name: built-in types canonical, class types as written with generic arguments.
  std::string TypeName();
  /// An optional "EXTENT [n]": "" without one, the digits, or "indeterminate".
  std::string Extent();
  /// Access and modifier words in any order: the last access word and the modifiers in order.
  std::pair<std::string, std::vector<std::string>> Modifiers();
  /// A parenthesised parameter list; none when the position is not at "(".
  std::vector<Parameter> Params();

  size_t pos() const { return pos_; }
  void set_pos(size_t p) { pos_ = p; }
  std::span<const abl::Token> rest() const { return toks_.subspan(std::min(pos_, toks_.size())); }

 private:
  std::span<const abl::Token> toks_;
  size_t pos_ = 0;
};

/// One parameter from its tokens: mode, name, type or LIKE, extent; the TABLE, DATASET and
/// BUFFER forms.
Parameter ParseParam(std::span<const abl::Token> toks);

}  // namespace vexo::classes
