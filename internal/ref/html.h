// A forgiving reader of the help pages' HTML into a simple tree, and small text operations on it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::ref {

/// One node of a page tree. The tree belongs to the caller of ParseHTML; a node has one parent.
struct Node {
  std::string Tag;  // lower-case element name; "" for a text node; "#root" for the root
  std::map<std::string, std::string, std::less<>> Attrs;  // lower-case names, decoded values
  std::string Text;  // a text node's text, character references decoded
  std::vector<Node> Children;

  /// The attribute's value; "" when the node has no such attribute.
  const std::string& Attr(std::string_view name) const;
  /// Whether the class attribute, split at white space, holds `name` (case matters).
  bool Class(std::string_view name) const;
};

/// How deep elements may nest. An element that would open deeper takes the place of the
/// deepest open element instead (which is closed first), so a page that never closes its tags
/// keeps all its elements and text while rendering, copying and freeing its tree recurse only
/// so far. Unclosed paragraphs past this depth thus still render as paragraphs of their own.
inline constexpr int kMaxHTMLDepth = 256;

/// Reads a page into a tree whose root has the tag "#root". Never fails: end tags that match no
/// open element are ignored, nothing closes an element implicitly, an unterminated comment or
/// declaration ends the page, a "<" without a later ">" is text, and "script" and "style"
/// elements are left out with their content.
Node ParseHTML(std::string_view page);

/// The first node in document order, starting with `node` itself, whose tag equals `tag`
/// exactly; null when there is none. The result points into `node`'s tree.
const Node* Find(const Node& node, std::string_view tag);

/// The concatenated text of a subtree, with no separator added.
std::string TextOf(const Node& node);

/// The text with every run of tabs, line feeds, form feeds, carriage returns and blanks written
/// as one blank, trimmed of white space (Unicode sense) at both ends.
std::string Collapse(std::string_view text);

/// The raw text of a "pre" element: its children's texts as they stand, with one blank between
/// two neighbouring children that both have class "varname".
std::string PreText(const Node& node);

}  // namespace vexo::ref
