// Documentation comments: the comments right before a declaration turned into a description, a
// text per parameter, the documented return value, the tag lines and a deprecation; the
// deprecation of an "@Deprecated" annotation; documentation lines joined into paragraphs.
// Text only; nothing here fails. Safe to call from any number of threads.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/abl/token.h"
#include "internal/classes/model.h"

namespace vexo::classes {

/// The documentation read from one group of comments.
struct DocInfo {
  std::string Text;     ///< the description, paragraphs joined by JoinParagraphs
  std::string Returns;  ///< the last "return" or "returns" tag
  std::map<std::string, std::string> Params;  ///< lower-case parameter name to its text
  std::vector<std::string> ParamOrder;        ///< the "param" tags' names in the order written
  std::vector<std::string> TagLines;          ///< every tag but "deprecated", as written
  std::optional<Deprecated> Deprecation;

  /// One description per parameter, in order: by name, else by the position of the tag.
  std::vector<std::string> ParamDocs(const std::vector<Parameter>& params) const;
};

/// The documentation of comment tokens (in source order): only the last group of adjacent
/// comments counts, and its layout comments and notices (copyright, licence) are skipped.
DocInfo ParseDoc(std::span<const abl::Token> comments);

/// The deprecation of an "@Deprecated" annotation among `annotations`, or none.
std::optional<Deprecated> AnnotationDeprecated(const std::vector<std::string>& annotations);

/// The lines joined with line feeds: empty lines at both ends dropped, runs of empty lines
/// between text lines made one.
std::string JoinParagraphs(const std::vector<std::string>& lines);

/// The cleaned lines of one comment's text.
std::vector<std::string> CommentLines(std::string_view comment);

/// The line without the runs of two or more dashes at its ends.
std::string TrimDashes(std::string_view line);

/// Whether a comment is a notice to skip: it speaks of copyright or a licence, and neither of a
/// purpose nor, in a Description field, of what the code does. (When it does, ParseDoc reads the
/// description without the paragraphs that hold the notice.)
bool IsNotice(std::string_view comment);

/// Whether a comment only marks the layout of the code and documents nothing: an AppBuilder
/// marker (/* _UIB-CODE-BLOCK-END */) or a one-line section banner, a few words that name a
/// section (Definitions, Main Block, Internal Procedures, ...) with a frame of three or more
/// "*", "-", "=" (and the like) on either side or both (/* ****  Main Block  **** */,
/// /* Parameters Definitions --- */). Any other framed line documents (/**** Returns the total
/// ****/).
bool IsLayoutComment(std::string_view comment);

/// The first group of adjacent comments of `comments` (in source order): from the first one,
/// each next that starts at most one line below the end of the one before.
std::vector<abl::Token> FirstGroup(std::span<const abl::Token> comments);

/// Whether the comments hold a header field with a value ("Purpose: ...", "Notes: ...").
bool HoldsHeaderField(std::span<const abl::Token> comments);

/// A group of comments without those after its last header field line ("Description:", with a
/// value or not): a header block ends there, and the comments under it in the group (AppBuilder's
/// "This .W file was created with ..." line, a comment of the code below) are not in it. A group
/// without a header field is returned whole.
std::span<const abl::Token> HeaderBlock(std::span<const abl::Token> group);

/// The header block (HeaderBlock) of the first group of `comments` that holds a header field with
/// a value; none when no group does.
std::span<const abl::Token> FirstHeaderBlock(std::span<const abl::Token> comments);

/// Whether the last group of `comments` can document what follows: one of its comments is no
/// layout comment and has text beside its frame.
bool Documents(std::span<const abl::Token> comments);

}  // namespace vexo::classes
