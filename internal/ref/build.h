// Building a Reference from OpenEdge's ABL reference help file (a CHM container): the pages at
// the container's root become entries, ordered by the table of contents (".hhc"), with aliases
// from the index (".hhk"), Markdown text, and the keyword table found on one of the pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/ref/html.h"
#include "internal/ref/reference.h"

namespace vexo::ref {

/// Reads the help file at `path` and builds a new, indexed Reference; `version` is only
/// recorded, with the path and the digest of the bytes read. Errors: those of opening and reading
/// the container (a member that cannot be read or decompressed fails the whole build), or "%s: no
/// pages: not an ABL reference CHM".
base::Result<Reference> BuildFromCHM(const std::string& path, const std::string& version);

/// What a title says of its entry.
struct Classified {
  std::string Kind;       // one of Kinds()
  std::string Name;       // the title's words without the kind word(s); "" for "other"
  std::string Qualifier;  // the text in the parentheses that end the title, as written
};

/// The kind, name and qualifier of a page title: "DEFINE BUFFER statement" gives "statement"
/// and "DEFINE BUFFER"; "SESSION system handle" gives "handle" and "SESSION".
Classified Classify(std::string_view title);

/// The id stem of a title: its letters and digits lower-cased, words joined by "-", leading
/// punctuation written as words ("+ operator" gives "plus-operator"); "entry" when nothing is
/// left.
std::string Slug(std::string_view title);

/// One item of a sitemap (".hhc" or ".hhk") file.
struct TocNode {
  std::string Name;
  std::vector<std::string> Locals;  // the pages it points to, as page keys
  std::vector<std::string> Path;    // the names of the items it is nested under, outermost first
};

/// The items of a sitemap text, in order; items without a name are left out.
std::vector<TocNode> ParseSitemap(std::string_view text);

/// The rows of every keyword table ("Keyword", "Rsrv", abbreviation) in a page body, in
/// document order.
std::vector<Keyword> KeywordTable(const Node& body);

/// The page key of a container name or link: cut at its first "#", every "\" written "/", one
/// leading "/" removed, lower-cased.
std::string PageKey(std::string_view name);

}  // namespace vexo::ref
