#include "internal/ref/html.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <deque>
#include <utility>
#include <vector>

#include "internal/base/strings.h"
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

// Finds "</" and `name` without regard to ASCII case, from `from` on.
size_t FindEndTag(std::string_view page, std::string_view name, size_t from) {
  for (size_t at = page.find("</", from); at != std::string_view::npos;
       at = page.find("</", at + 2)) {
    if (base::EqualFold(page.substr(at + 2, name.size()), name)) return at;
  }
  return std::string_view::npos;
}

}  // namespace

// What a document's nodes point to. Deques, so that what was stored stays where it is as more
// comes; a child list is stored whole once its element closes.
struct Document::Storage {
  Node Root{.Tag = "#root"};
  std::deque<std::string> Texts;
  std::deque<std::vector<Attribute>> AttributeLists;
  std::deque<std::vector<Node>> ChildLists;
};

namespace {

// Reads a page front to back in one pass. Each open element gathers its children in a list of
// its own, which moves into the document, unchanged in place, when the element closes.
class Reader {
 public:
  Reader(std::string_view page, Document::Storage& store) : page_(page), store_(store) {}

  // Builds the tree under the storage's root.
  void Read() {
    open_.push_back({"#root", {}});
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
    while (open_.size() > 1) Close();
    store_.Root.Children = KeepChildren(std::move(open_[0].Children));
  }

 private:
  struct Open {
    std::string Tag;
    std::vector<Node> Children;
  };

  std::string_view Store(std::string_view text) {
    if (text.empty()) return {};
    return store_.Texts.emplace_back(text);
  }

  std::string_view StoreDecoded(std::string_view text) {
    if (text.find('&') == std::string_view::npos) return Store(text);
    return store_.Texts.emplace_back(UnescapeHTML(text));
  }

  std::span<const Node> KeepChildren(std::vector<Node> children) {
    if (children.empty()) return {};
    return store_.ChildLists.emplace_back(std::move(children));
  }

  // Closes the innermost open element, the last child of the element below it.
  void Close() {
    std::vector<Node> children = std::move(open_.back().Children);
    open_.pop_back();
    open_.back().Children.back().Children = KeepChildren(std::move(children));
  }

  void AddText(std::string_view text) {
    if (text.empty()) return;
    open_.back().Children.push_back(Node{.Text = StoreDecoded(text)});
  }

  void StartTag(std::string name, std::string_view attributes, bool leaf) {
    if (!leaf && open_.size() > static_cast<size_t>(kMaxHTMLDepth)) Close();
    Node& node = open_.back().Children.emplace_back();
    node.Tag = Store(name);
    if (!attributes.empty()) node.Attrs = ParseAttributes(attributes);
    if (!leaf) open_.push_back({std::move(name), {}});
  }

  // The attributes in name order; of a name given twice, the last value.
  std::span<const Attribute> ParseAttributes(std::string_view text) {
    const RE2& re = AttributePattern();
    re2::StringPiece input(text.data(), text.size());
    std::array<re2::StringPiece, 5> groups;
    std::vector<Attribute> list;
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
      list.push_back({Store(base::Lower(std::string_view(groups[1].data(), groups[1].size()))),
                      StoreDecoded(value)});
      pos = static_cast<size_t>(groups[0].data() + groups[0].size() - text.data());
    }
    if (list.empty()) return {};
    std::stable_sort(list.begin(), list.end(),
                     [](const Attribute& a, const Attribute& b) { return a.Name < b.Name; });
    // Of each run of one name, keep the last.
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      if (i + 1 < list.size() && list[i + 1].Name == list[i].Name) continue;
      list[kept++] = list[i];
    }
    list.resize(kept);
    return store_.AttributeLists.emplace_back(std::move(list));
  }

  void EndTag(std::string_view name) {
    for (size_t i = open_.size() - 1; i > 0; --i) {
      if (open_[i].Tag == name) {
        while (open_.size() > i) Close();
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
  Document::Storage& store_;
  std::vector<Open> open_;  // the open elements, the root at the bottom
  size_t script_end_ = kUnknown;
  size_t style_end_ = kUnknown;
};

}  // namespace

std::string_view Node::Attr(std::string_view name) const {
  const auto it =
      std::lower_bound(Attrs.begin(), Attrs.end(), name,
                       [](const Attribute& a, std::string_view n) { return a.Name < n; });
  return it != Attrs.end() && it->Name == name ? it->Value : std::string_view();
}

bool Node::Class(std::string_view name) const {
  for (std::string_view word : Fields(Attr("class"))) {
    if (word == name) return true;
  }
  return false;
}

namespace {
const Node kEmptyRoot{.Tag = "#root"};
}  // namespace

Document::Document() : root_(&kEmptyRoot) {}

Document::~Document() = default;

Document::Document(Document&& other) noexcept
    : storage_(std::move(other.storage_)), root_(std::exchange(other.root_, &kEmptyRoot)) {}

Document& Document::operator=(Document&& other) noexcept {
  if (this != &other) {
    storage_ = std::move(other.storage_);
    root_ = std::exchange(other.root_, &kEmptyRoot);
  }
  return *this;
}

Document ParseHTML(std::string_view page) {
  Document doc;
  doc.storage_ = std::make_unique<Document::Storage>();
  Reader(page, *doc.storage_).Read();
  doc.root_ = &doc.storage_->Root;
  return doc;
}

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
  if (node.Tag.empty()) return std::string(node.Text);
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
