#include "internal/ref/html.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "internal/base/strings.h"
#include "internal/platform/memory.h"
#include "internal/ref/entities.h"
#include "internal/ref/text.h"

namespace vexo::ref {
namespace {

constexpr std::array<std::string_view, 11> kVoidElements = {
    "br", "hr", "img", "meta", "link", "input", "col", "area", "base", "param", "wbr"};

bool IsVoid(std::string_view tag) {
  return std::find(kVoidElements.begin(), kVoidElements.end(), tag) != kVoidElements.end();
}

RE2::Options LatinOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);  // any bytes; the pattern is ASCII
  return options;
}

const RE2& AttributePattern() {
  static const RE2 pattern(
      "([a-zA-Z_:][-a-zA-Z0-9_:.]*)(?:\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'>]+)))?",
      LatinOptions());
  return pattern;
}

void ParseAttributes(std::string_view text, Node& element) {
  const RE2& re = AttributePattern();
  re2::StringPiece input(text.data(), text.size());
  std::array<re2::StringPiece, 5> groups;
  size_t pos = 0;
  while (pos < text.size() &&
         re.Match(input, pos, text.size(), RE2::UNANCHORED, groups.data(), groups.size())) {
    std::string_view value;
    for (int g = 2; g <= 4; ++g) {
      if (groups[g].data() != nullptr) {
        value = std::string_view(groups[g].data(), groups[g].size());
        break;
      }
    }
    element.Attrs.insert_or_assign(
        base::Lower(std::string_view(groups[1].data(), groups[1].size())), UnescapeHTML(value));
    pos = static_cast<size_t>(groups[0].data() + groups[0].size() - text.data());
  }
}

// Gives `nodes` room for `count` nodes. A large block comes fresh from the system and is then
// written front to back: see AdviseHugePages.
void Reserve(std::vector<Node>& nodes, size_t count) {
  nodes.reserve(count);
  platform::AdviseHugePages(nodes.data(), nodes.capacity() * sizeof(Node));
}

// Finds "</" and `name` without regard to ASCII case, from `from` on.
size_t FindEndTag(std::string_view page, std::string_view name, size_t from) {
  for (size_t at = page.find("</", from); at != std::string_view::npos;
       at = page.find("</", at + 2)) {
    if (base::EqualFold(page.substr(at + 2, name.size()), name)) return at;
  }
  return std::string_view::npos;
}

// The page is read twice: the first pass only counts the children of every node, so that the
// second, which makes the tree, gives each child list its final size at once. Lists that grew
// node by node moved their nodes at every doubling, left up to half of their room unused, and,
// for the hundreds of thousands of siblings that a large page of unclosed elements gathers,
// took fresh memory from the system at every doubling, so time grew faster than the page.
class Reader {
 public:
  explicit Reader(std::string_view page) : page_(page) {}

  Node Read() {
    Node root;
    root.Tag = "#root";
    Scan(nullptr);
    Scan(&root);
    return root;
  }

 private:
  struct Open {
    std::string Tag;
    size_t Index;     // the node's position in document order, the root's 0
    ref::Node* Node;  // null while counting
  };

  // Counts (root null) or builds (into root) the page's nodes.
  void Scan(Node* root) {
    build_ = root != nullptr;
    if (build_) Reserve(root->Children, counts_[0]);
    if (!build_) counts_.assign(1, 0);
    next_ = 1;
    open_.clear();
    open_.push_back({"#root", 0, root});
    script_end_ = style_end_ = kUnknown;
    size_t pos = 0;
    while (pos < page_.size()) {
      const size_t lt = page_.find('<', pos);
      if (lt == std::string_view::npos) {
        AddText(page_.substr(pos));
        break;
      }
      AddText(page_.substr(pos, lt - pos));
      const std::string_view rest = page_.substr(lt);
      if (rest.starts_with("<!--")) {
        const size_t end = page_.find("-->", lt + 4);
        if (end == std::string_view::npos) break;
        pos = end + 3;
        continue;
      }
      if (rest.starts_with("<!") || rest.starts_with("<?")) {
        const size_t end = page_.find('>', lt + 2);
        if (end == std::string_view::npos) break;
        pos = end + 1;
        continue;
      }
      const size_t gt = page_.find('>', lt + 1);
      if (gt == std::string_view::npos) {
        AddText(rest);
        break;
      }
      pos = gt + 1;
      std::string_view inside = page_.substr(lt + 1, gt - lt - 1);
      if (inside.starts_with('/')) {
        EndTag(base::Lower(TrimSpace(inside.substr(1))));
        continue;
      }
      bool self_closing = false;
      if (inside.ends_with('/')) {
        self_closing = true;
        inside.remove_suffix(1);
      }
      const size_t blank = inside.find(' ');
      std::string name = base::Lower(TrimSpace(inside.substr(0, blank)));
      if (name.empty()) continue;
      if (name == "script" || name == "style") {
        pos = SkipRawText(name, pos);
        continue;
      }
      const std::string_view attributes =
          blank == std::string_view::npos ? std::string_view() : inside.substr(blank + 1);
      const bool leaf = self_closing || IsVoid(name);
      StartTag(std::move(name), attributes, leaf);
    }
  }

  // A new last child of the top element; null while counting.
  Node* Append() {
    const size_t index = next_++;
    Open& parent = open_.back();
    if (!build_) {
      ++counts_[parent.Index];
      counts_.push_back(0);
      return nullptr;
    }
    Node& node = parent.Node->Children.emplace_back();
    if (index < counts_.size()) Reserve(node.Children, counts_[index]);
    return &node;
  }

  void AddText(std::string_view text) {
    if (text.empty()) return;
    if (Node* node = Append()) node->Text = UnescapeHTML(text);
  }

  // Only the top of the stack gains children, so pointers to the open elements stay valid.
  void StartTag(std::string name, std::string_view attributes, bool leaf) {
    if (!leaf && open_.size() > static_cast<size_t>(kMaxHTMLDepth)) open_.pop_back();
    Node* node = Append();
    if (node) {
      node->Tag = name;
      if (!attributes.empty()) ParseAttributes(attributes, *node);
    }
    if (!leaf) open_.push_back({std::move(name), next_ - 1, node});
  }

  void EndTag(std::string_view name) {
    for (size_t i = open_.size() - 1; i > 0; --i) {
      if (open_[i].Tag == name) {
        open_.resize(i);
        return;
      }
    }
  }

  // Skips a script or style element's content up to its end tag, which is then read (and
  // ignored) as an end tag. Without one, only the start tag goes. The search result is kept so
  // that a page of many unclosed elements is scanned once.
  size_t SkipRawText(const std::string& name, size_t pos) {
    size_t& known = name == "script" ? script_end_ : style_end_;
    if (known == kUnknown || (known != std::string_view::npos && known < pos)) {
      known = FindEndTag(page_, name, pos);
    }
    return known == std::string_view::npos ? pos : known;
  }

  static constexpr size_t kUnknown = std::string_view::npos - 1;
  std::string_view page_;
  bool build_ = false;
  std::vector<uint32_t> counts_;  // per node in document order: its number of children
  size_t next_ = 0;               // the position of the next node in document order
  std::vector<Open> open_;        // the open elements, the root at the bottom
  size_t script_end_ = kUnknown;
  size_t style_end_ = kUnknown;
};

}  // namespace

const std::string& Node::Attr(std::string_view name) const {
  static const std::string empty;
  const auto it = Attrs.find(name);
  return it == Attrs.end() ? empty : it->second;
}

bool Node::Class(std::string_view name) const {
  for (std::string_view word : Fields(Attr("class"))) {
    if (word == name) return true;
  }
  return false;
}

Node ParseHTML(std::string_view page) { return Reader(page).Read(); }

const Node* Find(const Node& node, std::string_view tag) {
  if (node.Tag == tag) return &node;
  for (const Node& child : node.Children) {
    if (const Node* found = Find(child, tag)) return found;
  }
  return nullptr;
}

namespace {
void AppendText(const Node& node, std::string& out) {
  if (node.Tag.empty()) {
    out += node.Text;
    return;
  }
  for (const Node& child : node.Children) AppendText(child, out);
}
}  // namespace

std::string TextOf(const Node& node) {
  std::string out;
  AppendText(node, out);
  return out;
}

std::string Collapse(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_space = false;
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') {
      if (!in_space) out.push_back(' ');
      in_space = true;
    } else {
      out.push_back(c);
      in_space = false;
    }
  }
  return std::string(TrimSpace(out));
}

std::string PreText(const Node& node) {
  if (node.Tag.empty()) return node.Text;
  std::string out;
  for (size_t i = 0; i < node.Children.size(); ++i) {
    if (i > 0 && node.Children[i - 1].Class("varname") && node.Children[i].Class("varname")) {
      out.push_back(' ');
    }
    out += PreText(node.Children[i]);
  }
  return out;
}

}  // namespace vexo::ref
