// The ABL preprocessor: source text to the token list the compiler would see after its own
// preprocessing, as far as that can be decided without OpenEdge.
//
// It applies "&IF", "&ELSEIF", "&ELSE" and "&ENDIF", records "&GLOBAL-DEFINE", "&SCOPED-DEFINE"
// and "&UNDEFINE", replaces references ({&name}, {1}, {*}) by the tokens of their values and
// include references by the preprocessed tokens of the include files, which it gets from a
// resolver. It never fails and never reads files: a condition it cannot evaluate keeps every
// branch, an include it cannot resolve stays as a kInclude token, an undefined reference expands
// to nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/abl/token.h"

namespace vexo::abl {

/// An include file's text lexed in preprocessor mode (after a byte-order mark), as the
/// preprocessor lexes it, so that it can be expanded again and again without being lexed again:
/// a text's tokens do not depend on where it is included (arguments are applied after).
struct LexedInclude {
  TokenList tokens;
  size_t bytes = 0;       // the text's size
  bool comments = false;  // lexed with comment tokens
};

/// Lexes an include file's text for the preprocessor.
std::shared_ptr<const LexedInclude> LexInclude(std::string text, bool comments);

/// What an include resolver answers for one include file name.
struct ResolvedInclude {
  /// The file's text (a leading byte-order mark is skipped by the preprocessor).
  std::string text;
  /// The path recorded in the `file` of the file's tokens; within one Preprocess call a path
  /// names one text, whose tokens are lexed once and reused at every inclusion.
  std::string path;
  /// Whether the file was found; when false, text and path are ignored.
  bool found = false;
  /// The file already lexed (from an IncludeCache), in place of `text`; used only when it was
  /// lexed with comments as the call asks.
  std::shared_ptr<const LexedInclude> lexed = nullptr;
};

/// Include files lexed once and shared by the Preprocess calls of a longer piece of work (a
/// class catalog's parses): each file is read and lexed again only when its modification time
/// or size changed. Safe to use from several threads.
class IncludeCache {
 public:
  IncludeCache();
  ~IncludeCache();
  IncludeCache(const IncludeCache&) = delete;
  IncludeCache& operator=(const IncludeCache&) = delete;

  /// The lexed text of the file at `path`; nullptr when it cannot be read.
  std::shared_ptr<const LexedInclude> Get(const std::string& path, bool comments);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Gives the text of an include file from its name (after the name's references were expanded).
/// May be empty (no include file is resolved).
using IncludeResolver = std::function<ResolvedInclude(const std::string& name)>;

/// Nesting bounds: file scopes open at once (the main text and 16 include files), and reference
/// expansions in progress at once. Past either, an include stays as its kInclude token and a
/// reference expands to nothing.
inline constexpr size_t kMaxFileScopes = 17;
inline constexpr int kMaxReferenceDepth = 17;

/// The total budget of one Preprocess call, so that a file that includes itself several times
/// or a define built of defines cannot grow without end: include files expanded, tokens lexed
/// from include files and reference values, and bytes of include files, reference values and
/// expanded texts. Once spent, includes and references behave as when nested too deeply. The
/// defaults hold several times the largest real compile units.
struct Budget {
  size_t includes = 10'000;
  size_t tokens = 1 << 20;
  size_t bytes = 16 << 20;
};

/// The preprocessed tokens of `text`. Tokens of the main text have an empty `file`; tokens of an
/// include file carry the path the resolver gave for it; tokens that replace a reference carry
/// the line, column and file of the reference. Comment tokens are kept when `comments` is set.
/// A byte-order mark at the start of the text or of an include file counts as white space
/// (columns of the first line still count its bytes). Never fails; the result keeps its texts.
/// Calls `resolver` on the calling thread only; safe to run concurrently with other calls.
TokenList Preprocess(std::string_view text, const IncludeResolver& resolver, bool comments);

/// Preprocess with another budget than the default one (tests use small ones).
TokenList Preprocess(std::string_view text, const IncludeResolver& resolver, bool comments,
                     const Budget& budget);

}  // namespace vexo::abl
