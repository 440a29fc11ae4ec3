/*
 * Converts documentation JSON into the project's Class model. ParseJSONDoc decodes the text into
 * JsonDoc records, then builds one Class per named object, turning its constructors, destructors,
 * methods, properties and temp-tables into Members in that order. Short type codes are expanded
 * through a fixed table, and Sign builds each Member's signature once its fields are set.
 * ReadJSONDoc adds a file read limited to the given roots.
 */
#include "internal/classes/jsondoc.h"

#include <map>

#include "internal/base/strings.h"
#include "internal/classes/doc.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"

namespace vexo::classes {
namespace {

using Table = std::map<std::string, std::string, std::less<>>;

// Short type codes to ABL type names; lookups are case-sensitive, so "lc" is not LONGCHAR.
// std::less<> lets find take a string_view without building a string.
const Table& CodeTable() {
  static const Table kTable = {
      {"C", "CHARACTER"}, {"I", "INTEGER"},   {"64", "INT64"},    {"DE", "DECIMAL"},
      {"B", "LOGICAL"},   {"D", "DATE"},      {"DT", "DATETIME"}, {"DTZ", "DATETIME-TZ"},
      {"H", "HANDLE"},    {"LC", "LONGCHAR"}, {"M", "MEMPTR"},    {"RAW", "RAW"},
      {"REC", "RECID"},   {"ROW", "ROWID"},   {"V", "VOID"},      {"CH", "COM-HANDLE"}};
  return kTable;
}

// Built once by swapping CodeTable's keys and values, which stays one-to-one because each type
// name appears once; WIDGET-HANDLE is added as a second name for H.
const Table& ReverseCodeTable() {
  static const Table kTable = [] {
    Table t;
    for (const auto& [code, type] : CodeTable()) t[type] = code;
    t["WIDGET-HANDLE"] = "H";
    return t;
  }();
  return kTable;
}

std::optional<Deprecated> FromDoc(const std::optional<JsonDocDeprecated>& d) {
  if (!d) return std::nullopt;
  return Deprecated{d->Since, d->Message};
}

Member FromMethod(const JsonDocMethod& j, const std::string& kind) {
  Member m;
  m.Kind = kind;
  m.Name = j.Name;
  m.Access = base::Upper(j.Modifier);
  m.Doc = JoinParagraphs(j.Comments);
  m.Deprecated = FromDoc(j.Deprecated);
  // Return type and extent are read only for methods, so a constructor's returnType and extent are
  // ignored.
  if (kind == "method") {
    m.Type = TypeOfCode(j.ReturnType);
    m.Extent = JsonDocExtent(j.Extent);
  }
  if (j.Static) m.Modifiers.push_back("STATIC");
  if (j.Abstract) m.Modifiers.push_back("ABSTRACT");
  for (const auto& jp : j.Parameters) {
    Parameter p;
    std::string mode = jp.Modifier;
    // Modes are written with "_" for "-": "input_output" becomes INPUT-OUTPUT after upper-casing.
    for (char& c : mode) {
      if (c == '_') c = '-';
    }
    p.Mode = base::Upper(mode);
    p.Name = jp.Name;
    p.Type = TypeOfCode(jp.Type);
    p.Extent = JsonDocExtent(jp.Extent);
    // A buffer parameter drops its mode and carries "BUFFER" as its type, replacing the type given
    // in the file.
    if (p.Mode == "BUFFER") {
      p.Mode.clear();
      p.Type = "BUFFER";
    }
    m.Parameters.push_back(std::move(p));
  }
  // Called last, as the signature is built from the fields filled in above.
  m.Sign();
  return m;
}

}  // namespace

std::string JsonDocExtent(int64_t extent) {
  if (extent == 0) return "";
  // Any negative count, -1 as well as -32767, reads as indeterminate.
  if (extent < 0) return "indeterminate";
  return std::to_string(extent);
}

int64_t JsonDocExtentValue(std::string_view extent) {
  if (extent.empty()) return 0;
  if (extent == "indeterminate") return -32767;
  int64_t v = 0;
  for (char c : extent) {
    // A sign or any other non-digit gives 0. Checking v before each multiply keeps it far below
    // the int64 limit: once v passes 1,000,000,000, the next digit returns 0.
    if (c < '0' || c > '9' || v > 1'000'000'000) return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::string TypeOfCode(std::string_view code) {
  auto it = CodeTable().find(code);
  return it == CodeTable().end() ? std::string(code) : it->second;
}

std::string CodeOfType(std::string_view type) {
  auto it = ReverseCodeTable().find(base::Upper(type));
  return it == ReverseCodeTable().end() ? "" : it->second;
}

base::Result<std::vector<Class>> ParseJSONDoc(std::string_view text) {
  auto value = base::json::Parse(text);
  if (!value.ok()) return value.error();
  auto objects = base::json::Decode<std::vector<JsonDocClass>>(*value);
  if (!objects.ok()) return objects.error();
  std::vector<Class> out;
  for (const auto& j : *objects) {
    // Objects with no class name are skipped rather than failing the whole list.
    if (j.ClassName.empty()) continue;
    Class c;
    c.Name = j.ClassName;
    // Interface wins over enum when both flags are set.
    c.Kind = j.Interface ? "interface" : j.Enum ? "enum" : "class";
    c.Source = "jsondoc";
    c.Doc = JoinParagraphs(j.Comments);
    c.Deprecated = FromDoc(j.Deprecated);
    // An interface's interfaces list becomes its Inherits and its inherits key is ignored; a class
    // keeps that list as Implements plus at most one parent.
    if (j.Interface) {
      c.Inherits = j.Interfaces;
    } else {
      c.Implements = j.Interfaces;
      if (!j.Inherits.empty()) c.Inherits = {j.Inherits};
    }
    if (j.Abstract) c.Modifiers.push_back("ABSTRACT");
    if (j.Final) c.Modifiers.push_back("FINAL");
    if (j.Serializable) c.Modifiers.push_back("SERIALIZABLE");
    if (j.UseWidgetPool) c.Modifiers.push_back("USE-WIDGET-POOL");
    for (const auto& m : j.Constructors) c.Members.push_back(FromMethod(m, "constructor"));
    for (const auto& m : j.Destructors) c.Members.push_back(FromMethod(m, "destructor"));
    for (const auto& m : j.Methods) c.Members.push_back(FromMethod(m, "method"));
    for (const auto& p : j.Properties) {
      Member m;
      m.Name = p.Name;
      m.Doc = JoinParagraphs(p.Comments);
      m.Deprecated = FromDoc(p.Deprecated);
      // A property typed as its own enum, compared ignoring case, is an enum member: public, with
      // no type.
      if (j.Enum && base::EqualFold(p.Type, j.ClassName)) {
        m.Kind = "enum-member";
        m.Access = "PUBLIC";
      } else {
        m.Kind = "property";
        m.Access = base::Upper(p.Modifier);
        m.Type = TypeOfCode(p.Type);
      }
      m.Sign();
      c.Members.push_back(std::move(m));
    }
    for (const auto& t : j.Tables) {
      Member m;
      m.Kind = "temp-table";
      m.Name = t.Name;
      m.Access = base::Upper(t.Modifier);
      m.NoUndo = t.NoUndo;
      m.Doc = JoinParagraphs(t.Comments);
      m.Sign();
      c.Members.push_back(std::move(m));
    }
    out.push_back(std::move(c));
  }
  return out;
}

base::Result<std::vector<Class>> ReadJSONDoc(const std::string& path,
                                             const std::vector<std::string>& roots) {
  auto text = platform::ReadInside(path, roots, platform::FileKind::kDocs);
  if (!text.ok()) return text.error();
  return ParseJSONDoc(*text);
}

}  // namespace vexo::classes
