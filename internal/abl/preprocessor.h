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
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/abl/token.h"

namespace vexo::abl {

namespace detail {
/// A directive line read once: what it does to the defines, with the name (lower case) and the
/// cleaned value it gives.
struct DefineLine {
  enum class Op : uint8_t { kNone, kGlobal, kScoped, kUndefine };
  uint32_t Token = 0;  // the directive token's index in its list
  DefineLine::Op Op = Op::kNone;
  std::string Name;
  std::string Value;
};
/// What the directive line `text` (a kDirective token's text) does.
DefineLine ReadDirective(std::string_view text);
}  // namespace detail

/// An include file's text lexed in preprocessor mode (after a byte-order mark), as the
/// preprocessor lexes it, so that it can be expanded again and again without being lexed again:
/// a text's tokens do not depend on where it is included (arguments are applied after).
struct LexedInclude {
  TokenList Tokens;
  size_t Bytes = 0;       // the text's size
  bool Comments = false;  // lexed with comment tokens
  /// Its directive lines, read once (a define's value does not depend on where the file is
  /// included either); by token index, ascending.
  std::vector<detail::DefineLine> Defines;
};

/// Lexes an include file's text for the preprocessor; nullptr when the bytes are no source text
/// (IsSourceText: an encrypted or binary include file), which the preprocessor then leaves
/// unresolved rather than read as tokens.
std::shared_ptr<const LexedInclude> LexInclude(std::string text, bool comments);

/// Gives an include file's tokens when the preprocessor needs them: the file lexed as asked
/// (with comment tokens when `comments` is set), or nullptr when it cannot be read or is no
/// source text.
using IncludeLoader = std::function<std::shared_ptr<const LexedInclude>(bool comments)>;

/// What an include resolver answers for one include file name: where the file is, and how to
/// get its tokens. Resolving is cheap and happens at every inclusion; loading (reading and
/// lexing) happens once per path in a Preprocess call, so an include file seen again costs no
/// read.
struct ResolvedInclude {
  /// The path recorded in the `file` of the file's tokens. Within one Preprocess call a path
  /// names one text: it is loaded at its first inclusion and its tokens reused at the others.
  std::string Path;
  /// Whether the file was found; when false, path and load are ignored.
  bool Found = false;
  /// Loads the file; called only for a path the call has not loaded yet. A file that cannot
  /// be loaded (nullptr, or no loader) is left unresolved, as when not found.
  IncludeLoader Load;

  /// A file whose text is at hand (lexed when first included).
  static ResolvedInclude Text(std::string path, std::string text);
};

/// Include files lexed once and shared by the Preprocess calls of a longer piece of work (a
/// class catalog's parses): each file is read and lexed again only when its modification time
/// or size changed. A file is read only when it is a regular file in one of the cache's roots
/// (platform::ReadInside). Safe to use from several threads.
class IncludeCache {
 public:
  /// A cache that reads files only from `roots` (folders or files, absolute).
  explicit IncludeCache(std::vector<std::string> roots);
  ~IncludeCache();
  IncludeCache(const IncludeCache&) = delete;
  IncludeCache& operator=(const IncludeCache&) = delete;

  /// The lexed text of the file at `path`; nullptr when it cannot be read or lies outside the
  /// cache's roots.
  std::shared_ptr<const LexedInclude> Get(const std::string& path, bool comments);

  /// A resolver's answer for the file at `file` (a file system path) recorded under `path`:
  /// loaded through `cache`, which checks the file's time and size only when a Preprocess call
  /// first includes it.
  static ResolvedInclude Resolved(std::shared_ptr<IncludeCache> cache, std::string path,
                                  std::string file);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Resolves an include file name (after the name's references were expanded); called at every
/// inclusion that is not left out by a conditional. May be empty (no include file is resolved).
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
  size_t Includes = 10'000;
  size_t Tokens = 1 << 20;
  size_t Bytes = 16 << 20;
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
