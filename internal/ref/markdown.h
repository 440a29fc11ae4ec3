// Rendering help pages as Markdown: paragraphs on one line each, headings, fenced code, lists,
// definition lists, pipe tables, notes as quotations, and links to other reference entries.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ref/html.h"

namespace vexo::ref {

/// The reference entry a link leads to.
struct LinkTarget {
  std::string ID;
  std::string Title;
};

/// Answers, for a link target (an href without its fragment), the entry of the page it names,
/// or nothing when it names no known page.
using LinkResolver = std::function<std::optional<LinkTarget>(std::string_view target)>;

/// Renders page trees as Markdown. One converter serves many pages, one after the other; it is
/// not safe to share between tasks, as it keeps the state of the rendering in progress.
class Converter {
 public:
  /// `resolve` may be empty: links to other pages then stay plain text.
  explicit Converter(LinkResolver resolve = nullptr);

  /// The node's blocks joined by blank lines, followed by one line end.
  std::string Render(const Node& node);

 private:
  std::vector<std::string> Blocks(const Node& node);
  void AppendBlocks(const Node& node, std::vector<std::string>& out);
  void AppendBlock(const Node& node, std::vector<std::string>& out);
  void AppendTable(const Node& node, std::vector<std::string>& out);
  std::string List(const Node& node);
  std::string Definitions(const Node& node);
  std::string InlineChildren(const Node& node);
  std::string Inline(const Node& node);

  LinkResolver resolve_;
  int table_depth_ = 0;  // pipe tables being rendered around the current node
};

}  // namespace vexo::ref
