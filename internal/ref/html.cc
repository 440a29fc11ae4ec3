#include "internal/ref/html.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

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

// Finds "</" and `name` without regard to ASCII case, from `from` on.
size_t FindEndTag(std::string_view page, std::string_view name, size_t from) {
  for (size_t at = page.find("</", from); at != std::string_view::npos;
       at = page.find("</", at + 2)) {
    if (base::EqualFold(page.substr(at + 2, name.size()), name)) return at;
  }
  return std::string_view::npos;
}

// The page is read twice: the first pass only counts the nodes and the children of every node,
// so that the second, which makes the tree, lays out every child list at its final size in one
// array of all nodes. The nodes, texts and attributes then lie in the few blocks of one arena
// sized from the first pass, instead of a heap block per list, text and attribute: a large
// page's tree otherwise took its many small blocks fresh from the system at every reading (the
// allocator hands them back when the tree is freed), and time grew faster than the page.
class Reader {
 public:
  explicit Reader(std::string_view page) : page_(page) {}

  // The arena holding the tree and the root, which lies in it.
  std::pair<platform::Arena, const Node*> Read() {
    // Every node but the root takes at least two bytes of the page (a one-byte text and a
    // "<>" that makes no node), so this room should do; only the part used is touched.
    MakeCounts(page_.size() / 2 + 4);
    Scan(false);
    counted_ = next_;
    // Decoded texts, lower-case names and decoded values are each about as long as the page
    // bytes they come from; more takes further blocks.
    const size_t nodes = next_;
    platform::Arena arena(kCacheLine + nodes * sizeof(Node) + page_.size() +
                          attributes_ * sizeof(Attribute) + attribute_lists_ * alignof(Attribute));
    arena_ = &arena;
    nodes_ = Make<Node>(nodes, kCacheLine);  // a node a line
    new (nodes_) Node{.Tag = "#root"};
    Scan(true);
    const Node* root = nodes_;
    return {std::move(arena), root};
  }

 private:
  struct Open {
    std::string Tag;
    size_t Index;  // the node's position in document order, the root's 0
    Node* Next;    // the slot of its next child; null while counting
    Node* End;     // the end of its children's slots
  };

  // Room for `n` objects of type T in the arena.
  template <typename T>
  T* Make(size_t n, size_t align = alignof(T)) {
    void* p = arena_->Allocate(n * sizeof(T), align);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }

  // Room for `room` counts, keeping those made so far.
  void MakeCounts(size_t room) {
    void* p = count_memory_.Allocate(room * sizeof(uint32_t), alignof(uint32_t));
    if (p == nullptr) throw std::bad_alloc();
    if (counts_ != nullptr) std::memcpy(p, counts_, count_room_ * sizeof(uint32_t));
    counts_ = static_cast<uint32_t*>(p);
    count_room_ = room;
  }

  std::string_view Store(std::string_view text) {
    if (text.empty()) return {};
    char* p = Make<char>(text.size());
    std::memcpy(p, text.data(), text.size());
    return {p, text.size()};
  }

  std::string_view StoreDecoded(std::string_view text) {
    if (text.find('&') == std::string_view::npos) return Store(text);
    return Store(UnescapeHTML(text));
  }

  // Gives `node` the slots of its children, from the array of all nodes; returns the first.
  Node* LayOut(Node& node, size_t index) {
    Node* first = nodes_ + laid_;
    node.Children = std::span<const Node>(first, counts_[index]);
    laid_ += counts_[index];
    return first;
  }

  // Counts (build false) or builds the page's nodes.
  void Scan(bool build) {
    build_ = build;
    if (!build_) counts_[0] = 0;
    next_ = 1;
    laid_ = 1;
    open_.clear();
    if (build_) {
      Node* first = LayOut(nodes_[0], 0);
      open_.push_back({"#root", 0, first, first + counts_[0]});
    } else {
      open_.push_back({"#root", 0, nullptr, nullptr});
    }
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

  // A new last child of the top element, with the first slot of its children in `*children`;
  // null while counting.
  Node* Append(Node** children = nullptr) {
    const size_t index = next_++;
    Open& parent = open_.back();
    if (!build_) {
      ++counts_[parent.Index];
      if (index == count_room_) MakeCounts(2 * count_room_);
      counts_[index] = 0;
      return nullptr;
    }
    // Both passes read the same page alike, so the slots counted are the slots filled; the
    // check only keeps a fault from writing past them.
    if (parent.Next == parent.End || index >= counted_) return nullptr;
    Node* node = new (parent.Next++) Node();
    Node* first = LayOut(*node, index);
    if (children != nullptr) *children = first;
    return node;
  }

  void AddText(std::string_view text) {
    if (text.empty()) return;
    if (Node* node = Append()) node->Text = StoreDecoded(text);
  }

  // Only the top of the stack gains children, so pointers to the open elements stay valid.
  void StartTag(std::string name, std::string_view attributes, bool leaf) {
    if (!leaf && open_.size() > static_cast<size_t>(kMaxHTMLDepth)) open_.pop_back();
    Node* first = nullptr;
    Node* node = Append(&first);
    if (node != nullptr) {
      node->Tag = Store(name);
      if (!attributes.empty()) node->Attrs = ParseAttributes(attributes);
    } else if (!build_ && !attributes.empty()) {
      // Only a guess at the room for attributes: a value may hold a "=" and a name may stand
      // alone. Too little takes a further block.
      attributes_ += static_cast<size_t>(std::count(attributes.begin(), attributes.end(), '='));
      ++attribute_lists_;
    }
    if (!leaf) {
      Node* end = node == nullptr ? nullptr : first + node->Children.size();
      open_.push_back({std::move(name), next_ - 1, first, end});
    }
  }

  // The attributes in name order; of a name given twice, the last value.
  std::span<const Attribute> ParseAttributes(std::string_view text) {
    const RE2& re = AttributePattern();
    re2::StringPiece input(text.data(), text.size());
    std::array<re2::StringPiece, 5> groups;
    std::vector<Attribute>& list = attributes_read_;
    list.clear();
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
    Attribute* out = Make<Attribute>(kept);
    std::copy(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(kept), out);
    return {out, kept};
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
  static constexpr size_t kCacheLine = 64;
  std::string_view page_;
  bool build_ = false;
  // Per node in document order, its number of children, in memory of their own: the first
  // pass writes them front to back, on huge pages when many.
  platform::Arena count_memory_;
  uint32_t* counts_ = nullptr;
  size_t count_room_ = 0;
  size_t counted_ = 0;      // nodes counted by the first pass
  size_t next_ = 0;         // the position of the next node in document order
  std::vector<Open> open_;  // the open elements, the root at the bottom
  size_t script_end_ = kUnknown;
  size_t style_end_ = kUnknown;
  size_t attributes_ = 0;             // a guess at the attributes' number, from the first pass
  size_t attribute_lists_ = 0;        // elements with attribute text, from the first pass
  platform::Arena* arena_ = nullptr;  // the tree's memory, while building
  Node* nodes_ = nullptr;             // every node, in the arena; the root first
  size_t laid_ = 0;                   // slots of nodes_ given to child lists so far
  std::vector<Attribute> attributes_read_;  // one element's, before they are sorted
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

Document::Document(platform::Arena memory, const Node* root)
    : memory_(std::move(memory)), root_(root) {}

Document::Document(Document&& other) noexcept
    : memory_(std::move(other.memory_)), root_(std::exchange(other.root_, &kEmptyRoot)) {}

Document& Document::operator=(Document&& other) noexcept {
  if (this != &other) {
    memory_ = std::move(other.memory_);
    root_ = std::exchange(other.root_, &kEmptyRoot);
  }
  return *this;
}

Document ParseHTML(std::string_view page) {
  auto [memory, root] = Reader(page).Read();
  return Document(std::move(memory), root);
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
