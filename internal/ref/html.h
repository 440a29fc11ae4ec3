// A forgiving reader of the help pages' HTML into a simple tree, and small text operations on it.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vexo::ref {

/// An attribute of an element: its lower-case name and its decoded value.
struct Attribute {
  std::string_view Name;
  std::string_view Value;
};

/// One node of a page tree: a view into the Document that holds the tree, valid while it lives;
/// a node has one parent.
struct Node {
  std::string_view Tag;  // lower-case element name; "" for a text node; "#root" for the root
  std::span<const Attribute> Attrs;  // in name order, each name once (the last one given)
  std::string_view Text;             // a text node's text, character references decoded
  std::span<const Node> Children;

  /// The attribute's value; "" when the node has no such attribute.
  std::string_view Attr(std::string_view name) const;
  /// Whether the class attribute, split at white space, holds `name` (case matters).
  bool Class(std::string_view name) const;
};

/// A page's tree with the texts, attributes and child lists its nodes point to.
/// Movable: the nodes stay where they are, so pointers into the tree survive a move; a
/// moved-from or default Document holds an empty root. Safe to read from many threads at once.
class Document {
 public:
  Document();
  Document(Document&& other) noexcept;
  Document& operator=(Document&& other) noexcept;
  ~Document();

  /// The root, tagged "#root".
  const Node& Root() const { return *root_; }

  /// What the nodes point to, filled by the reader.
  struct Storage;

 private:
  friend Document ParseHTML(std::string_view page);

  std::unique_ptr<Storage> storage_;
  const Node* root_;
};

/// How deep elements may nest. An element that would open deeper takes the place of the
/// deepest open element instead (which is closed first), so a page that never closes its tags
/// keeps all its elements and text while rendering and walking its tree recurse only so far.
/// Unclosed paragraphs past this depth thus still render as paragraphs of their own.
inline constexpr int kMaxHTMLDepth = 256;

/// Reads a page into a tree whose root has the tag "#root"; the tree needs nothing of `page`
/// once read. Never fails: end tags that match no open element are ignored, nothing closes an
/// element implicitly, an unterminated comment or declaration ends the page, a "<" without a
/// later ">" is text, and "script" and "style" elements are left out with their content.
Document ParseHTML(std::string_view page);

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
