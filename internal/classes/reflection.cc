/*
 * Converts a JSON class description produced by reflection into the program's Class model.
 * FromReflection parses the text and decodes it into the ReflClass, ReflMember and ReflParam
 * mirror structs through their JsonFields tables. It then builds one Member per reflected entry,
 * using the Refl helpers to turn type names, extents and access levels into upper-case keyword
 * spellings. A failure in parsing or decoding, or a non-empty error field, returns early as the
 * Result's error.
 */
#include "internal/classes/reflection.h"

#include <map>
#include <optional>

#include "internal/base/format.h"
#include "internal/base/json.h"
#include "internal/base/strings.h"

namespace vexo::classes {
namespace {

using base::json::Field;

struct ReflParam {
  std::string Name, Mode, DataType, DataTypeName;
  std::optional<int64_t> Extent;
  // Pairs each JSON key with the member it fills when base::json::Decode reads a parameter object.
  static auto JsonFields() {
    return std::tuple{Field("name", &ReflParam::Name), Field("mode", &ReflParam::Mode),
                      Field("dataType", &ReflParam::DataType),
                      Field("dataTypeName", &ReflParam::DataTypeName),
                      Field("extent", &ReflParam::Extent)};
  }
};

// One shape is shared by constructors, methods, properties, events and variables, and each kind
// reads only some fields. Methods use the Return fields, properties use DataType with Get and Set,
// and constructors and events use only Parameters.
struct ReflMember {
  std::string Name, Access;
  bool Static = false, Abstract = false, Final = false, Override = false;
  std::string ReturnType, ReturnTypeName;
  std::optional<int64_t> ReturnExtent;
  std::string DataType, DataTypeName;
  std::optional<int64_t> Extent;
  std::string Get, Set;
  std::vector<ReflParam> Parameters;
  static auto JsonFields() {
    using M = ReflMember;
    return std::tuple{Field("name", &M::Name),
                      Field("access", &M::Access),
                      Field("static", &M::Static),
                      Field("abstract", &M::Abstract),
                      Field("final", &M::Final),
                      Field("override", &M::Override),
                      Field("returnType", &M::ReturnType),
                      Field("returnTypeName", &M::ReturnTypeName),
                      Field("returnExtent", &M::ReturnExtent),
                      Field("dataType", &M::DataType),
                      Field("dataTypeName", &M::DataTypeName),
                      Field("extent", &M::Extent),
                      Field("get", &M::Get),
                      Field("set", &M::Set),
                      Field("parameters", &M::Parameters)};
  }
};

struct ReflClass {
  // A non-empty Error marks a failed reflection, and FromReflection returns it before reading
  // anything else.
  std::string Name, Error, Inherits;
  std::vector<std::string> Interfaces;
  bool Interface = false, Abstract = false, Final = false, Serializable = false, Enum = false,
       FlagsEnum = false;
  // Enum values arrive as one comma-separated string, not as a list.
  std::string EnumNames;
  std::vector<ReflMember> Constructors, Methods, Properties, Events, Variables;
  static auto JsonFields() {
    using C = ReflClass;
    return std::tuple{Field("name", &C::Name),           Field("error", &C::Error),
                      Field("inherits", &C::Inherits),   Field("interfaces", &C::Interfaces),
                      Field("interface", &C::Interface), Field("abstract", &C::Abstract),
                      Field("final", &C::Final),         Field("serializable", &C::Serializable),
                      Field("enum", &C::Enum),           Field("flagsEnum", &C::FlagsEnum),
                      Field("enumNames", &C::EnumNames), Field("constructors", &C::Constructors),
                      Field("methods", &C::Methods),     Field("properties", &C::Properties),
                      Field("events", &C::Events),       Field("variables", &C::Variables)};
  }
};

// "Object" with a class name yields that name. Listed camel-case names get hyphenated keywords,
// and any other type is upper-cased: "Integer" gives "INTEGER", and "Object" with an empty name
// gives "OBJECT".
std::string ReflType(const std::string& type, const std::string& name) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {"DateTimeTZ", "DATETIME-TZ"},
      {"COMHandle", "COM-HANDLE"},
      {"DataSet", "DATASET"},
      {"DataSetHandle", "DATASET-HANDLE"},
      {"TableHandle", "TABLE-HANDLE"},
      {"UnsignedByte", "UNSIGNED-BYTE"},
      {"UnsignedShort", "UNSIGNED-SHORT"},
      {"UnsignedInt", "UNSIGNED-INTEGER"},
      {"UnsignedInt64", "UNSIGNED-INT64"},
      {"SingleCharacter", "SINGLE-CHARACTER"},
      {"AnyType", "ANY-TYPE"}};
  if (type == "Object" && !name.empty()) return name;
  auto it = kTypes.find(type);
  return it != kTypes.end() ? it->second : base::Upper(type);
}

// Serves parameters: a missing or negative extent gives "indeterminate", 0 gives "" and 3 gives
// "3".
std::string ReflExtent(const std::optional<int64_t>& extent) {
  if (!extent || *extent < 0) return "indeterminate";
  return *extent == 0 ? "" : std::to_string(*extent);
}

// Unlike ReflExtent, a missing extent means "not an array" here and gives "". Only a negative
// value gives "indeterminate".
std::string ReflExtentOpt(const std::optional<int64_t>& extent) {
  if (!extent || *extent == 0) return "";
  return *extent < 0 ? "indeterminate" : std::to_string(*extent);
}

// The two-word package access levels need a hyphen. Any other value, such as "Public", is simply
// upper-cased.
std::string ReflAccessOpt(const std::string& access) {
  if (access == "PackagePrivate") return "PACKAGE-PRIVATE";
  if (access == "PackageProtected") return "PACKAGE-PROTECTED";
  return base::Upper(access);
}

// The output order is fixed as STATIC, ABSTRACT, OVERRIDE, FINAL, whatever the JSON holds.
std::vector<std::string> ReflModifiers(const ReflMember& m) {
  std::vector<std::string> out;
  if (m.Static) out.push_back("STATIC");
  if (m.Abstract) out.push_back("ABSTRACT");
  if (m.Override) out.push_back("OVERRIDE");
  if (m.Final) out.push_back("FINAL");
  return out;
}

std::vector<Parameter> ReflParams(const std::vector<ReflParam>& params) {
  std::vector<Parameter> out;
  for (const auto& rp : params) {
    Parameter p;
    // A "Buffer" mode gives no mode keyword, because such a parameter is expressed through its
    // BUFFER type and Table.
    p.Mode = rp.Mode == "Buffer"        ? ""
             : rp.Mode == "InputOutput" ? "INPUT-OUTPUT"
                                        : base::Upper(rp.Mode);
    p.Name = rp.Name;
    p.Type = ReflType(rp.DataType, rp.DataTypeName);
    p.Extent = ReflExtent(rp.Extent);
    // For table and dataset parameters, the table or dataset name in DataTypeName replaces the
    // parameter name when one is given.
    if ((p.Type == "TABLE" || p.Type == "TABLE-HANDLE" || p.Type == "DATASET" ||
         p.Type == "DATASET-HANDLE") &&
        !rp.DataTypeName.empty()) {
      p.Name = rp.DataTypeName;
    }
    if (p.Type == "BUFFER") p.Table = rp.DataTypeName;
    out.push_back(std::move(p));
  }
  return out;
}

// Fills the fields every member kind shares. Constructors pass modifiers=false, so they never
// carry modifiers.
Member Base(std::string kind, const ReflMember& r, bool modifiers) {
  Member m;
  m.Kind = std::move(kind);
  m.Name = r.Name;
  m.Access = ReflAccessOpt(r.Access);
  if (modifiers) m.Modifiers = ReflModifiers(r);
  return m;
}

}  // namespace

base::Result<Class> FromReflection(std::string_view raw) {
  auto value = base::json::Parse(raw);
  if (!value.ok()) return value.error();
  auto d = base::json::Decode<ReflClass>(*value);
  if (!d.ok()) return d.error();
  // Produces a message such as "Name: Error".
  if (!d->Error.empty()) return base::Errorf("%s: %s", d->Name, d->Error);
  Class c;
  c.Name = d->Name;
  c.Source = "reflection";
  // When Interface and Enum are both set, the interface kind wins.
  c.Kind = d->Interface ? "interface" : d->Enum ? "enum" : "class";
  // An interface's listed interfaces are its parents, so they go to Inherits, while a class
  // implements them.
  if (d->Interface) {
    c.Inherits = d->Interfaces;
  } else {
    c.Implements = d->Interfaces;
    // The implicit root base is left out. For an enum, any Progress.Lang. base is dropped too, so
    // "Progress.Lang.Object" leaves Inherits empty.
    bool builtin_base = d->Inherits == "Progress.Lang.Object" ||
                        (d->Enum && d->Inherits.starts_with("Progress.Lang."));
    if (!d->Inherits.empty() && !builtin_base) c.Inherits = {d->Inherits};
  }
  // ABSTRACT is skipped for interfaces and FINAL for enums.
  if (d->Abstract && !d->Interface) c.Modifiers.push_back("ABSTRACT");
  if (d->Final && !d->Enum) c.Modifiers.push_back("FINAL");
  if (d->Serializable) c.Modifiers.push_back("SERIALIZABLE");
  if (d->FlagsEnum) c.Modifiers.push_back("FLAGS");

  // Every member passes through Sign before it is appended. Members end up in a fixed order: enum
  // values, then constructors, methods, properties, events and variables.
  auto add = [&c](Member m) {
    m.Sign();
    c.Members.push_back(std::move(m));
  };
  if (d->Enum) {
    size_t start = 0;
    const std::string& names = d->EnumNames;
    // Using <= lets a trailing comma produce one last empty piece. Tracing "A,,B," gives "A", "",
    // "B" and "", and the empty pieces are skipped. An empty string yields a single empty piece
    // and no members.
    while (start <= names.size()) {
      size_t comma = names.find(',', start);
      std::string item =
          names.substr(start, comma == std::string::npos ? names.npos : comma - start);
      if (!item.empty()) {
        Member m;
        m.Kind = "enum-member";
        m.Name = item;
        m.Access = "PUBLIC";
        add(std::move(m));
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  for (const auto& r : d->Constructors) {
    Member m = Base("constructor", r, false);
    // The constructor name comes from the class name without its qualifier, not from the reflected
    // entry.
    m.Name = std::string(base::Unqualified(c.Name));
    m.Parameters = ReflParams(r.Parameters);
    add(std::move(m));
  }
  for (const auto& r : d->Methods) {
    Member m = Base("method", r, true);
    m.Type = ReflType(r.ReturnType, r.ReturnTypeName);
    // Uses the optional form, so a method whose return extent is missing or zero gets "".
    m.Extent = ReflExtentOpt(r.ReturnExtent);
    m.Parameters = ReflParams(r.Parameters);
    add(std::move(m));
  }
  // Properties reflected on an enum are not emitted.
  if (!d->Enum) {
    for (const auto& r : d->Properties) {
      Member m = Base("property", r, true);
      m.Type = ReflType(r.DataType, r.DataTypeName);
      m.Extent = ReflExtentOpt(r.Extent);
      m.Get = ReflAccessOpt(r.Get);
      m.Set = ReflAccessOpt(r.Set);
      add(std::move(m));
    }
  }
  for (const auto& r : d->Events) {
    Member m = Base("event", r, true);
    m.Parameters = ReflParams(r.Parameters);
    add(std::move(m));
  }
  for (const auto& r : d->Variables) {
    Member m = Base("variable", r, true);
    m.Type = ReflType(r.DataType, r.DataTypeName);
    m.Extent = ReflExtentOpt(r.Extent);
    add(std::move(m));
  }
  return c;
}

}  // namespace vexo::classes
