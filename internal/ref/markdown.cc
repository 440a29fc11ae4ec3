/*
 * Converts a parsed HTML node tree into Markdown text. Render asks Blocks for the node's block
 * strings and joins them with blank lines. AppendBlocks walks the children, gathering runs of
 * inline children into one paragraph and passing every other child to AppendBlock, which picks a
 * form by tag and class and recurses through the same path. Inline renders running text, turning
 * links into Markdown links through the optional resolver and turning emphasis and code into
 * markers. The one mutable state these calls share is table_depth_: it is raised only while a
 * table of two or more columns renders its cells, and headings, preformatted text and images
 * change form inside it.
 */
#include "internal/ref/markdown.h"

#include <algorithm>
#include <array>
#include <utility>

#include "internal/base/strings.h"
#include "internal/ref/text.h"

namespace vexo::ref {
namespace {

// The empty tag counts as inline, so text nodes (whose Text Inline returns when Tag is empty) join
// the current paragraph.
constexpr std::array<std::string_view, 22> kInlineElements = {
    "",    "a",    "span", "b",   "strong", "i", "em",   "code", "tt", "samp", "kbd",
    "var", "cite", "dfn",  "sub", "sup",    "u", "font", "abbr", "q",  "img",  "br"};

bool IsInline(std::string_view tag) {
  return std::find(kInlineElements.begin(), kInlineElements.end(), tag) != kInlineElements.end();
}

// before + text + after, built by appending (GCC 12 misreads the operator+ form at -O3).
std::string Surround(std::string_view before, std::string_view text, std::string_view after) {
  std::string out;
  out.reserve(before.size() + text.size() + after.size());
  out += before;
  out += text;
  out += after;
  return out;
}

// Every non-empty line of the text with the prefix in front.
std::string Indent(std::string_view text, std::string_view prefix) {
  std::string out;
  out.reserve(text.size() + prefix.size());
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? end : end - start);
    // Blank lines get no prefix, so "a\n\nb" with "  " becomes "  a\n\n  b".
    if (!line.empty()) out += prefix;
    out += line;
    if (end == std::string_view::npos) return out;
    out += '\n';
    start = end + 1;
  }
}

// The marker before and after the text, its surrounding white space left outside.
std::string Wrap(std::string_view text, std::string_view marker) {
  const std::string_view core = TrimSpace(text);
  // Text that is empty or all white space is returned unchanged, so no bare marker pair is
  // written.
  if (core.empty()) return std::string(text);
  // lead is core's offset inside text; " x " wrapped in "**" gives " **x** ".
  const size_t lead = static_cast<size_t>(core.data() - text.data());
  std::string out(text.substr(0, lead));
  out += marker;
  out += core;
  out += marker;
  out += text.substr(lead + core.size());
  return out;
}

// Blocks as one quotation: "> " before the first line and after every line end.
std::string Quote(const std::vector<std::string>& blocks) {
  // Every line end gets the marker, blank lines between blocks included: blocks "a" and "b" give
  // "> a\n> \n> b".
  return "> " + base::ReplaceAll(base::Join(blocks, "\n\n"), "\n", "\n> ");
}

std::string_view TrimRight(std::string_view s, std::string_view chars) {
  const size_t end = s.find_last_not_of(chars);
  // A string made only of chars trims to empty.
  return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

std::string CodeBlock(const Node& node, bool in_table) {
  std::string text = base::ReplaceAll(PreText(node), "\u00a0", " ");
  text = base::ReplaceAll(base::Trim(text, "\r\n"), "\r\n", "\n");
  // A one-line text inside a table becomes inline code, since a fenced block cannot sit in a table
  // row; longer text is fenced even there.
  if (in_table && text.find('\n') == std::string::npos) return "`" + text + "`";
  return "```\n" + std::string(TrimRight(text, " \r\n")) + "\n```";
}

// Rows of a table: its "tr" children and those of its row groups, each a list of "td" and "th".
void CollectRows(const Node& node, std::vector<std::vector<const Node*>>& rows) {
  for (const Node& child : node.Children) {
    if (child.Tag == "tr") {
      std::vector<const Node*>& row = rows.emplace_back();
      for (const Node& cell : child.Children) {
        // Other children of a row are skipped, so a row may hold no cells and add no column.
        if (cell.Tag == "td" || cell.Tag == "th") row.push_back(&cell);
      }
    } else if (base::OneOf(child.Tag, {"tbody", "thead", "tfoot"})) {
      // Only these row groups are searched; any other child, a nested table included, adds no rows
      // here.
      CollectRows(child, rows);
    }
  }
}

}  // namespace

Converter::Converter(LinkResolver resolve) : resolve_(std::move(resolve)) {}

std::string Converter::Render(const Node& node) { return base::Join(Blocks(node), "\n\n") + "\n"; }

std::vector<std::string> Converter::Blocks(const Node& node) {
  std::vector<std::string> out;
  AppendBlocks(node, out);
  return out;
}

// Blocks are appended to one list all the way down, so a chain of unclosed elements costs
// nothing per level.
void Converter::AppendBlocks(const Node& node, std::vector<std::string>& out) {
  std::string paragraph;
  auto end_paragraph = [&] {
    std::string text = Collapse(paragraph);
    // An empty collapsed paragraph adds no block.
    if (!text.empty()) out.push_back(std::move(text));
    paragraph.clear();
  };
  for (const Node& child : node.Children) {
    if (IsInline(child.Tag)) {
      paragraph += Inline(child);
      continue;
    }
    // A block child ends the paragraph first, so the text before it, the block and the text after
    // it stay in order as separate blocks.
    end_paragraph();
    AppendBlock(child, out);
  }
  end_paragraph();
}

void Converter::AppendBlock(const Node& node, std::vector<std::string>& out) {
  const std::string_view tag = node.Tag;
  // A note or caution box becomes a quotation of its own blocks whatever its tag; an empty one is
  // dropped.
  if (node.Class("note") || node.Class("caution")) {
    std::vector<std::string> blocks = Blocks(node);
    if (!blocks.empty()) out.push_back(Quote(blocks));
    return;
  }
  if (tag == "ul" || tag == "ol") {
    out.push_back(List(node));
  } else if (tag == "dl") {
    out.push_back(Definitions(node));
  } else if (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6') {
    std::string text = Collapse(InlineChildren(node));
    if (text.empty()) return;
    // Inside a table cell a heading turns bold, since a "#" line would break the row.
    if (table_depth_ > 0) {
      out.push_back(Surround("**", text, "**"));
    } else {
      // The heading level is the tag's digit: "h3" gives "### ".
      out.push_back(std::string(static_cast<size_t>(tag[1] - '0'), '#') + " " + text);
    }
  } else if (tag == "hr" || base::OneOf(tag, {"head", "style", "script"})) {
    // nothing
  } else if (tag == "div") {
    // These divs, and any div whose style mentions font-size, are dropped with all their content.
    if (node.Class("familylinks") || node.Class("related-links") ||
        node.Attr("style").find("font-size") != std::string_view::npos) {
      return;
    }
    AppendBlocks(node, out);
  } else if (tag == "pre") {
    out.push_back(CodeBlock(node, table_depth_ > 0));
  } else if (tag == "table") {
    AppendTable(node, out);
  } else {
    // Any other tag is a transparent container.
    AppendBlocks(node, out);
  }
}

std::string Converter::List(const Node& node) {
  const bool ordered = node.Tag == "ol";
  std::vector<std::string> items;
  for (const Node& child : node.Children) {
    if (child.Tag != "li") continue;
    // Numbers count only "li" children, so other children leave no gaps; the marker's width sets
    // the continuation indent.
    const std::string marker = ordered ? std::to_string(items.size() + 1) + ". " : "- ";
    const std::string pad(marker.size(), ' ');
    std::string item = Indent(base::Join(Blocks(child), "\n\n"), pad);
    // Every line is indented by the marker's width, then the first line's pad is removed so the
    // marker takes its place: "1. " with blocks "a" and "b" gives "1. a\n\n   b".
    if (item.starts_with(pad)) item.erase(0, pad.size());
    items.push_back(marker + item);
  }
  // Items are joined by single line breaks, giving a tight list.
  return base::Join(items, "\n");
}

std::string Converter::Definitions(const Node& node) {
  std::vector<std::string> items;
  for (const Node& child : node.Children) {
    if (child.Tag == "dt") {
      // Bold markers already in the term are removed so they do not nest inside the added ones.
      items.push_back("- **" + Collapse(base::ReplaceAll(InlineChildren(child), "**", "")) + "**");
    } else if (child.Tag == "dd") {
      std::string text = Indent(base::Join(Blocks(child), "\n\n"), "  ");
      // A "dd" before any "dt" becomes its own item; later ones join the last term after a blank
      // line.
      if (items.empty()) {
        items.push_back(std::move(text));
      } else {
        items.back() += "\n\n" + text;
      }
    }
  }
  return base::Join(items, "\n\n");
}

void Converter::AppendTable(const Node& node, std::vector<std::string>& out) {
  std::vector<std::vector<const Node*>> rows;
  CollectRows(node, rows);
  size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());

  if (const Node* caption = Find(node, "caption")) {
    out.push_back(Surround("*", Collapse(TextOf(*caption)), "*"));
  }

  // With at most one column, including no rows at all, no table is drawn: each cell's content goes
  // out as ordinary blocks and table_depth_ is not raised.
  if (columns <= 1) {
    for (const auto& row : rows) {
      for (const Node* cell : row) AppendBlocks(*cell, out);
    }
    return;
  }

  // The guard raises table_depth_ for the cell renderings below and lowers it on every way out of
  // this method.
  struct DepthGuard {
    int& Depth;
    explicit DepthGuard(int& d) : Depth(d) { ++Depth; }
    ~DepthGuard() { --Depth; }
  } guard(table_depth_);
  std::string lines;
  for (size_t r = 0; r < rows.size(); ++r) {
    std::vector<std::string> cells;
    for (const Node* cell : rows[r]) {
      // A cell's blocks are joined by spaces onto one line, and "|" is escaped so it cannot split
      // the cell.
      cells.push_back(base::ReplaceAll(Collapse(base::Join(Blocks(*cell), " ")), "|", "\\|"));
    }
    // Short rows are padded with empty cells up to the widest row.
    cells.resize(columns);
    if (r > 0) lines += '\n';
    lines += "| " + base::Join(cells, " | ") + " |";
    // The first row serves as header and is followed by a separator with one " --- |" per column:
    // two columns give "| --- | --- |".
    if (r == 0) {
      lines += "\n|";
      for (size_t c = 0; c < columns; ++c) lines += " --- |";
    }
  }
  out.push_back(std::move(lines));
}

std::string Converter::InlineChildren(const Node& node) {
  std::string out;
  for (const Node& child : node.Children) out += Inline(child);
  return out;
}

std::string Converter::Inline(const Node& node) {
  const std::string_view tag = node.Tag;
  if (tag.empty()) return std::string(node.Text);
  // A line break becomes a space so the words on either side stay apart.
  if (tag == "br") return " ";
  if (tag == "img") {
    const std::string_view alt = node.Attr("alt");
    if (alt == "check mark") return "\u2713";
    // Images other than the check mark give their alt text only inside a table, and nothing
    // elsewhere.
    return table_depth_ > 0 ? std::string(alt) : "";
  }
  if (!IsInline(tag)) {
    // A block inside running text.
    return Surround(" ", base::Join(Blocks(node), " "), " ");
  }
  std::string content = InlineChildren(node);
  if (tag == "a") {
    const std::string_view href = node.Attr("href");
    std::string text = Collapse(content);
    if (href.starts_with("http://") || href.starts_with("https://")) {
      // An external link with no visible text yields its raw content rather than an empty link.
      if (text.empty()) return content;
      return Surround("[" + text + "](", href, ")");
    }
    // The fragment is cut before lookup, so "page.htm#sec" resolves as "page.htm"; a bare
    // fragment, a missing resolver or empty text leaves the content plain.
    const std::string_view target = href.substr(0, href.find('#'));
    if (!target.empty() && resolve_ && !text.empty()) {
      if (std::optional<LinkTarget> entry = resolve_(target)) {
        // A link whose text equals the target's title, ignoring case, stays plain text; otherwise
        // the resolved ID becomes the address.
        if (!base::EqualFold(text, entry->Title)) return "[" + text + "](" + entry->ID + ")";
      }
    }
    return content;
  }
  // Class "b" bolds any element except one also of class "synmeta".
  if (tag == "b" || tag == "strong" || (node.Class("b") && !node.Class("synmeta"))) {
    return Wrap(content, "**");
  }
  if (base::OneOf(tag, {"i", "em", "var", "cite"}) || node.Class("varname") || node.Class("i")) {
    return Wrap(content, "*");
  }
  if (base::OneOf(tag, {"code", "tt", "samp", "kbd"}) || node.Class("codeph") ||
      node.Class("filepath")) {
    // Content already holding a backtick is left unmarked, since a single backtick pair would end
    // early.
    if (content.find('`') != std::string::npos) return content;
    return Wrap(content, "`");
  }
  return content;
}

}  // namespace vexo::ref
