// The data each template kind receives. Templates name the fields as they are written here
// (.File, .RunName, ...), so the JSON keys of these records are the field names themselves.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "internal/base/json.h"

namespace vexo::generate {

/// A checked procedure parameter: mode upper-cased (INPUT when none was given), type trimmed,
/// and its whole DEFINE PARAMETER statement.
struct ParamData {
  std::string Mode;
  std::string Name;
  std::string Type;
  std::string Definition;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("Mode", &ParamData::Mode), Field("Name", &ParamData::Name),
                      Field("Type", &ParamData::Type), Field("Definition", &ParamData::Definition)};
  }
};

/// An internal procedure of a new procedure file.
struct RoutineData {
  std::string Name;
  std::vector<ParamData> Parameters;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("Name", &RoutineData::Name),
                      Field("Parameters", &RoutineData::Parameters)};
  }
};

/// The data of the "procedure" template.
struct ProcedureData {
  std::string File;         ///< the new file as results show it
  std::string RunName;      ///< its name for RUN, or File when no PROPATH entry holds it
  std::string Description;  ///< made safe for the header comment it is written into
  std::vector<ParamData> Parameters;
  std::vector<RoutineData> Procedures;
  static auto JsonFields() {
    using base::json::Field;
    using D = ProcedureData;
    return std::tuple{Field("File", &D::File), Field("RunName", &D::RunName),
                      Field("Description", &D::Description), Field("Parameters", &D::Parameters),
                      Field("Procedures", &D::Procedures)};
  }
};

/// The data of the "class" template.
struct ClassData {
  std::string File;
  std::string Name;       ///< the full name
  std::string ShortName;  ///< after the last "."
  std::string Package;    ///< before the last "."; empty outside any package
  std::string Description;
  std::vector<std::string> Usings;  ///< "pkg.Class" or "pkg.*", each once
  std::string Inherits;
  std::vector<std::string> Implements;
  std::vector<std::string> Modifiers;  ///< ABSTRACT or FINAL, or none
  std::string ConstructorAccess;       ///< PUBLIC, PROTECTED or PRIVATE
  bool Static = false;
  bool Singleton = false;
  std::vector<std::string> Stubs;  ///< each member stub's whole text, indented by four blanks
  static auto JsonFields() {
    using base::json::Field;
    using D = ClassData;
    return std::tuple{Field("File", &D::File),
                      Field("Name", &D::Name),
                      Field("ShortName", &D::ShortName),
                      Field("Package", &D::Package),
                      Field("Description", &D::Description),
                      Field("Usings", &D::Usings),
                      Field("Inherits", &D::Inherits),
                      Field("Implements", &D::Implements),
                      Field("Modifiers", &D::Modifiers),
                      Field("ConstructorAccess", &D::ConstructorAccess),
                      Field("Static", &D::Static),
                      Field("Singleton", &D::Singleton),
                      Field("Stubs", &D::Stubs)};
  }
};

/// One test of a test file.
struct TestCase {
  std::string Name;       ///< Test and the member's name, numbered from the second on
  std::string Member;     ///< the method, internal procedure, function or RUN name tested
  std::string Signature;  ///< the member's signature, made safe for a comment
  bool Static = false;    ///< a static method (test classes only)
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("Name", &TestCase::Name), Field("Member", &TestCase::Member),
                      Field("Signature", &TestCase::Signature), Field("Static", &TestCase::Static)};
  }
};

/// The data of the "test-class" and "test-procedure" templates.
struct TestData {
  std::string File;
  std::string Name;       ///< the test class's full name; empty for a test procedure
  std::string ShortName;  ///< empty for a test procedure
  std::string Target;     ///< the class's full name or the procedure's RUN name
  bool Subject = false;   ///< the tests need an instance or a persistent run
  std::string Create;     ///< the statement that creates the subject, or a comment on how to
  std::vector<TestCase> Tests;
  static auto JsonFields() {
    using base::json::Field;
    using D = TestData;
    return std::tuple{Field("File", &D::File),           Field("Name", &D::Name),
                      Field("ShortName", &D::ShortName), Field("Target", &D::Target),
                      Field("Subject", &D::Subject),     Field("Create", &D::Create),
                      Field("Tests", &D::Tests)};
  }
};

/// The data of the "temp-table" template.
struct TempTableData {
  std::string File;                ///< the include file as results show it
  std::string Include;             ///< its name through the PROPATH
  std::string Name;                ///< the temp-table's name
  std::string Table;               ///< db.Table
  std::string Like;                ///< db.Table when defined LIKE the whole table, else empty
  std::string BeforeTable;         ///< "b" and the name when asked for, else empty
  std::vector<std::string> Lines;  ///< FIELD phrases, then INDEX phrases
  static auto JsonFields() {
    using base::json::Field;
    using D = TempTableData;
    return std::tuple{Field("File", &D::File),  Field("Include", &D::Include),
                      Field("Name", &D::Name),  Field("Table", &D::Table),
                      Field("Like", &D::Like),  Field("BeforeTable", &D::BeforeTable),
                      Field("Lines", &D::Lines)};
  }
};

/// One DATA-RELATION of a dataset.
struct RelationData {
  std::string Name;    ///< rel, the parent's table name, the child's table name
  std::string Parent;  ///< the parent temp-table
  std::string Child;   ///< the child temp-table
  std::string Fields;  ///< the RELATION-FIELDS pairs: "a,a,b,b"
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("Name", &RelationData::Name), Field("Parent", &RelationData::Parent),
                      Field("Child", &RelationData::Child), Field("Fields", &RelationData::Fields)};
  }
};

/// The data of the "dataset" template.
struct DatasetData {
  std::string File;
  std::string Name;
  std::vector<TempTableData> TempTables;
  std::vector<RelationData> Relations;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("File", &DatasetData::File), Field("Name", &DatasetData::Name),
                      Field("TempTables", &DatasetData::TempTables),
                      Field("Relations", &DatasetData::Relations)};
  }
};

}  // namespace vexo::generate
