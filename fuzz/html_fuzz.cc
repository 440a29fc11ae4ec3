// The help pages' HTML reader and the Markdown rendering of its trees. Besides crashes, checks
// what the tree promises: attributes in strict name order, text nodes without children or
// attributes, and nesting no deeper than the cap.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/ref/html.h"
#include "internal/ref/markdown.h"

namespace {

void Check(const vexo::ref::Node& node, int depth) {
  if (depth > vexo::ref::kMaxHTMLDepth + 1) __builtin_trap();
  if (node.Tag.empty() && (!node.Children.empty() || !node.Attrs.empty())) __builtin_trap();
  for (size_t i = 1; i < node.Attrs.size(); ++i) {
    if (!(node.Attrs[i - 1].Name < node.Attrs[i].Name)) __builtin_trap();
  }
  for (const vexo::ref::Attribute& a : node.Attrs) {
    if (node.Attr(a.Name) != a.Value) __builtin_trap();
  }
  for (const vexo::ref::Node& child : node.Children) Check(child, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view page(reinterpret_cast<const char*>(data), size);
  vexo::ref::Document doc = vexo::ref::ParseHTML(std::string(page));  // the page may go first
  const vexo::ref::Document moved = std::move(doc);
  Check(moved.Root(), 0);
  vexo::ref::Converter converter([](std::string_view target) {
    return std::optional<vexo::ref::LinkTarget>(vexo::ref::LinkTarget{std::string(target), "T"});
  });
  std::string text = converter.Render(moved.Root());
  if (text.empty()) __builtin_trap();  // always at least the final line end
  return 0;
}
