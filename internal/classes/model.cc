/*
 * Renders members as ABL-style declaration text. The parameter and extent helpers give the
 * fragments that follow names and types, and Member::Sign picks a template by Kind and joins the
 * pieces with Words. Because Words drops empty parts, a member without access or modifiers gets no
 * doubled blanks.
 */
#include "internal/classes/model.h"

#include "internal/base/strings.h"

namespace vexo::classes {
namespace {

// The texts that are not empty, joined by single blanks.
std::string Words(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// The access a property accessor shows in a signature: nothing when it is the property's own.
std::string_view AccessorAccess(std::string_view accessor, std::string_view property) {
  // For a PUBLIC property, GET PUBLIC prints as plain GET. while SET PRIVATE prints as PRIVATE
  // SET.
  return accessor == property ? std::string_view() : accessor;
}

}  // namespace

std::string ExtentText(std::string_view extent) {
  if (extent.empty()) return "";
  // The leading blank lets the result follow a type directly, as in INTEGER EXTENT 3.
  if (extent == "indeterminate") return " EXTENT";
  return " EXTENT " + std::string(extent);
}

std::string Parameter::Text() const {
  std::string out;
  if (!Mode.empty()) out = Mode + " ";
  // Table and dataset parameters put the kind before the name, as in OUTPUT TABLE ttCust. Other
  // parameters put the name first, followed by AS and the type, or by LIKE when Like is set.
  if (Type == "TABLE" || Type == "TABLE-HANDLE" || Type == "DATASET" || Type == "DATASET-HANDLE") {
    out += Type + " " + Name;
  } else if (Type == "BUFFER") {
    out += "BUFFER " + Name + " FOR " + Table;
  } else {
    out += Name;
    out += Like.empty() ? " AS " + Type : " LIKE " + Like;
  }
  return out + ExtentText(Extent);
}

std::string ParamsText(const std::vector<Parameter>& params) {
  std::string out = "(";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) out += ", ";
    out += params[i].Text();
  }
  return out + ")";
}

bool IsRoutineKind(std::string_view kind) {
  return kind == "method" || kind == "constructor" || kind == "destructor" || kind == "procedure" ||
         kind == "function";
}

void Member::Sign() {
  const std::string m = base::Join(Modifiers, " ");
  const std::string p = ParamsText(Parameters);
  const std::string x = ExtentText(Extent);
  if (Kind == "method") {
    // Example: Access PUBLIC, no modifiers, Type CHARACTER, Extent 3, Name Foo and no parameters
    // give METHOD PUBLIC CHARACTER EXTENT 3 Foo().
    Signature = Words({"METHOD", Access, m, Type + x, Name + p});
  } else if (Kind == "constructor" || Kind == "destructor") {
    Signature = Words({Kind == "constructor" ? "CONSTRUCTOR" : "DESTRUCTOR", Access, m, Name + p});
  } else if (Kind == "property") {
    Signature = Words({"DEFINE", Access, m, "PROPERTY", Name, "AS", Type + x});
    if (!Get.empty()) Signature += " " + Words({AccessorAccess(Get, Access), "GET."});
    if (!Set.empty()) Signature += " " + Words({AccessorAccess(Set, Access), "SET."});
  } else if (Kind == "variable") {
    std::string type = Like.empty() ? "AS " + Type + x : "LIKE " + Like + x;
    Signature = Words({"DEFINE", Access, m, "VARIABLE", Name, type});
  } else if (Kind == "event") {
    // An event is signed by its delegate type when one was read, and otherwise as SIGNATURE VOID
    // followed by its parameter list.
    Signature = Type.empty() ? Words({"DEFINE", Access, m, "EVENT", Name, "SIGNATURE VOID" + p})
                             : Words({"DEFINE", Access, m, "EVENT", Name, "DELEGATE", Type});
  } else if (Kind == "temp-table") {
    Signature = Words({"DEFINE", Access, m, "TEMP-TABLE", Name});
    if (NoUndo) Signature += " NO-UNDO";
    if (!Like.empty()) Signature += " LIKE " + Like;
  } else if (Kind == "dataset" || Kind == "buffer") {
    Signature = Words({"DEFINE", Access, m, Kind == "dataset" ? "DATASET" : "BUFFER", Name, "FOR",
                       base::Join(Tables, ", ")});
  } else if (Kind == "enum-member") {
    Signature = Type.empty() ? Name : Name + " = " + Type;
  } else if (Kind == "procedure") {
    // Procedures and functions put the access after the name, and the parameter list follows a
    // blank even when empty: PROCEDURE p PRIVATE ().
    Signature = Words({"PROCEDURE", Name, m, Access}) + " " + p;
  } else if (Kind == "function") {
    Signature = Words({"FUNCTION", Name, "RETURNS", Type + x, Access}) + " " + Words({p, m});
  }
}

}  // namespace vexo::classes
