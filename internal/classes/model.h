// The model of an ABL class, interface or enum and its members, whatever it was read from
// (source, OpenEdge's library source, a class documentation file, OpenEdge itself), and the one
// routine that renders a member's ABL-style signature text.
//
// The records are plain values. A Class is shared read-only once a reader has returned it: the
// catalog keeps parsed classes for the life of the process, so readers copy before changing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/base/json.h"

namespace vexo::classes {

/// A deprecation, from a documentation tag or an "@Deprecated" annotation.
struct Deprecated {
  std::string Since;
  std::string Message;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("since", &Deprecated::Since).OmitEmpty(),
                      Field("message", &Deprecated::Message).OmitEmpty()};
  }
};

/// One parameter of a routine, an event's signature or a procedure file.
struct Parameter {
  std::string Mode;  ///< INPUT, OUTPUT, INPUT-OUTPUT, RETURN; empty for a BUFFER parameter
  std::string Name;
  std::string
      Type;  ///< data or class type, or TABLE, TABLE-HANDLE, DATASET, DATASET-HANDLE, BUFFER
  std::string Extent;  ///< "", "indeterminate" or a decimal count
  std::string Like;
  std::string Table;  ///< the table of a BUFFER parameter
  std::string Doc;

  /// The parameter as ABL text: "INPUT pcName AS CHARACTER", "BUFFER b FOR Customer", ...
  std::string Text() const;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("mode", &Parameter::Mode).OmitEmpty(),
                      Field("name", &Parameter::Name),
                      Field("type", &Parameter::Type),
                      Field("extent", &Parameter::Extent).OmitEmpty(),
                      Field("like", &Parameter::Like).OmitEmpty(),
                      Field("table", &Parameter::Table).OmitEmpty(),
                      Field("doc", &Parameter::Doc).OmitEmpty()};
  }
};

/// One temp-table field.
struct Field {
  std::string Name;
  std::string Type;  ///< the normalised data type, or "LIKE " and the field it copies
  std::string Extent;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("name", &Field::Name), Field("type", &Field::Type),
                      Field("extent", &Field::Extent).OmitEmpty()};
  }
};

/// A list of names written as null when it is empty.
struct NullableList : std::vector<std::string> {
  using std::vector<std::string>::vector;
};

/// One temp-table index.
struct Index {
  std::string Name;
  NullableList Fields;  ///< in index order; written as null when the index names no field
  bool Unique = false;
  bool Primary = false;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("name", &Index::Name), Field("fields", &Index::Fields),
                      Field("unique", &Index::Unique).OmitEmpty(),
                      Field("primary", &Index::Primary).OmitEmpty()};
  }
};

/// One data-relation of a dataset.
struct Relation {
  std::string Name;  ///< may be empty: a relation may be unnamed
  std::string Parent;
  std::string Child;
  std::vector<std::string> Fields;  ///< parent and child fields alternating, as written

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("name", &Relation::Name).OmitEmpty(),
                      Field("parent", &Relation::Parent), Field("child", &Relation::Child),
                      Field("fields", &Relation::Fields).OmitEmpty()};
  }
};

/// The source lines of a routine member (filled by AttachCode).
struct Code {
  std::string File;
  int StartLine = 0;
  int EndLine = 0;
  std::string Text;
  bool Truncated = false;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("file", &Code::File), Field("startLine", &Code::StartLine),
                      Field("endLine", &Code::EndLine), Field("text", &Code::Text),
                      Field("truncated", &Code::Truncated).OmitEmpty()};
  }
};

/// One member of a class or of a procedure file. Kinds: method, constructor, destructor,
/// property, variable, event, temp-table, dataset, buffer, enum-member, procedure, function.
struct Member {
  std::string Kind;
  std::string Name;
  std::string Access;
  std::vector<std::string> Modifiers;
  std::string Type;  ///< return, data or delegate type; an enum member's value text
  std::string Extent;
  std::vector<Parameter> Parameters;
  std::string Get;  ///< property: the GET accessor's access; empty without GET
  std::string Set;  ///< property: the SET accessor's access; empty without SET
  std::string Signature;
  std::string Doc;
  std::string Returns;
  std::vector<std::string> DocTags;  ///< not written: kept for the documentation writer
  std::optional<classes::Deprecated> Deprecated;
  std::vector<std::string> Annotations;
  int Line = 0;
  std::string File;  ///< the include file that holds the declaration; empty for the own file
  std::string DeclaredIn;
  std::vector<classes::Field> Fields;
  std::vector<classes::Index> Indexes;
  bool NoUndo = false;
  std::string Before;
  std::string Like;
  std::vector<std::string> Tables;
  std::vector<classes::Relation> Relations;
  std::optional<classes::Code> Code;

  /// Computes Signature from the other fields. A member of an unknown kind keeps its signature.
  void Sign();

  static auto JsonFields() {
    using base::json::Field;
    using M = Member;
    return std::tuple{Field("kind", &M::Kind),
                      Field("name", &M::Name),
                      Field("access", &M::Access).OmitEmpty(),
                      Field("modifiers", &M::Modifiers).OmitEmpty(),
                      Field("type", &M::Type).OmitEmpty(),
                      Field("extent", &M::Extent).OmitEmpty(),
                      Field("parameters", &M::Parameters).OmitEmpty(),
                      Field("get", &M::Get).OmitEmpty(),
                      Field("set", &M::Set).OmitEmpty(),
                      Field("signature", &M::Signature),
                      Field("doc", &M::Doc).OmitEmpty(),
                      Field("returns", &M::Returns).OmitEmpty(),
                      Field("deprecated", &M::Deprecated).OmitEmpty(),
                      Field("annotations", &M::Annotations).OmitEmpty(),
                      Field("line", &M::Line).OmitEmpty(),
                      Field("file", &M::File).OmitEmpty(),
                      Field("declaredIn", &M::DeclaredIn).OmitEmpty(),
                      Field("fields", &M::Fields).OmitEmpty(),
                      Field("indexes", &M::Indexes).OmitEmpty(),
                      Field("noUndo", &M::NoUndo).OmitEmpty(),
                      Field("beforeTable", &M::Before).OmitEmpty(),
                      Field("like", &M::Like).OmitEmpty(),
                      Field("tables", &M::Tables).OmitEmpty(),
                      Field("relations", &M::Relations).OmitEmpty(),
                      Field("code", &M::Code).OmitEmpty()};
  }
};

/// One class, interface or enum.
struct Class {
  std::string Name;
  std::string Kind;    ///< class, interface, enum (procedure: internal to the procedure parser)
  std::string File;    ///< where it was read, as results show paths; empty for jsondoc/reflection
  std::string Source;  ///< source, ade, jsondoc or reflection
  std::string Library;
  std::vector<std::string> Inherits;
  std::vector<std::string> Implements;
  std::vector<std::string> Modifiers;
  std::string Doc;
  std::optional<classes::Deprecated> Deprecated;
  std::vector<std::string> Annotations;
  std::vector<Member> Members;
  /// The USING names in source order; a name ending in "." stands for a package. Not written.
  std::vector<std::string> Imports;

  static auto JsonFields() {
    using base::json::Field;
    using C = Class;
    return std::tuple{Field("name", &C::Name),
                      Field("kind", &C::Kind),
                      Field("file", &C::File).OmitEmpty(),
                      Field("source", &C::Source),
                      Field("library", &C::Library).OmitEmpty(),
                      Field("inherits", &C::Inherits).OmitEmpty(),
                      Field("implements", &C::Implements).OmitEmpty(),
                      Field("modifiers", &C::Modifiers).OmitEmpty(),
                      Field("doc", &C::Doc).OmitEmpty(),
                      Field("deprecated", &C::Deprecated).OmitEmpty(),
                      Field("annotations", &C::Annotations).OmitEmpty(),
                      Field("members", &C::Members)};
  }
};

/// The parameter list as ABL text: "(", the parameters' texts joined by ", ", ")".
std::string ParamsText(const std::vector<Parameter>& params);

/// What follows a type in a declaration: "" for no extent, " EXTENT" for "indeterminate", and
/// " EXTENT n" otherwise.
std::string ExtentText(std::string_view extent);

/// Whether a member kind has a body: method, constructor, destructor, procedure, function.
bool IsRoutineKind(std::string_view kind);

}  // namespace vexo::classes

namespace vexo::base::json {

template <>
struct Codec<classes::NullableList> {
  static Value Encode(const classes::NullableList& v) {
    if (v.empty()) return nullptr;
    return Codec<std::vector<std::string>>::Encode(v);
  }
  static Error Decode(const Value& in, classes::NullableList& out, std::string_view path) {
    return Codec<std::vector<std::string>>::Decode(in, out, path);
  }
  static Value Schema(bool) {
    return {{"type", {"array", "null"}}, {"items", {{"type", "string"}}}};
  }
};

}  // namespace vexo::base::json
