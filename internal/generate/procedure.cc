// New procedure files.
#include <set>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/generate/data.h"
#include "internal/generate/project.h"
#include "internal/generate/text.h"

namespace vexo::generate {

namespace {

// The checked parameters of a procedure or internal procedure, each with its definition.
base::Result<std::vector<ParamData>> CheckParams(const std::vector<Param>& params) {
  // Parameters are checked in order and the first failure returns: name, then duplicate, then
  // mode, then type. A mode is trimmed and upper-cased, with INPUT when blank. A type is trimmed
  // and refused when empty or when it holds blanks, commas, colons, parentheses or quotes, which
  // turns away phrases such as "INTEGER EXTENT 3" and "CHAR(8)".
  std::vector<ParamData> out;
  std::set<std::string> seen;
  for (const Param& p : params) {
    if (base::Error err = CheckName(p.Name, "parameter")) return err;
    // Compared in lower case, so "A" followed by "a" fails, naming the second spelling.
    if (!seen.insert(base::Lower(p.Name)).second) {
      return base::Errorf("parameter %s is given twice", p.Name);
    }
    std::string mode = base::Upper(base::TrimSpace(p.Mode));
    if (mode.empty()) mode = "INPUT";
    if (mode != "INPUT" && mode != "OUTPUT" && mode != "INPUT-OUTPUT") {
      return base::Errorf("parameter %s: mode %q: expected INPUT, OUTPUT or INPUT-OUTPUT", p.Name,
                          p.Mode);
    }
    const std::string type(base::TrimSpace(p.Type));
    if (type.empty() || type.find_first_of(" \t\r\n,:()\"'") != std::string::npos) {
      return base::Errorf("parameter %s: type %q: expected a data type or a class name", p.Name,
                          p.Type);
    }
    ParamData d{mode, p.Name, type, ""};
    const std::string upper = base::Upper(type);
    // Handle types take no AS and are upper-cased: "table-handle" gives "DEFINE OUTPUT PARAMETER
    // TABLE-HANDLE phOrders."; other types keep their spelling.
    if (upper == "TABLE-HANDLE" || upper == "DATASET-HANDLE") {
      d.Definition = base::Format("DEFINE %s PARAMETER %s %s.", mode, upper, p.Name);
    } else {
      d.Definition = base::Format("DEFINE %s PARAMETER %s AS %s NO-UNDO.", mode, p.Name, type);
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace

base::Result<Result> Project::Procedure(const std::string& file, const std::string& description,
                                        const std::vector<Param>& parameters,
                                        const std::vector<Routine>& procedures) const {
  if (base::Error err = CheckExt(file, {".p", ".w"})) return err;
  const std::string abs = AbsPath(file);
  auto params = CheckParams(parameters);
  if (!params.ok()) return params.error();
  ProcedureData data;
  data.File = Display(abs);
  // The description is written into the header comment, which it must not end.
  data.Description = SafeComment(description);
  data.Parameters = std::move(*params);
  // A file outside every PROPATH entry is run by its displayed path instead, such as tools/x.p.
  data.RunName = NameOnPropath(abs).first;
  if (data.RunName.empty()) data.RunName = data.File;
  std::set<std::string> seen;
  for (const Routine& r : procedures) {
    if (base::Error err = CheckName(r.Name, "internal procedure")) return err;
    if (!seen.insert(base::Lower(r.Name)).second) {
      return base::Errorf("internal procedure %s is given twice", r.Name);
    }
    auto rp = CheckParams(r.Parameters);
    // Wraps the parameter error in the routine's name: "internal procedure Go: parameter p: ...".
    if (!rp.ok()) return base::Errorf("internal procedure %s: %w", r.Name, rp.error());
    data.Procedures.push_back({r.Name, std::move(*rp)});
  }
  // Unlike the dataset includes, the procedure file is marked to compile, as its test shows with
  // Compile true.
  auto f = NewFile(abs, "procedure", base::json::Encode(data), true);
  if (!f.ok()) return f.error();
  Result out;
  out.Files.push_back(std::move(*f));
  return out;
}

}  // namespace vexo::generate
