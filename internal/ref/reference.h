// The ABL reference built from OpenEdge's help file: one entry per help page with its title,
// kind, name, qualifier, section, index keywords and Markdown text, and the table of ABL
// keywords; with the search, keyword check, look-up and paging that the tools and commands use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace vexo::ref {

/// The 15 entry kinds, in their fixed order: "statement", "function", "method", "attribute",
/// "property", "event", "class", "interface", "enumeration", "handle", "widget", "operator",
/// "phrase", "preprocessor", "other".
const std::vector<std::string>& Kinds();

/// A window of one entry's text. Offsets and lengths count bytes of the UTF-8 text.
struct Page {
  std::string ID;
  std::string Title;
  std::string Kind;
  std::string Qualifier;
  std::string Section;
  std::vector<std::string> Aliases;
  std::string Text;
  int64_t Offset = 0;      // the offset that was asked for
  int64_t TotalChars = 0;  // the length of the whole text
  int64_t NextOffset = 0;  // where the next window starts; 0 at the end

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("id", &Page::ID),
                      json::Field("title", &Page::Title),
                      json::Field("kind", &Page::Kind),
                      json::Field("qualifier", &Page::Qualifier).OmitEmpty(),
                      json::Field("section", &Page::Section).OmitEmpty(),
                      json::Field("aliases", &Page::Aliases).OmitEmpty(),
                      json::Field("text", &Page::Text),
                      json::Field("offset", &Page::Offset).OmitEmpty(),
                      json::Field("totalChars", &Page::TotalChars),
                      json::Field("nextOffset", &Page::NextOffset).OmitEmpty()};
  }
};

/// One entry of the reference: one help page.
struct Entry {
  std::string ID;                    // unique within the reference, lower case
  std::string Title;                 // the page's title
  std::string Kind;                  // one of Kinds()
  std::string Name;                  // the title's words without the kind word(s)
  std::string Qualifier;             // the text in the parentheses that end the title
  std::string Section;               // the place in the table of contents, names joined by " > "
  std::vector<std::string> Aliases;  // index keywords that lead here and differ from the title
  std::string Text;                  // the page's body as Markdown

  /// A window of the text: from `offset` (raised to 0, lowered to the text's length) at most
  /// `limit` bytes (at least 1), ending just after the last line end of the window when that
  /// lies in its second half, and always at the start of a character.
  Page Show(int64_t offset, int64_t limit) const;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("id", &Entry::ID),
                      json::Field("title", &Entry::Title),
                      json::Field("kind", &Entry::Kind),
                      json::Field("name", &Entry::Name).OmitEmpty(),
                      json::Field("qualifier", &Entry::Qualifier).OmitEmpty(),
                      json::Field("section", &Entry::Section).OmitEmpty(),
                      json::Field("aliases", &Entry::Aliases).OmitEmpty(),
                      json::Field("text", &Entry::Text)};
  }
};

/// One row of the ABL keyword table.
struct Keyword {
  std::string Keyword;
  bool Reserved = false;
  std::string Abbreviation;  // empty when the keyword cannot be abbreviated

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("keyword", &Keyword::Keyword),
                      json::Field("reserved", &Keyword::Reserved),
                      json::Field("abbreviation", &Keyword::Abbreviation).OmitEmpty()};
  }
};

/// A summary of a reference.
struct Info {
  std::string Source;
  std::string From;
  std::string Version;
  std::string Built;
  int64_t Entries = 0;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("source", &Info::Source), json::Field("from", &Info::From),
                      json::Field("version", &Info::Version).OmitEmpty(),
                      json::Field("built", &Info::Built), json::Field("entries", &Info::Entries)};
  }
};

/// One search result.
struct Hit {
  std::string ID;
  std::string Title;
  std::string Kind;
  std::string Section;
  std::string Match;    // "title", "name", "alias", "title-prefix", "title-words" or "text"
  std::string Snippet;  // text around a query word, for "text" and "alias" matches

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{
        json::Field("id", &Hit::ID),       json::Field("title", &Hit::Title),
        json::Field("kind", &Hit::Kind),   json::Field("section", &Hit::Section).OmitEmpty(),
        json::Field("match", &Hit::Match), json::Field("snippet", &Hit::Snippet).OmitEmpty()};
  }
};

/// The answer of a search: at most the limit of hits, best first, and how many entries matched.
struct SearchResult {
  std::vector<Hit> Hits;
  int64_t Total = 0;
};

/// A built reference. It is filled by a build or a load and then never changed, so once built
/// any number of threads may read and search it at once.
struct Reference {
  int64_t Format = 1;          // the cache format
  std::string Source = "chm";  // where the entries come from
  std::string From;            // the help file the build read
  std::string Digest;          // the SHA-256 of the bytes the build read, in hexadecimal
  std::string Version;         // the OpenEdge version given to the build
  std::string Built;           // when the build ran: RFC 3339, UTC
  std::vector<Entry> Entries;  // in page order
  std::vector<ref::Keyword> Keywords;

  /// Rebuilds the look-up tables that the cache file does not hold; called after every build
  /// and load.
  void Index();

  /// The summary of the reference.
  ref::Info Info() const;

  /// The entries in which every word of the query occurs (in the title, aliases or text, without
  /// regard to case), of the given kinds (all when empty), ranked by how they matched: at most
  /// `limit` hits (none below 1) and the total. A query without words finds nothing.
  SearchResult Search(std::string_view query, const std::vector<std::string>& kinds,
                      int64_t limit) const;

  /// The keyword-table row of a word or of an accepted abbreviation of it; none when the word is
  /// no keyword.
  std::optional<ref::Keyword> Keyword(std::string_view word) const;

  /// One entry by id, title, short title or name. Errors: "no reference entry %q" with
  /// "; did you mean: " and up to 10 suggestions when a search finds some; "%q names %d
  /// entries: %s" with up to 15 candidates.
  base::Result<const Entry*> Find(std::string_view query) const;

  /// The entry with this id; null when there is none.
  const Entry* ByID(std::string_view id) const;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("format", &Reference::Format),
                      json::Field("source", &Reference::Source),
                      json::Field("from", &Reference::From),
                      json::Field("digest", &Reference::Digest).OmitEmpty(),
                      json::Field("version", &Reference::Version).OmitEmpty(),
                      json::Field("built", &Reference::Built),
                      json::Field("entries", &Reference::Entries),
                      json::Field("keywords", &Reference::Keywords).OmitEmpty()};
  }

 private:
  // The normal forms of an entry's names, computed once so that a search or look-up compares
  // without re-normalising every title.
  struct Forms {
    std::string Title, ShortTitle, Name, ShortName;  // Normalize of each; names may be ""
    std::string LowerTitle;
    std::vector<std::string> Aliases;
  };
  bool SameTitle(size_t i, std::string_view normalized) const;
  bool SameName(size_t i, std::string_view normalized) const;

  std::unordered_map<std::string, size_t> by_id_;
  // Per entry: title, aliases and text, lower-cased and joined by line ends.
  std::vector<std::string> lowered_;
  std::vector<Forms> forms_;
};

/// The normal form of titles and queries: white space collapsed, lower case, "( )" written "()"
/// and " (" written "(".
std::string Normalize(std::string_view text);

/// A title without the package of its first word: "Progress.Lang.Object class" gives
/// "Object class"; other texts come back unchanged.
std::string ShortTitle(std::string_view text);

/// The time as RFC 3339 in UTC with as many fractional digits as needed (none for a whole
/// second).
std::string FormatBuilt(int64_t unix_nanos);

}  // namespace vexo::ref
