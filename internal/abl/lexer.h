// The ABL lexer: source text to a flat token list, with no knowledge of ABL statements.
//
// One forward pass over the bytes; every rule (token boundaries, Line, Col, Space, Dropped) is a
// contract that the statement splitter, the parsers, the dependency scan and lint rely on.
// Nothing here fails: any text, however malformed, gives a token list, and an unterminated
// comment, string or brace construct runs to the end of the text.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/abl/token.h"

namespace vexo::abl {

/// The tokens of `text` in ordinary mode. Comments become kComment tokens only when `comments`
/// is set; include references give kInclude tokens with empty args; every other brace construct
/// is left out, and one that is not blank marks the next token `dropped`; "&" words are plain
/// words. A byte-order mark is an ordinary word character here: callers that lex a file's text
/// strip it first (base::StripBOM). The list keeps a copy of the text.
TokenList Lex(std::string_view text, bool comments);

/// Lex on a text the caller hands over: the list shares it instead of copying it.
TokenList Lex(std::shared_ptr<const std::string> text, bool comments);

/// The tokens of `text` in preprocessor mode: include references carry their args, other
/// non-blank brace constructs become kReference tokens, and directive lines ("&GLOBAL-DEFINE"
/// and the like) become kDirective tokens; an include reference's argument text is read with
/// TokenList::Args. Used by the preprocessor.
TokenList LexRaw(std::string_view text, bool comments);
TokenList LexRaw(std::shared_ptr<const std::string> text, bool comments);

/// The text with every comment blanked as the lexer reads it in preprocessor mode: block
/// comments nested, "//" comments where ABL has them, nothing inside a string (either quote, "~"
/// escapes) or a brace construct, a directive line's comment included. Line breaks stay, so the
/// result has the text's length and lines, and a pattern's match is where it is in the text.
std::string BlankComments(std::string_view text);

/// Whether a character can be part of an ABL word: A-Z, a-z, 0-9, "_", "-", "/", "\", ".",
/// "#", "$", "%", "&" and every character from U+0080 up. On bytes, every byte from 0x80 up
/// counts (a byte that starts or continues a UTF-8 sequence, or one that is not UTF-8).
bool IsWord(char32_t c);
bool IsWord(char byte);
bool IsWord(unsigned char byte);

/// Whether byte `at` of `text` carries on a word that runs up to it: a word character (IsWord)
/// that opens no comment, since "/*" opens one wherever it stands outside a string. False at or
/// past the end of the text. The dot counts: the caller gives back a word's trailing dots.
bool ContinuesWord(std::string_view text, size_t at);

/// Whether `bytes` are source text rather than an encrypted or binary file: no NUL byte, and no
/// more than one byte in 16 a control character other than the white space ones (tab, line feed,
/// vertical tab, form feed, carriage return), the DOS end-of-file mark and the escape that
/// printer and terminal codes begin with. Bytes from 0x80 up are text in any code page (UTF-8,
/// 1252 and the like).
bool IsSourceText(std::string_view bytes);

/// The include file name that the content of a brace construct (the text between "{" and "}")
/// names, or "" when the content is blank or a preprocessor reference ("&name", "*", a digit).
/// A quoted name runs to the next quote of the same kind ("" when there is none); otherwise the
/// name ends at the first blank, tab, carriage return or line feed.
std::string_view IncludeName(std::string_view content);

namespace detail {

/// The argument text of an include reference's brace content: what follows the name, trimmed.
std::string_view IncludeArgs(std::string_view content);

/// The one lexer routine behind Lex and LexRaw: appends the tokens of `text` to `out`, starting
/// at byte `start` (bytes before it count as white space on the first line, so columns stay
/// byte offsets in `text`). The tokens point into `text`: the caller makes `out` keep it.
void LexInto(std::string_view text, bool comments, bool preprocessor, size_t start, TokenList& out);

}  // namespace detail
}  // namespace vexo::abl
