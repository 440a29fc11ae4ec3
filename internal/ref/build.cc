#include "internal/ref/build.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "internal/base/format.h"
#include "internal/base/sha256.h"
#include "internal/base/strings.h"
#include "internal/base/utf8.h"
#include "internal/platform/path.h"
#include "internal/ref/chm.h"
#include "internal/ref/entities.h"
#include "internal/ref/markdown.h"
#include "internal/ref/text.h"

namespace vexo::ref {
namespace {

// The last word of a title, lower-cased, to its kind.
const std::unordered_map<std::string_view, std::string_view>& KindWords() {
  static const auto* table =
      new std::unordered_map<std::string_view, std::string_view>{{"statement", "statement"},
                                                                 {"statements", "statement"},
                                                                 {"function", "function"},
                                                                 {"functions", "function"},
                                                                 {"method", "method"},
                                                                 {"methods", "method"},
                                                                 {"attribute", "attribute"},
                                                                 {"attributes", "attribute"},
                                                                 {"property", "property"},
                                                                 {"properties", "property"},
                                                                 {"event", "event"},
                                                                 {"events", "event"},
                                                                 {"class", "class"},
                                                                 {"interface", "interface"},
                                                                 {"enumeration", "enumeration"},
                                                                 {"handle", "handle"},
                                                                 {"widget", "widget"},
                                                                 {"operator", "operator"},
                                                                 {"phrase", "phrase"},
                                                                 {"directive", "preprocessor"},
                                                                 {"directives", "preprocessor"}};
  return *table;
}

// Punctuation that stands for a word in an id when it comes before the title's first letter.
std::string_view SlugWord(int32_t r) {
  switch (r) {
    case ':':
      return "colon";
    case '.':
      return "dot";
    case ';':
      return "semicolon";
    case ',':
      return "comma";
    case '?':
      return "question";
    case '\\':
      return "backslash";
    case '~':
      return "tilde";
    case '"':
      return "quote";
    case '\'':
      return "apostrophe";
    case '/':
      return "slash";
    case '(':
      return "paren";
    case '[':
      return "bracket";
    case '{':
      return "brace";
    case '=':
      return "equals";
    case '<':
      return "lt";
    case '>':
      return "gt";
    case '&':
      return "amp";
    case '+':
      return "plus";
    case '-':
      return "minus";
    case '*':
      return "star";
    default:
      return "";
  }
}

std::string JoinFrom(const std::vector<std::string>& parts, std::string_view sep, size_t from = 0) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (i > from) out += sep;
    out += parts[i];
  }
  return out;
}

// Character references decoded, then trimmed.
std::string DecodeEntities(std::string_view text) {
  return std::string(TrimSpace(UnescapeHTML(text)));
}

// Whether two titles are the same text, letters compared by the Unicode case rule (an alias
// that only recases its entry's title adds nothing).
bool SameTitle(std::string_view a, std::string_view b) {
  return base::UnicodeLower(a) == base::UnicodeLower(b);
}

// One page of the container during a build.
struct BuildPage {
  std::string Name;  // the container's name, with its "/"
  std::string Key;
  std::optional<size_t> Position;  // in the table of contents
  std::vector<std::string> Path;
};

// The rows of a table: its "tr" children and those of its "tbody" and "thead" children.
void CollectTableRows(const Node& node, std::vector<const Node*>& rows, bool top) {
  for (const Node& child : node.Children) {
    if (child.Tag == "tr") {
      rows.push_back(&child);
    } else if (top && (child.Tag == "tbody" || child.Tag == "thead")) {
      CollectTableRows(child, rows, false);
    }
  }
}

void KeywordTableRows(const Node& table, std::vector<Keyword>& out) {
  std::vector<const Node*> rows;
  CollectTableRows(table, rows, true);
  if (rows.size() < 2) return;
  auto cells = [](const Node& row) {
    std::vector<const Node*> list;
    for (const Node& c : row.Children) {
      if (c.Tag == "td" || c.Tag == "th") list.push_back(&c);
    }
    return list;
  };
  const std::vector<const Node*> head = cells(*rows[0]);
  if (head.size() < 3 || Collapse(TextOf(*head[0])) != "Keyword" ||
      Collapse(TextOf(*head[1])) != "Rsrv") {
    return;
  }
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::vector<const Node*> row = cells(*rows[i]);
    if (row.size() < 3) continue;
    Keyword k;
    k.Keyword = Collapse(TextOf(*row[0]));
    k.Reserved = Find(*row[1], "img") != nullptr || Collapse(TextOf(*row[1])) == "\u2713";
    k.Abbreviation = Collapse(TextOf(*row[2]));
    if (k.Abbreviation == "\u2013" || k.Abbreviation == "\u2014" || k.Abbreviation == "-") {
      k.Abbreviation.clear();
    }
    out.push_back(std::move(k));
  }
}

void WalkForTables(const Node& node, std::vector<Keyword>& out) {
  for (const Node& child : node.Children) {
    if (child.Tag == "table") {
      KeywordTableRows(child, out);  // a table's inside is not walked further
    } else {
      WalkForTables(child, out);
    }
  }
}

// The part of `s` before its first "#", with "\" written "/" and one leading "/" removed.
std::string Path0(std::string_view s) {
  if (size_t hash = s.find('#'); hash != std::string_view::npos) s = s.substr(0, hash);
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  if (!out.empty() && out[0] == '/') out.erase(0, 1);
  return out;
}

}  // namespace

std::string PageKey(std::string_view name) { return base::UnicodeLower(Path0(name)); }

Classified Classify(std::string_view title) {
  Classified c;
  std::string_view text = TrimSpace(title);
  static const RE2 kQualified("^(.*\\S)\\s*\\(([^()]*)\\)$");
  std::string head, qualifier;
  if (RE2::FullMatch(re2::StringPiece(text.data(), text.size()), kQualified, &head, &qualifier) &&
      !head.ends_with('(')) {
    c.Qualifier = qualifier;
  } else {
    head = std::string(text);
  }
  std::vector<std::string_view> words = Fields(head);
  if (words.size() >= 2) {
    const auto& table = KindWords();
    if (auto it = table.find(base::UnicodeLower(words.back())); it != table.end()) {
      c.Kind = std::string(it->second);
      size_t keep = words.size() - 1;
      if (words.size() >= 3) {
        const std::string before = base::UnicodeLower(words[words.size() - 2]);
        if ((c.Kind == "preprocessor" && before == "preprocessor") ||
            (c.Kind == "handle" && before == "system")) {
          keep = words.size() - 2;
        }
      }
      for (size_t i = 0; i < keep; ++i) {
        if (i > 0) c.Name += ' ';
        c.Name += words[i];
      }
      return c;
    }
  }
  c.Kind = "other";
  return c;
}

std::string Slug(std::string_view title) {
  std::vector<std::string> words;
  std::string word;
  bool started = false;
  auto end_word = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  size_t i = 0;
  while (i < title.size()) {
    auto [r, n] = base::DecodeRune(title.substr(i));
    i += n;
    if (r >= 0 && base::IsLetterOrDigit(r)) {
      base::AppendRune(word, base::LowerRune(r));
      started = true;
    } else if (r == '_' && started) {
      word += '_';
    } else {
      end_word();
      if (!started) {
        if (std::string_view w = SlugWord(r); !w.empty()) words.emplace_back(w);
      }
    }
  }
  end_word();
  return words.empty() ? "entry" : JoinFrom(words, "-");
}

std::vector<TocNode> ParseSitemap(std::string_view text) {
  static const RE2 kItem("(?is)(<ul>|</ul>|<object[^>]*>(.*?)</object>)");
  static const RE2 kParam("(?is)<param\\s+name\\s*=\\s*\"([^\"]*)\"\\s+value\\s*=\\s*\"([^\"]*)\"");
  std::vector<TocNode> out;
  std::vector<std::string> stack;
  std::string current;
  re2::StringPiece rest(text.data(), text.size());
  re2::StringPiece match, inner;
  while (RE2::FindAndConsume(&rest, kItem, &match, &inner)) {
    if (match.empty()) break;  // cannot happen with this pattern; guards the loop
    const std::string_view m(match.data(), match.size());
    if (base::EqualFold(m, "<ul>")) {
      stack.push_back(std::move(current));
      current.clear();
    } else if (base::EqualFold(m, "</ul>")) {
      if (!stack.empty()) {
        current = std::move(stack.back());
        stack.pop_back();
      }
    } else {
      TocNode item;
      for (const std::string& name : stack) {
        if (!name.empty()) item.Path.push_back(name);
      }
      bool named = false;
      re2::StringPiece params = inner;
      re2::StringPiece key, value;
      while (RE2::FindAndConsume(&params, kParam, &key, &value)) {
        const std::string_view k(key.data(), key.size()), v(value.data(), value.size());
        if (base::EqualFold(k, "name")) {
          if (!named) item.Name = DecodeEntities(v);
          named = true;
        } else if (base::EqualFold(k, "local")) {
          item.Locals.push_back(PageKey(DecodeEntities(v)));
        }
      }
      current = item.Name;
      if (!item.Name.empty()) out.push_back(std::move(item));
    }
  }
  return out;
}

std::vector<Keyword> KeywordTable(const Node& body) {
  std::vector<Keyword> out;
  if (body.Tag == "table") {
    KeywordTableRows(body, out);
  } else {
    WalkForTables(body, out);
  }
  return out;
}

namespace {

// The sitemaps and pages of a help file.
struct Contents {
  std::vector<TocNode> Toc;
  std::vector<TocNode> Index;
  std::vector<BuildPage> Pages;  // byte order of their names
};

// Reads the table of contents and the index, and lists the pages, of the container's top
// folder. The names are taken in byte order, so that a build never depends on the directory's
// hash order.
base::Result<Contents> ReadContents(ChmFile& chm) {
  std::vector<std::string> names = chm.Names();
  std::sort(names.begin(), names.end());
  Contents out;
  for (const std::string& name : names) {
    if (name.empty() || name[0] != '/' || name.find('/', 1) != std::string::npos) continue;
    const bool is_toc = name.ends_with(".hhc"), is_index = name.ends_with(".hhk");
    if (is_toc || is_index) {
      base::Result<std::string_view> bytes = chm.Read(name);
      if (!bytes.ok()) return bytes.error();
      std::vector<TocNode> items = ParseSitemap(DecodeText(*bytes));
      auto& list = is_toc ? out.Toc : out.Index;
      list.insert(list.end(), std::make_move_iterator(items.begin()),
                  std::make_move_iterator(items.end()));
    } else if (name.ends_with(".htm") || name.ends_with(".html")) {
      out.Pages.push_back({name, PageKey(name), std::nullopt, {}});
    }
  }
  return out;
}

// Gives each page the table-of-contents place and path of the first item that names it, and
// orders the pages by place; pages the contents don't name follow in name order.
void PlacePages(const std::vector<TocNode>& toc, std::vector<BuildPage>& pages) {
  std::unordered_map<std::string, size_t> first_item;
  for (size_t i = 0; i < toc.size(); ++i) {
    for (const std::string& local : toc[i].Locals) first_item.emplace(local, i);
  }
  for (BuildPage& p : pages) {
    if (auto it = first_item.find(p.Key); it != first_item.end()) {
      p.Position = it->second;
      p.Path = toc[it->second].Path;
    }
  }
  std::stable_sort(pages.begin(), pages.end(), [](const BuildPage& a, const BuildPage& b) {
    if (a.Position && b.Position) return *a.Position < *b.Position;
    if (a.Position || b.Position) return a.Position.has_value();
    return a.Name < b.Name;
  });
}

// The lead that every recorded path shares as far as it reaches; the sections leave it out.
// A path that stops early does not shorten the lead.
std::vector<std::string> SharedLead(const std::vector<BuildPage>& pages) {
  std::vector<std::string> lead;
  for (size_t i = 0;; ++i) {
    const std::string* name = nullptr;
    for (const BuildPage& p : pages) {
      if (!p.Position || p.Path.size() <= i) continue;
      if (name == nullptr) {
        name = &p.Path[i];
      } else if (*name != p.Path[i]) {
        return lead;
      }
    }
    if (name == nullptr) return lead;
    lead.push_back(*name);
  }
}

// Every page parsed, in the pages' order. Pages are read in the order their bytes lie in the
// file, which decodes each compressed interval once; the first failed read in the pages' order
// ends the build.
base::Result<std::vector<Document>> ParsePages(ChmFile& chm, const std::vector<BuildPage>& pages) {
  std::vector<size_t> by_place(pages.size());
  std::iota(by_place.begin(), by_place.end(), size_t{0});
  auto place = [&](size_t i) {
    const auto it = chm.entries().find(pages[i].Name);
    return it == chm.entries().end() ? std::pair<uint64_t, uint64_t>{0, 0}
                                     : std::pair{it->second.Section, it->second.Offset};
  };
  std::stable_sort(by_place.begin(), by_place.end(),
                   [&](size_t a, size_t b) { return place(a) < place(b); });
  std::vector<Document> parsed(pages.size());
  std::vector<base::Error> failed(pages.size());
  for (size_t i : by_place) {
    base::Result<std::string_view> bytes = chm.Read(pages[i].Name);
    if (!bytes.ok()) {
      failed[i] = bytes.error();
      continue;
    }
    parsed[i] = ParseHTML(DecodeText(*bytes));
  }
  for (const base::Error& err : failed) {
    if (err) return err;
  }
  return parsed;
}

Reference NewReference(const std::string& path, const std::string& version) {
  Reference ref;
  ref.Format = 1;
  ref.Source = "chm";
  ref.From = path;
  ref.Version = version;
  ref.Built = FormatBuilt(std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
  return ref;
}

// A page's title: its "title" element, else its first "h1"; empty when it has neither.
std::string PageTitle(const Document& tree) {
  std::string title;
  if (const Node* t = Find(tree.Root(), "title")) title = Collapse(TextOf(*t));
  if (title.empty()) {
    if (const Node* h1 = Find(tree.Root(), "h1")) title = Collapse(TextOf(*h1));
  }
  return title;
}

// The parsed pages that became entries stay until their text is rendered: links need every
// entry's id first.
struct KeptPages {
  std::vector<Document> Trees;
  std::vector<const Node*> Bodies;                     // one per entry, in the entries' order
  std::unordered_map<std::string, size_t> EntryOfKey;  // page key to entry
};

// Adds an entry for each page with a title and a body, in the pages' order: its id made from
// the title (numbered when taken), its kind and name, and its section below the shared lead.
KeptPages AddEntries(std::vector<Document> parsed, const std::vector<BuildPage>& pages,
                     const std::vector<std::string>& lead, Reference& ref) {
  KeptPages kept;
  std::unordered_set<std::string> taken;
  for (size_t i = 0; i < pages.size(); ++i) {
    const BuildPage& p = pages[i];
    // Nodes stay where they are when their document moves, so `body` outlives the move below.
    Document tree = std::move(parsed[i]);
    const std::string title = PageTitle(tree);
    const Node* body = Find(tree.Root(), "body");
    if (title.empty() || body == nullptr) continue;

    Entry e;
    const std::string stem = Slug(title);
    e.ID = stem;
    for (int n = 2; taken.count(e.ID) > 0; ++n) e.ID = base::Format("%s-%d", stem, n);
    taken.insert(e.ID);
    e.Title = title;
    Classified c = Classify(title);
    e.Kind = std::move(c.Kind);
    e.Name = std::move(c.Name);
    e.Qualifier = std::move(c.Qualifier);
    if (p.Path.size() > lead.size()) {
      e.Section = JoinFrom(p.Path, " > ", lead.size());
    }
    kept.EntryOfKey.emplace(p.Key, ref.Entries.size());
    ref.Entries.push_back(std::move(e));
    kept.Bodies.push_back(body);
    kept.Trees.push_back(std::move(tree));
  }
  return kept;
}

// Gives the entries the index's names for their pages that differ from their titles, each once
// (ASCII case aside); a nested index item is named with its parent's name in front.
void AddAliases(const std::vector<TocNode>& index,
                const std::unordered_map<std::string, size_t>& entry_of_key, Reference& ref) {
  for (const TocNode& item : index) {
    const std::string alias = item.Path.empty() ? item.Name : item.Path.back() + " " + item.Name;
    for (const std::string& local : item.Locals) {
      auto it = entry_of_key.find(local);
      if (it == entry_of_key.end()) continue;
      Entry& e = ref.Entries[it->second];
      if (SameTitle(alias, e.Title)) continue;
      bool known = false;
      for (const std::string& a : e.Aliases) known = known || SameTitle(a, alias);
      if (!known) e.Aliases.push_back(alias);
    }
  }
}

// Renders each entry's text, its links to other pages made links to their entries, and takes
// the keyword table from the first page that has one.
void RenderTexts(const KeptPages& kept, Reference& ref) {
  Converter converter([&](std::string_view target) -> std::optional<LinkTarget> {
    std::string key = Path0(target);
    if (key.empty()) return std::nullopt;
    key = base::UnicodeLower(platform::Clean(key));
    auto it = kept.EntryOfKey.find(key);
    if (it == kept.EntryOfKey.end()) return std::nullopt;
    const Entry& e = ref.Entries[it->second];
    return LinkTarget{e.ID, e.Title};
  });
  for (size_t i = 0; i < ref.Entries.size(); ++i) {
    ref.Entries[i].Text = converter.Render(*kept.Bodies[i]);
  }
  for (size_t i = 0; i < kept.Bodies.size() && ref.Keywords.empty(); ++i) {
    ref.Keywords = KeywordTable(*kept.Bodies[i]);
  }
}

}  // namespace

base::Result<Reference> BuildFromCHM(const std::string& path, const std::string& version) {
  base::Result<ChmFile> chm = OpenCHM(path);
  if (!chm.ok()) return chm.error();
  base::Result<Contents> contents = ReadContents(*chm);
  if (!contents.ok()) return contents.error();
  if (contents->Pages.empty()) return base::Errorf("%s: no pages: not an ABL reference CHM", path);
  PlacePages(contents->Toc, contents->Pages);
  const std::vector<std::string> lead = SharedLead(contents->Pages);

  base::Result<std::vector<Document>> parsed = ParsePages(*chm, contents->Pages);
  if (!parsed.ok()) return parsed.error();
  Reference ref = NewReference(path, version);
  ref.Digest = base::Sha256Hex(chm->Bytes());
  const KeptPages kept = AddEntries(std::move(*parsed), contents->Pages, lead, ref);
  AddAliases(contents->Index, kept.EntryOfKey, ref);
  RenderTexts(kept, ref);
  ref.Index();
  return ref;
}

}  // namespace vexo::ref
