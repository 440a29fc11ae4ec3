// Code generation: new ABL procedures, classes, ABLUnit tests and datasets rendered from
// templates. A generator returns the files' text and never writes them; the caller decides what
// to do with them (the generate tool compiles them in a scratch folder and hands them back).
//
// Templates: one per kind, `templates/<kind>.tmpl`, carried inside the executable; a project
// overrides one with its own `.vexo/templates/<kind>.tmpl`. They are written in the language of
// template.h with three functions of their own: `join` (a list of texts, a separator), `comment`
// (a text, an indentation: an ABL documentation comment) and `quote` (a text: an ABL string).
#pragma once

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/classes/describe.h"
#include "internal/classes/procedure.h"
#include "internal/schema/model.h"

namespace vexo::generate {

/// One generated file.
struct File {
  std::string Path;      ///< as results show it: relative to the project root with "/"
  std::string Content;   ///< the rendered text, line ends "\n"
  bool Exists = false;   ///< something exists at that path already
  std::string Template;  ///< "built-in", or the project's override file as results show it
  bool Compile = false;  ///< the compile check compiles it (not so for include files)

  /// The file's absolute path.
  const std::string& Abs() const { return abs_; }

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("file", &File::Path), Field("content", &File::Content),
                      Field("exists", &File::Exists).OmitEmpty(),
                      Field("template", &File::Template)};
  }

 private:
  friend class Project;
  std::string abs_;
};

/// What a generator gives back.
struct Result {
  std::vector<File> Files;
  /// An extra program for the compile check to compile with the files (datasets only).
  std::string Check;
  /// Full sentences for the caller.
  std::vector<std::string> Notes;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("files", &Result::Files), Field("notes", &Result::Notes).OmitEmpty()};
  }
};

/// A parameter of a new procedure or internal procedure.
struct Param {
  std::string Mode;  ///< INPUT (also when empty), OUTPUT or INPUT-OUTPUT
  std::string Name;
  std::string Type;  ///< a data type, a class, TABLE-HANDLE or DATASET-HANDLE
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("mode", &Param::Mode).OmitEmpty(), Field("name", &Param::Name),
                      Field("type", &Param::Type)};
  }
};

/// An internal procedure of a new procedure file.
struct Routine {
  std::string Name;
  std::vector<Param> Parameters;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("name", &Routine::Name),
                      Field("parameters", &Routine::Parameters).OmitEmpty()};
  }
};

/// One table of a new dataset.
struct DatasetTable {
  std::string Table;  ///< Table or db.Table
  std::string Name;   ///< the temp-table's name; default the prefix and the table's name
  std::vector<std::string> Fields;  ///< the fields to include, in order; default all
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("table", &DatasetTable::Table),
                      Field("name", &DatasetTable::Name).OmitEmpty(),
                      Field("fields", &DatasetTable::Fields).OmitEmpty()};
  }
};

/// The flags of a new class.
struct ClassFlags {
  bool Abstract = false;
  bool Final = false;
  bool Static = false;     ///< static members only: FINAL with a private constructor
  bool Singleton = false;  ///< a static Instance property and a private constructor
};

/// Describes a class (with its inherited members) by name; its error is passed on as the cause.
using ClassLookup = std::function<base::Result<classes::Description>(const std::string& name)>;
/// Describes a procedure file; its error is passed on unchanged.
using ProcedureLookup = std::function<base::Result<classes::Procedure>(const std::string& file)>;

/// A table as a table look-up finds it.
struct FoundTable {
  schema::Table Table;
  std::string Database;  ///< the name of the database it was found in
};
/// Finds a table by name ("Table" or "db.Table"); its error is passed on unchanged.
using TableLookup = std::function<base::Result<FoundTable>(const std::string& table)>;

/// A built-in template and a description of the data it receives.
struct BuiltIn {
  std::string Text;
  std::string Data;
};

/// The template kinds in the order error messages list them.
const std::vector<std::string>& TemplateKinds();

/// The built-in template of a kind. Error: "no template %q: expected one of %s" (the kinds joined
/// by ", ").
base::Result<BuiltIn> BuiltInTemplate(std::string_view kind);

/// The project a generator works in. A plain value; generators keep no state, so calls may run
/// side by side (threads may share a project for reading) as long as `RunName` may.
class Project {
 public:
  std::string Root;  ///< absolute
  /// The name of an absolute path relative to the PROPATH entry that holds it (with "/"), and
  /// whether any entry holds it.
  std::function<std::pair<std::string, bool>(const std::string& path)> RunName;
  std::vector<std::string> SourceRoots;  ///< absolute; not read by any generator
  std::vector<std::string> TestRoots;    ///< absolute, in configured order
  /// Where the generators may look at all (platform::MayLook: worker::TextRoots, "/" for a
  /// trusted project); empty: the root alone. A template or a file to create that leads out of
  /// them is refused without being looked at.
  std::vector<std::string> Look;
  /// Whether the user trusts the project: then its own template is read wherever its links lead;
  /// else only from the project.
  bool Trusted = false;

  /// A new procedure (.p or .w) with its parameters and internal procedures. Errors: the
  /// extension's, the names' and types' ("parameter %s is given twice", "internal procedure %s is
  /// given twice", ...), "%s is outside the project", the template's.
  base::Result<Result> Procedure(const std::string& file, const std::string& description,
                                 const std::vector<Param>& parameters,
                                 const std::vector<Routine>& procedures) const;

  /// A new class (.cls) named after its place on the PROPATH, with a stub for every abstract
  /// member it inherits and every member of its interfaces. Errors: the extension's, the class
  /// name's, the flags', "inherits %s: %w", "implements %s: %w" and the kind errors, the
  /// template's.
  base::Result<Result> Class(const std::string& file, const std::string& description,
                             const std::string& inherits,
                             const std::vector<std::string>& implements, ClassFlags flags,
                             const ClassLookup& describe) const;

  /// A new ABLUnit test of a class (a test class) or of a procedure file ending in .p or .w (a
  /// test procedure); `file` may be empty for the default place. Errors: the look-ups', "%s is an
  /// %s: test a class implementing it", "%s has no public methods of its own to test", the
  /// default file's, the frame's.
  base::Result<Result> Test(const std::string& file, const std::string& target,
                            const ClassLookup& describe_class,
                            const ProcedureLookup& describe_procedure) const;

  /// A new dataset include (.i) over database tables, one temp-table include per table beside
  /// it, with data-relations from the unique keys the tables share. Errors are listed in order
  /// of checking in dataset.cc.
  base::Result<Result> Dataset(const std::string& file, const std::string& name,
                               const std::vector<DatasetTable>& tables, const std::string& prefix,
                               bool like, bool before_tables, const TableLookup& lookup) const;

 private:
  std::string AbsPath(const std::string& path) const;
  bool MayLook(const std::string& path) const;  // through Look
  std::string Display(const std::string& path) const;
  std::pair<std::string, bool> NameOnPropath(const std::string& abs) const;
  base::Result<std::string> ClassName(const std::string& abs) const;
  base::Result<std::pair<std::string, std::string>> Render(const std::string& kind,
                                                           const base::json::Value& data) const;
  base::Result<File> NewFile(const std::string& abs, const std::string& kind,
                             const base::json::Value& data, bool compile) const;
  base::Result<std::string> DefaultTestFile(const std::string& dotted, const std::string& source,
                                            const std::string& name) const;
};

/// Whether the modifier words (of a class or member) hold `word`, compared without regard to
/// case.
bool HasModifier(const std::vector<std::string>& modifiers, std::string_view word);

/// The stub of a member that a new class must implement, and whether there is one (static
/// members and kinds other than method, property and event get none). `override` adds OVERRIDE.
std::pair<std::string, bool> MemberStub(bool override, const classes::Member& m);

/// A FIELD phrase of a temp-table for a schema field: its type, extent, decimals, format and
/// label, or with `like` "FIELD x LIKE db.Table.x".
std::string FieldPhrase(const schema::Field& f, const std::string& table, bool like);

/// The INDEX phrases of a table's indexes whose every component is among `selected` (word
/// indexes and indexes without components left out).
std::vector<std::string> IndexPhrases(const schema::Table& t,
                                      const std::vector<const schema::Field*>& selected);

}  // namespace vexo::generate
