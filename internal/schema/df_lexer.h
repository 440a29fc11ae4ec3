// The lines and statements of .df text.
//
// Tokens are separated by blanks (space, tab, carriage return). A double quote opens a quoted
// token that runs to the next quote that is not doubled ("" stands for one quote); it may span
// lines, keeping its line feeds and dropping its carriage returns, and it ends at the end of the
// text when never closed. A quote right after unquoted characters ends that token and opens a new
// one; characters right after a closing quote start a new token.
//
// A line ends at a line feed outside quotes; a line without tokens is dropped. A statement is a
// header line (one that does not begin with a blank) and the lines after it that begin with a
// blank (its property lines).
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::schema {

/// One token. `text` views either the lexed text or storage of the DfLexer that made it.
struct DfToken {
  std::string_view Text;
  bool Quoted = false;
};

/// One kept line: its tokens, whether it begins with a blank, the number of its first physical
/// line (from 1), and its text: the source from its first character up to its line feed with
/// trailing spaces, tabs and carriage returns removed (a quoted token that spans lines brings its
/// lines in as they stand).
struct DfLine {
  std::vector<DfToken> Tokens;
  bool Indented = false;
  int Number = 0;
  std::string_view Text;

  /// The token at `i`, or an empty unquoted token when the line is shorter.
  DfToken At(size_t i) const { return i < Tokens.size() ? Tokens[i] : DfToken{}; }
};

/// A header line and its property lines. Lines are reused between statements (see DfLexer).
struct DfStatement {
  std::vector<DfLine> Lines;  // only the first `size` are this statement's
  size_t Size = 0;

  const DfLine& Header() const { return Lines[0]; }
  /// The header's text and each property line's text joined by line feeds.
  std::string Text() const;
};

/// Walks .df text once, statement by statement. The views it hands out live as long as the text
/// and the lexer. Not safe to share between threads.
class DfLexer {
 public:
  explicit DfLexer(std::string_view text) : text_(text) {}

  /// Fills `out` with the next statement; false at the end of the text.
  bool Next(DfStatement& out);

 private:
  // Reads the next line that holds a token into `line`; false at the end of the text.
  bool ReadLine(DfLine& line);

  std::string_view text_;
  size_t pos_ = 0;
  int line_number_ = 1;
  DfLine pending_;
  bool has_pending_ = false;
  std::deque<std::string> owned_;  // texts of tokens that differ from their source
};

}  // namespace vexo::schema
