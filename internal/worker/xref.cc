#include "internal/worker/xref.h"

#include <algorithm>
#include <memory>
#include <pugixml.hpp>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/platform/contain.h"
#include "internal/worker/text.h"

namespace vexo::worker {
namespace {

constexpr int64_t kDefaultLimit = 100;
constexpr int64_t kMaxLimit = 1000;

// The document without control characters other than tab and line ends, which the XML reader
// would refuse (the compiler copies them from string literals).
// Returns its length; `out` holds at least `xml.size()` bytes.
size_t WithoutControls(std::string_view xml, char* out) {
  size_t n = 0;
  for (char c : xml) {
    auto b = static_cast<unsigned char>(c);
    if (b < 32 && c != '\t' && c != '\n' && c != '\r') continue;
    out[n++] = c;
  }
  return n;
}

// Reads the document into `doc`, which points into `clean`, a cleaned copy of `xml` that the
// caller keeps as long as `doc`: parsing in place spares a second copy of a text that may be
// tens of megabytes.
base::Error Load(std::string_view xml, std::unique_ptr<char[]>& clean, pugi::xml_document& doc) {
  clean = std::make_unique_for_overwrite<char[]>(std::max<size_t>(xml.size(), 1));
  size_t size = WithoutControls(xml, clean.get());
  // The declared encoding is ignored: the text is already what the worker read. An element's
  // text is kept in the element rather than in a node of its own: nearly every element here
  // holds just a value, and a third fewer nodes is a third less memory to fill.
  pugi::xml_parse_result r = doc.load_buffer_inplace(
      clean.get(), size, pugi::parse_default | pugi::parse_embed_pcdata, pugi::encoding_utf8);
  if (!r) return base::Errorf("%s at byte %d", r.description(), static_cast<int64_t>(r.offset));
  return {};
}

std::string ChildText(const pugi::xml_node& n, const char* name) {
  return n.child(name).text().get();
}

bool Flag(const pugi::xml_node& n) {
  return base::EqualFold(base::TrimSpace(n.text().get()), "true");
}

bool ChildFlag(const pugi::xml_node& n, const char* name) { return Flag(n.child(name)); }

// The children of a cross-reference entry that the reader uses, each the first of its name.
struct RefChildren {
  pugi::xml_node Context, AccessMode, Detail, DataMember, TempRef, FileNum, LineNum, IsStatic,
      IsAbstract, ClassRef, InterfaceRef;

  void Take(const pugi::xml_node& n) {
    std::string_view name = n.name();
    pugi::xml_node* slot = name == "Object-context"    ? &Context
                           : name == "Access-mode"     ? &AccessMode
                           : name == "Detail"          ? &Detail
                           : name == "Data-member-ref" ? &DataMember
                           : name == "Temp-ref"        ? &TempRef
                           : name == "File-num"        ? &FileNum
                           : name == "Line-num"        ? &LineNum
                           : name == "Is-static"       ? &IsStatic
                           : name == "Is-abstract"     ? &IsAbstract
                           : name == "Class-ref"       ? &ClassRef
                           : name == "Interface-ref"   ? &InterfaceRef
                                                       : nullptr;
    if (slot != nullptr && !*slot) *slot = n;
  }
};

// A type list as the compiler writes it: split on blanks, tabs, commas and line ends.
std::vector<std::string> TypeList(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == ',' || c == '\n' || c == '\r') {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

int64_t Number(std::string_view s) {
  int64_t v = 0;
  std::string t(base::TrimSpace(s));
  bool negative = !t.empty() && t[0] == '-';
  if (!text::ParseDigits(negative ? std::string_view(t).substr(1) : std::string_view(t), &v)) {
    return 0;
  }
  return negative ? -v : v;
}

}  // namespace

bool XrefFilter::Matches(const XrefReference& r) const {
  if (!Types.empty()) {
    bool any = std::any_of(Types.begin(), Types.end(),
                           [&](const std::string& t) { return base::EqualFold(t, r.Type); });
    if (!any) return false;
  } else if (r.Type == "STRING" || r.Type == "COMPILE" || r.Type == "CPINTERNAL" ||
             r.Type == "CPSTREAM") {
    return false;
  }
  if (!Text.empty() && !base::ContainsFold(r.Object, Text) &&
      !base::ContainsFold(r.Context, Text)) {
    return false;
  }
  if (!File.empty() && !base::ContainsFold(r.File, File)) return false;
  return true;
}

base::Result<std::vector<std::string>> XrefFiles(const Session& s, std::string_view xml) {
  std::unique_ptr<char[]> clean;  // before the document, which must end first
  pugi::xml_document doc;
  if (base::Error err = Load(xml, clean, doc)) return err;
  std::vector<std::string> out;
  for (pugi::xml_node src : doc.document_element().children("Source")) {
    out.push_back(ReportedFile(s, src.attribute("File-name").value()));
  }
  return out;
}

base::Result<std::vector<XrefReference>> ParseXref(const Session& s, std::string_view xml) {
  auto read = ReadXref(s, xml);
  if (!read.ok()) return read.error();
  return std::move(read->References);
}

base::Result<XrefRead> ReadXref(const Session& s, std::string_view xml) {
  std::unique_ptr<char[]> clean;  // before the document, which must end first
  pugi::xml_document doc;
  if (base::Error err = Load(xml, clean, doc)) return err;
  XrefRead read;
  std::map<std::string, std::string> files;  // File-num to the file as results show it
  pugi::xml_node root = doc.document_element();
  for (pugi::xml_node src : root.children("Source")) {
    std::string num(base::TrimSpace(ChildText(src, "File-num")));
    read.Sources.push_back(ReportedFile(s, src.attribute("File-name").value()));
    files.emplace(num, s.Display(read.Sources.back()));
  }
  // Sized once: growing a list of large entries would copy it and touch twice its memory.
  size_t count = 0;
  for (pugi::xml_node src : root.children("Source")) {
    for (pugi::xml_node ref : src.children("Reference")) {
      (void)ref;
      ++count;
    }
  }
  std::vector<XrefReference>& out = read.References;
  out.reserve(count);
  for (pugi::xml_node src : root.children("Source")) {
    for (pugi::xml_node ref : src.children("Reference")) {
      XrefReference& r = out.emplace_back();
      r.Type = ref.attribute("Reference-type").value();
      r.Object = ref.attribute("Object-identifier").value();
      // One walk over the entry's children, taking the first of each name: a lookup per field
      // would walk them a dozen times, over a tree too large to stay in the cache.
      RefChildren c;
      for (pugi::xml_node n = ref.first_child(); n; n = n.next_sibling()) c.Take(n);
      r.Context = c.Context.text().get();
      r.AccessMode = c.AccessMode.text().get();
      r.Detail = c.Detail.text().get();
      r.DataMember = c.DataMember.text().get();
      r.TempRef = c.TempRef.text().get();
      if (auto it = files.find(std::string(base::TrimSpace(c.FileNum.text().get())));
          it != files.end()) {
        r.File = it->second;
      }
      r.Line = Number(c.LineNum.text().get());
      r.IsStatic = Flag(c.IsStatic);
      r.IsAbstract = Flag(c.IsAbstract);
      if (c.ClassRef) {
        r.Inherits = TypeList(ChildText(c.ClassRef, "Inherited-list"));
        r.Implements = TypeList(ChildText(c.ClassRef, "Implements-list"));
        r.IsFinal = ChildFlag(c.ClassRef, "Is-final");
        r.IsSerializable = ChildFlag(c.ClassRef, "Is-serializable");
      }
      if (c.InterfaceRef) r.Inherits = TypeList(ChildText(c.InterfaceRef, "Inherited-list"));
      std::vector<std::pair<int64_t, XrefParameter>> params;
      for (pugi::xml_node p : ref.children("Parameter-ref")) {
        params.push_back(
            {Number(p.attribute("Order").value()),
             {p.attribute("Parameter-name").value(), p.attribute("Parameter-mode").value(),
              p.attribute("Parameter-type").value(), Number(ChildText(p, "Dimension"))}});
      }
      std::stable_sort(params.begin(), params.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (auto& [order, p] : params) r.Parameters.push_back(std::move(p));
    }
  }
  return read;
}

base::Result<XrefResult> Xref(const base::Context& ctx, const Session& s, const std::string& file,
                              const XrefFilter& filter) {
  auto compiled = Compile(ctx, s, {file}, {"xref"});
  if (!compiled.ok()) return compiled.error();
  const CompiledFile& f = compiled->Files[0];
  XrefResult r;
  FillCompileHeader(r, s, f, std::move(compiled->Databases));
  r.Offset = std::max<int64_t>(filter.Offset, 0);
  if (f.Xref.empty()) return r;
  auto read = ReadXref(s, f.Xref);
  if (!read.ok()) return base::Errorf("reading the XREF-XML output: %w", read.error());
  int64_t limit = filter.Limit <= 0 ? kDefaultLimit : std::min(filter.Limit, kMaxLimit);
  for (auto& ref : read->References) {
    ++r.Counts[ref.Type];
    if (!filter.Matches(ref)) continue;
    if (r.Total >= r.Offset && static_cast<int64_t>(r.References.size()) < limit) {
      r.References.push_back(std::move(ref));
    }
    ++r.Total;
  }
  int64_t end = r.Offset + static_cast<int64_t>(r.References.size());
  if (end < r.Total) r.NextOffset = end;
  return r;
}

}  // namespace vexo::worker
