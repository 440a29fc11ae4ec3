// Class documentation files in the PCT JsonDocumentation layout: one JSON list with one object
// per class, interface or enum, listing its methods, constructors, destructors, properties and
// temp-tables with ABL-style signature codes. The records below serve reading and writing alike;
// keys are matched without regard to case when reading, and written in the order declared.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/classes/model.h"

namespace vexo::classes {

/// A deprecation object: `message` (always written) and `since`.
struct JsonDocDeprecated {
  std::string Message;
  std::string Since;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("message", &JsonDocDeprecated::Message),
                      Field("since", &JsonDocDeprecated::Since).OmitEmpty()};
  }
};

/// A parameter object.
struct JsonDocParam {
  std::string Name;
  int64_t Extent = 0;    ///< 0 none, -32767 indeterminate, else the count
  std::string Modifier;  ///< the mode with "-" written "_"; "BUFFER" for a buffer parameter
  std::string Type;      ///< a type value

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("name", &JsonDocParam::Name), Field("extent", &JsonDocParam::Extent),
                      Field("modifier", &JsonDocParam::Modifier),
                      Field("type", &JsonDocParam::Type)};
  }
};

/// A method object, used for methods, constructors and destructors.
struct JsonDocMethod {
  std::string Name;
  std::string Signature;
  std::string ReturnType;
  bool Abstract = false;
  bool Static = false;
  int64_t Extent = 0;
  std::string Modifier;
  std::optional<JsonDocDeprecated> Deprecated;
  std::vector<std::string> Comments;
  std::vector<JsonDocParam> Parameters;

  static auto JsonFields() {
    using base::json::Field;
    using M = JsonDocMethod;
    return std::tuple{Field("name", &M::Name),
                      Field("signature", &M::Signature),
                      Field("returnType", &M::ReturnType),
                      Field("abstract", &M::Abstract),
                      Field("static", &M::Static),
                      Field("extent", &M::Extent),
                      Field("modifier", &M::Modifier),
                      Field("deprecated", &M::Deprecated).OmitEmpty(),
                      Field("comments", &M::Comments).OmitEmpty(),
                      Field("parameters", &M::Parameters)};
  }
};

/// A property object (also an enum's members).
struct JsonDocProperty {
  std::string Name;
  std::string Type;
  std::string Modifier;
  std::vector<std::string> Comments;
  std::optional<JsonDocDeprecated> Deprecated;

  static auto JsonFields() {
    using base::json::Field;
    using P = JsonDocProperty;
    return std::tuple{Field("name", &P::Name), Field("type", &P::Type),
                      Field("modifier", &P::Modifier), Field("comments", &P::Comments).OmitEmpty(),
                      Field("deprecated", &P::Deprecated).OmitEmpty()};
  }
};

/// A table object: a temp-table, a before-table or a buffer on a temp-table.
struct JsonDocTable {
  std::string Name;
  std::string Modifier;
  bool NoUndo = false;
  std::vector<std::string> Comments;

  static auto JsonFields() {
    using base::json::Field;
    using T = JsonDocTable;
    return std::tuple{Field("name", &T::Name), Field("modifier", &T::Modifier),
                      Field("noundo", &T::NoUndo), Field("comments", &T::Comments).OmitEmpty()};
  }
};

/// A class object.
struct JsonDocClass {
  std::string ClassName;
  std::string Inherits;
  bool Abstract = false;
  bool Final = false;
  bool Interface = false;
  bool Serializable = false;
  bool Enum = false;
  std::optional<JsonDocDeprecated> Deprecated;
  bool UseWidgetPool = false;
  std::vector<std::string> Interfaces;
  std::vector<std::string> Comments;
  std::vector<JsonDocMethod> Methods;
  std::vector<JsonDocMethod> Constructors;
  std::vector<JsonDocMethod> Destructors;
  std::vector<JsonDocProperty> Properties;
  std::vector<JsonDocTable> Tables;

  static auto JsonFields() {
    using base::json::Field;
    using C = JsonDocClass;
    return std::tuple{Field("className", &C::ClassName),
                      Field("inherits", &C::Inherits),
                      Field("abstract", &C::Abstract),
                      Field("final", &C::Final),
                      Field("interface", &C::Interface),
                      Field("serializable", &C::Serializable),
                      Field("enum", &C::Enum),
                      Field("deprecated", &C::Deprecated).OmitEmpty(),
                      Field("useWidgetPool", &C::UseWidgetPool),
                      Field("interfaces", &C::Interfaces),
                      Field("comments", &C::Comments).OmitEmpty(),
                      Field("methods", &C::Methods),
                      Field("constructors", &C::Constructors),
                      Field("destructors", &C::Destructors),
                      Field("properties", &C::Properties),
                      Field("tables", &C::Tables)};
  }
};

/// A type the documentation writer could not qualify.
struct TypeIssue {
  std::string Class;   ///< the class being written
  std::string Member;  ///< the member whose type it is; empty for inherits and implements
  std::string Type;    ///< as written; "LIKE " and the name for a LIKE parameter
  std::string Reason;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("class", &TypeIssue::Class),
                      Field("member", &TypeIssue::Member).OmitEmpty(),
                      Field("type", &TypeIssue::Type), Field("reason", &TypeIssue::Reason)};
  }
};

/// The classes a documentation file describes, in its order, with the source "jsondoc".
/// The file is read only when it lies in one of `roots` (platform::ReadInside). Errors: the read
/// failure; the decoding failure when the text is not a JSON list of objects.
base::Result<std::vector<Class>> ReadJSONDoc(const std::string& path,
                                             const std::vector<std::string>& roots);

/// The classes of a documentation file's text (what ReadJSONDoc reads).
base::Result<std::vector<Class>> ParseJSONDoc(std::string_view text);

/// The extent text of a file's integer extent: 0 none, negative "indeterminate", else the count.
std::string JsonDocExtent(int64_t extent);

/// The integer extent of an extent text: 0 for none (or a text that is not a number), -32767
/// for "indeterminate", else the count.
int64_t JsonDocExtentValue(std::string_view extent);

/// The type name of a code ("C" gives CHARACTER); any other value unchanged.
std::string TypeOfCode(std::string_view code);

/// The code of a built-in type name (upper-cased first), or "" when it has none.
std::string CodeOfType(std::string_view type);

}  // namespace vexo::classes
