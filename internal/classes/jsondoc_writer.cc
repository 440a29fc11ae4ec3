// The JsonDocumentation writer: classes of a catalog written as one class documentation file,
// every type named by its full name where the catalog, the library or the built-in classes
// know it.
#include <algorithm>
#include <deque>

#include "internal/base/strings.h"
#include "internal/classes/catalog.h"

namespace vexo::classes {
namespace {

// The cap on names gathered by Closure; it is checked before each level, so the names of the level
// in progress are all still added.
constexpr size_t kMaxInterfaces = 64;
// Reason recorded in Issues by QualifyType when no step of its lookup resolves a name.
constexpr const char* kUnqualified =
    "not found through the class's USING statements, the PROPATH, OpenEdge's library source or "
    "the built-in classes; written unqualified";
// Reason recorded by LikeType when the LIKE target is not a variable or property of the class.
constexpr const char* kLikeField =
    "a parameter LIKE a database field: its type isn't in the source; written as CHARACTER";

// Access as written in the document: empty access is "public", PACKAGE-PRIVATE becomes "private",
// and anything else is lowercased, so "PACKAGE-PROTECTED" gives "package-protected".
std::string AccessRule(std::string_view access) {
  if (access.empty()) return "public";
  if (access == "PACKAGE-PRIVATE") return "private";
  return base::Lower(access);
}

// The letters that end a signature; PUBLIC, empty or any unlisted access all give "U".
std::string AccessLetters(std::string_view access) {
  if (access == "PROTECTED") return "T";
  if (access == "PRIVATE") return "V";
  if (access == "PACKAGE-PROTECTED") return "PT";
  if (access == "PACKAGE-PRIVATE") return "PV";
  return "U";
}

// Code for table and dataset parameter kinds; "" means an ordinary type, which Method sends
// through TypeValue instead.
std::string KindCode(std::string_view type) {
  if (type == "TABLE") return "T";
  if (type == "TABLE-HANDLE") return "TH";
  if (type == "DATASET") return "D";
  if (type == "DATASET-HANDLE") return "DH";
  return "";
}

// Case-insensitive match against a fixed list of Progress.Lang short names, used by QualifyType
// when neither the catalog nor the built-in predicate knows "Progress.Lang." plus the name.
bool ShortProgressLang(std::string_view name) {
  static const char* const kNames[] = {
      "Object",       "Class",          "Enum",          "FlagsEnum",    "Error",     "AppError",
      "SysError",     "SoapFaultError", "ProError",      "Stop",         "StopError", "StopAfter",
      "LockConflict", "UserInterrupt",  "ParameterList", "OERequestInfo"};
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&](const char* n) { return base::EqualFold(n, name); });
}

// Splits the doc text at each '\n' with no trimming, so a trailing newline gives a last empty
// line. A blank line goes between text and tags only when both exist: doc "Adds." and tag "@param
// a the first" give ["Adds.", "", "@param a the first"]. Empty doc and no tags give an empty list.
std::vector<std::string> Comments(const std::string& doc, const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  if (!doc.empty()) {
    size_t start = 0;
    for (;;) {
      size_t nl = doc.find('\n', start);
      // On the last line nl is npos, which as a length takes the rest of the text.
      out.push_back(doc.substr(start, nl == std::string::npos ? nl : nl - start));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  if (!out.empty() && !tags.empty()) out.emplace_back();
  out.insert(out.end(), tags.begin(), tags.end());
  return out;
}

std::optional<JsonDocDeprecated> ToDoc(const std::optional<Deprecated>& d) {
  if (!d) return std::nullopt;
  return JsonDocDeprecated{d->Message, d->Since};
}

// Builds a public method record from fixed parts; used for the synthesized enum methods and for
// the implicit constructors.
JsonDocMethod EnumMethod(std::string name, std::string signature, std::string returns,
                         bool is_static, std::vector<JsonDocParam> params) {
  JsonDocMethod m;
  m.Name = std::move(name);
  m.Signature = std::move(signature);
  m.ReturnType = std::move(returns);
  m.Static = is_static;
  m.Modifier = "public";
  m.Parameters = std::move(params);
  return m;
}

// Turns catalog classes into documentation records; one Writer serves a whole WriteJSONDoc call.
// Write sets cls_ and every private helper reads it, so helpers only work inside Write. Issues
// gathers unresolved types from all classes in the order they were met.
class Writer {
 public:
  Writer(Catalog& cat, const BuiltInPredicate& builtin) : cat_(cat), builtin_(builtin) {}

  // Class defaults come first, then the kind decides inheritance: enums get fixed Progress.Lang
  // parents and synthesized methods, interfaces list their INHERITS names as interfaces, and
  // classes take their first INHERITS name as parent. Implicit constructors are added only for
  // kind "class", after the declared members.
  JsonDocClass Write(const Class& c) {
    cls_ = &c;
    JsonDocClass j;
    j.ClassName = c.Name;
    j.Inherits = "Progress.Lang.Object";
    j.Deprecated = ToDoc(c.Deprecated);
    j.Comments = Comments(c.Doc, {});
    j.Abstract = base::Contains(c.Modifiers, "ABSTRACT");
    j.Final = base::Contains(c.Modifiers, "FINAL");
    j.Serializable = base::Contains(c.Modifiers, "SERIALIZABLE");
    j.UseWidgetPool = base::Contains(c.Modifiers, "USE-WIDGET-POOL");
    if (c.Kind == "enum") {
      bool flags = base::Contains(c.Modifiers, "FLAGS");
      // Enums are always written final and serializable, whatever their modifiers say.
      j.Enum = j.Final = j.Serializable = true;
      j.Inherits = flags ? "Progress.Lang.FlagsEnum" : "Progress.Lang.Enum";
      j.Methods = EnumMethods(c.Name, flags);
    } else if (c.Kind == "interface") {
      j.Interface = true;
      // For interfaces INHERITS names go through Closure as interfaces, and Inherits keeps
      // Progress.Lang.Object.
      j.Interfaces = Closure(c.Inherits, c.Imports);
    } else {
      // Only the first INHERITS name is used; the empty member name marks issues found here as
      // class-level.
      if (!c.Inherits.empty()) j.Inherits = QualifyType(c.Inherits.front(), c.Imports, "");
      j.Interfaces = Closure(c.Implements, c.Imports);
    }
    for (const auto& m : c.Members) AddMember(j, m);
    if (c.Kind == "class") ImplicitConstructors(j);
    return j;
  }

  // Unresolved types met so far, one entry per failed QualifyType or LikeType call, so a type
  // missing twice is listed twice.
  std::vector<TypeIssue> Issues;

 private:
  // A name counts as known when the catalog finds it or the built-in predicate, if one was given,
  // accepts it.
  bool Known(const std::string& name) {
    return cat_.Lookup(name) != nullptr || (builtin_ && builtin_(name));
  }

  void Issue(const std::string& member, const std::string& type, const char* reason) {
    Issues.push_back({cls_->Name, member, type, reason});
  }

  // Resolution order: quotes stripped, generic arguments qualified one by one, then the catalog's
  // USING-based qualification if it yields a dotted name, then each package import ending in '.',
  // then Progress.Lang. Unresolved names are recorded and returned as written. Example with
  // package import "a.": "List<Customer>" becomes "a.List<a.Customer>".
  std::string QualifyType(std::string_view raw, const std::vector<std::string>& imports,
                          const std::string& member) {
    std::string name(raw);
    // A quoted name such as "System.Object" is resolved without its quotes.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
      name = name.substr(1, name.size() - 2);
    }
    if (size_t lt = name.find('<'); lt != std::string::npos) {
      std::string base = name.substr(0, lt);
      std::string args = name.substr(lt + 1);
      // Only a final '>' is removed, closing the outer argument list.
      if (args.ends_with('>')) args.pop_back();
      std::vector<std::string> parts;
      int depth = 0;
      size_t start = 0;
      for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == '<') ++depth;
        if (args[i] == '>') --depth;
        // Depth keeps commas of nested generics inside one part: "Map<A,List<B,C>>" splits into
        // "A" and "List<B,C>".
        if (args[i] == ',' && depth == 0) {
          parts.push_back(args.substr(start, i - start));
          start = i + 1;
        }
      }
      parts.push_back(args.substr(start));
      std::string out = QualifyType(base, imports, member) + "<";
      for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ",";
        // Parts are trimmed and rejoined without spaces, so "Map<K, V>" comes back as "...<K,V>"
        // with each part qualified.
        out += QualifyType(base::TrimSpace(parts[i]), imports, member);
      }
      return out + ">";
    }
    // Only a dotted result is taken from the catalog; an undotted one falls through to the package
    // imports.
    std::string q = cat_.Qualify(name, imports);
    if (q.find('.') != std::string::npos) return q;
    for (const auto& imp : imports) {
      if (imp.ends_with('.') && Known(imp + name)) return imp + name;
    }
    std::string lang = "Progress.Lang." + name;
    if (Known(lang) || ShortProgressLang(name)) return lang;
    Issue(member, name, kUnqualified);
    return name;
  }

  // The value written for a type, and its code in a signature.
  std::pair<std::string, std::string> TypeValue(std::string_view type, const std::string& member) {
    // Types with a code (INTEGER gives "I", as the tests show) use it for both halves. Others drop
    // a leading "CLASS ", are qualified, and get "Z" before the qualified name in the signature
    // code.
    if (std::string code = CodeOfType(type); !code.empty()) return {code, code};
    std::string t(type);
    if (t.size() > 5 && t.starts_with("CLASS ")) t = t.substr(6);
    std::string q = QualifyType(t, cls_->Imports, member);
    return {q, "Z" + q};
  }

  // Only this class's own variables and properties are searched, case-insensitively, and the first
  // with a type wins. "LIKE vLike" on a DECIMAL variable gives DECIMAL; a database field such as
  // "LIKE Customer.Name" falls back to CHARACTER with an issue.
  std::string LikeType(const std::string& like, const std::string& member) {
    for (const auto& m : cls_->Members) {
      if ((m.Kind == "variable" || m.Kind == "property") && base::EqualFold(m.Name, like) &&
          !m.Type.empty()) {
        return m.Type;
      }
    }
    Issue(member, "LIKE " + like, kLikeField);
    return "CHARACTER";
  }

  // Breadth-first walk over interfaces and what they inherit. Each level carries the USING list of
  // the class that named it, because an inherited interface name resolves against its own
  // declaring file. Names seen before, compared case-insensitively, are skipped and not expanded,
  // which also ends an interface that inherits itself.
  std::vector<std::string> Closure(const std::vector<std::string>& names,
                                   const std::vector<std::string>& imports) {
    std::vector<std::string> result;
    std::deque<std::pair<std::vector<std::string>, std::vector<std::string>>> levels;
    levels.push_back({names, imports});
    // The cap on names also ends cycles in interface inheritance.
    while (!levels.empty() && result.size() < kMaxInterfaces) {
      auto [level, using_list] = std::move(levels.front());
      levels.pop_front();
      for (const auto& n : level) {
        std::string q = QualifyType(n, using_list, "");
        bool seen = std::any_of(result.begin(), result.end(),
                                [&](const std::string& r) { return base::EqualFold(r, q); });
        if (seen) continue;
        result.push_back(q);
        // Lookup uses the name without generic arguments; interfaces the catalog doesn't hold add
        // nothing further.
        if (auto c = cat_.Lookup(q.substr(0, q.find('<'))))
          levels.push_back({c->Inherits, c->Imports});
      }
    }
    return result;
  }

  // Shared by methods, constructors and destructors. The signature is the name, each parameter's
  // code in order, then "S" for static, "A" for abstract and the access letters. Only a "method"
  // with a declared type gets a return type and extent; everything else returns "V".
  JsonDocMethod Method(const Member& m) {
    JsonDocMethod j;
    j.Name = m.Name;
    j.Static = base::Contains(m.Modifiers, "STATIC");
    // ABSTRACT is ignored inside an interface, so its methods carry no "A" in the signature.
    j.Abstract = base::Contains(m.Modifiers, "ABSTRACT") && cls_->Kind != "interface";
    j.Deprecated = ToDoc(m.Deprecated);
    j.Comments = Comments(m.Doc, m.DocTags);
    // A static constructor is always written private and gets no access letters in its signature.
    bool static_ctor = m.Kind == "constructor" && j.Static;
    j.Modifier = static_ctor ? "private" : AccessRule(m.Access);
    if (m.Kind == "method" && !m.Type.empty()) {
      j.ReturnType = TypeValue(m.Type, m.Name).first;
      j.Extent = JsonDocExtentValue(m.Extent);
    } else {
      j.ReturnType = "V";
    }
    std::vector<std::string> codes;
    for (const auto& p : m.Parameters) {
      JsonDocParam jp;
      jp.Name = p.Name;
      jp.Extent = JsonDocExtentValue(p.Extent);
      jp.Modifier = p.Mode;
      // Dashes become underscores, so INPUT-OUTPUT is written as INPUT_OUTPUT.
      std::replace(jp.Modifier.begin(), jp.Modifier.end(), '-', '_');
      // Modes other than the four listed add no prefix letter.
      std::string letter = p.Mode == "INPUT"          ? "I"
                           : p.Mode == "OUTPUT"       ? "O"
                           : p.Mode == "INPUT-OUTPUT" ? "M"
                           : p.Mode == "RETURN"       ? "R"
                                                      : "";
      std::string code;
      // A BUFFER parameter's code is "B" alone: no mode letter and no "[]" even with an extent.
      if (p.Type == "BUFFER") {
        jp.Modifier = "BUFFER";
        jp.Type = "V";
        code = "B";
      } else {
        // Table and dataset kinds keep their type word; OUTPUT TABLE gives code "OT".
        if (std::string kind = KindCode(p.Type); !kind.empty()) {
          jp.Type = p.Type;
          code = letter + kind;
        } else {
          // LIKE is resolved first, so "INPUT d LIKE vLike" with vLike DECIMAL gives code "IDE".
          std::string type = p.Like.empty() ? p.Type : LikeType(p.Like, m.Name);
          auto [value, type_code] = TypeValue(type, m.Name);
          jp.Type = value;
          code = letter + type_code;
        }
        // Any nonzero extent, including the value written for an unsized EXTENT, adds "[]":
        // "OUTPUT b AS INTEGER EXTENT" gives "OI[]".
        if (jp.Extent != 0) code += "[]";
      }
      codes.push_back(code);
      j.Parameters.push_back(std::move(jp));
    }
    j.Signature = m.Name + "(";
    for (size_t i = 0; i < codes.size(); ++i) j.Signature += (i ? "," : "") + codes[i];
    j.Signature += ")";
    if (j.Static) j.Signature += "S";
    if (j.Abstract) j.Signature += "A";
    // Example: a PACKAGE-PRIVATE STATIC method ends in ")SPV".
    if (!static_ctor) j.Signature += AccessLetters(m.Access);
    return j;
  }

  // Member kinds not listed here, such as variables, events and datasets, are left out of the
  // document.
  void AddMember(JsonDocClass& j, const Member& m) {
    if (m.Kind == "method") {
      j.Methods.push_back(Method(m));
    } else if (m.Kind == "constructor") {
      j.Constructors.push_back(Method(m));
    } else if (m.Kind == "destructor") {
      j.Destructors.push_back(Method(m));
    } else if (m.Kind == "property") {
      JsonDocProperty p;
      p.Name = m.Name;
      p.Type = TypeValue(m.Type, m.Name).first;
      p.Modifier = AccessRule(m.Access);
      p.Comments = Comments(m.Doc, {});
      p.Deprecated = ToDoc(m.Deprecated);
      j.Properties.push_back(std::move(p));
    } else if (m.Kind == "enum-member") {
      JsonDocProperty p;
      p.Name = m.Name;
      p.Type = cls_->Name;
      p.Modifier = "public";
      p.Comments = Comments(m.Doc, {});
      j.Properties.push_back(std::move(p));
    } else if (m.Kind == "temp-table") {
      std::string modifier = AccessRule(m.Access);
      j.Tables.push_back({m.Name, modifier, m.NoUndo, Comments(m.Doc, {})});
      // A BEFORE-TABLE is listed as its own table with the same modifier and NO-UNDO, but no
      // comments.
      if (!m.Before.empty()) j.Tables.push_back({m.Before, modifier, m.NoUndo, {}});
    } else if (m.Kind == "buffer" && !m.Tables.empty()) {
      for (const auto& t : cls_->Members) {
        if (t.Kind != "temp-table" || !base::EqualFold(t.Name, m.Tables.front())) continue;
        // The buffer takes NO-UNDO from the first matching temp-table.
        j.Tables.push_back({m.Name, AccessRule(m.Access), t.NoUndo, Comments(m.Doc, {})});
        break;
      }
    }
  }

  // Adds what the class gets without declaring it: a public default constructor when no instance
  // constructor is declared, and a private static one when a non-constructor member is STATIC and
  // no static constructor exists. Names are unqualified, so a.Thing gives "Thing()U" and
  // "Thing()S".
  void ImplicitConstructors(JsonDocClass& j) {
    std::string short_name(base::Unqualified(cls_->Name));
    bool instance = std::any_of(j.Constructors.begin(), j.Constructors.end(),
                                [](const JsonDocMethod& m) { return !m.Static; });
    if (!instance) {
      j.Constructors.push_back(EnumMethod(short_name, short_name + "()U", "V", false, {}));
    }
    bool static_member =
        std::any_of(cls_->Members.begin(), cls_->Members.end(), [](const Member& m) {
          return m.Kind != "constructor" && base::Contains(m.Modifiers, "STATIC");
        });
    bool static_ctor = std::any_of(j.Constructors.begin(), j.Constructors.end(),
                                   [](const JsonDocMethod& m) { return m.Static; });
    if (static_member && !static_ctor) {
      JsonDocMethod m = EnumMethod(short_name, short_name + "()S", "V", true, {});
      m.Modifier = "private";
      j.Constructors.push_back(std::move(m));
    }
  }

  // The three GetValue/GetEnum methods come first in every enum; FLAGS enums add SetFlag,
  // UnsetFlag and ToggleFlag taking the enum itself, six in all.
  static std::vector<JsonDocMethod> EnumMethods(const std::string& name, bool flags) {
    std::vector<JsonDocMethod> out = {
        EnumMethod("GetValue", "GetValue()U", "64", false, {}),
        EnumMethod("GetEnum", "GetEnum(I64)SU", name, true, {{"value", 0, "INPUT", "64"}}),
        EnumMethod("GetEnum", "GetEnum(IC)SU", name, true, {{"enumMemberName", 0, "INPUT", "C"}}),
    };
    if (flags) {
      for (const char* op : {"SetFlag", "UnsetFlag", "ToggleFlag"}) {
        out.push_back(EnumMethod(op, std::string(op) + "(IZ" + name + ")U", name, false,
                                 {{"flag", 0, "INPUT", name}}));
      }
    }
    return out;
  }

  // Both references are held, so the catalog and the predicate must outlive the Writer.
  Catalog& cat_;
  const BuiltInPredicate& builtin_;
  // The class being written; set by Write.
  const Class* cls_ = nullptr;
};

}  // namespace

// Every class is encoded into one JSON array and sink receives the whole indented text in a single
// call. The issues are returned whether or not the sink fails; an empty class list still writes an
// empty array.
std::pair<std::vector<TypeIssue>, base::Error> Catalog::WriteJSONDoc(
    const std::function<base::Error(std::string_view)>& sink,
    const std::vector<std::shared_ptr<const Class>>& classes, const BuiltInPredicate& builtin) {
  Writer w(*this, builtin);
  std::vector<JsonDocClass> objects;
  for (const auto& c : classes) objects.push_back(w.Write(*c));
  std::string doc = base::json::DumpIndented(base::json::Encode(objects));
  base::Error err = sink(doc);
  return {std::move(w.Issues), err};
}

}  // namespace vexo::classes
