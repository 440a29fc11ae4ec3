// Project detection: what the project tree tells about its set-up, for `init` to write into the
// configuration. Reads files only; writes nothing and starts no OpenEdge process.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/words.h"

namespace vexo::setup {

/// One detected database.
struct DetectedDB {
  std::string Name;
  std::string Connect;     ///< passwords replaced by environment-variable references
  std::string SchemaFile;  ///< a .df file of the project, relative with "/"
  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("name", &DetectedDB::Name),
                      json::Field("connect", &DetectedDB::Connect).OmitEmpty(),
                      json::Field("schemaFile", &DetectedDB::SchemaFile).OmitEmpty()};
  }
};

/// What detection found.
struct Detected {
  std::vector<std::string> SourceRoots;
  /// From `.propath` when it holds more than source folders, else from the scan when class roots
  /// lie under other source roots; empty: the source roots are the PROPATH.
  std::vector<std::string> Propath;
  std::vector<std::string> TestRoots;
  std::vector<DetectedDB> Databases;
  std::string Charset;
  std::string StartupParameters;
  std::vector<std::string> From;
  std::vector<std::string> ParameterFiles;
  std::vector<std::string> PasswordVariables;
  std::vector<std::string> Notes;
  /// Every .pf file found by the scan, relative with "/", in walk order. Not written.
  std::vector<std::string> PfFiles;
  static auto JsonFields() {
    namespace json = base::json;
    using D = Detected;
    return std::tuple{json::Field("sourceRoots", &D::SourceRoots).OmitEmpty(),
                      json::Field("propath", &D::Propath).OmitEmpty(),
                      json::Field("testRoots", &D::TestRoots).OmitEmpty(),
                      json::Field("databases", &D::Databases).OmitEmpty(),
                      json::Field("charset", &D::Charset).OmitEmpty(),
                      json::Field("startupParameters", &D::StartupParameters).OmitEmpty(),
                      json::Field("from", &D::From).OmitEmpty(),
                      json::Field("parameterFiles", &D::ParameterFiles).OmitEmpty(),
                      json::Field("passwordVariables", &D::PasswordVariables).OmitEmpty(),
                      json::Field("notes", &D::Notes).OmitEmpty()};
  }
};

/// The number of ABLUnit test files below a folder, or the first error of the search. A linked
/// test file is read wherever it leads when the user `trusted` the project, else only when it
/// lies in the folder, told without looking past it.
using TestCounter = std::function<base::Result<size_t>(const std::string& folder, bool trusted)>;

/// The project's own test discovery: ABLUnit's test-file reader.
TestCounter DefaultTestCounter();

/// The most files the scan looks at.
inline constexpr size_t kScanFileLimit = 200000;

/// Walks the tree under the root (skipping folders whose names begin with "." and, in any case,
/// "node_modules", "build", "dist", "target", "out", "bin" and "obj") for source roots (where
/// classes sit relative to their package, and the top folders of procedures), .df files (one
/// database per name, the first in walk order) and .pf files. A root under another one is not a
/// source root of its own; when such a root is a class root, the PROPATH is the source roots
/// followed by those class roots, so that the classes' names resolve from where their packages
/// begin. Past `limit` files it stops with a note. A linked file counts as any file when the
/// user `trusted` the project; in an untrusted one only when it leads to a file of the project,
/// told without looking past it (platform::MayLook). Errors: only the walk's own failure.
base::Result<Detected> Scan(const std::string& root, size_t limit = kScanFileLimit,
                            bool trusted = false);

/// The source root that a class file's package implies: the folders before those that spell the
/// package ("." when none), or false when the file declares no type or its folders don't end in
/// its package (compared without regard to case). `rel` is the file's path relative to the root,
/// with "/"; only the head of a regular file is read (platform::ReadHeadInside), wherever its
/// links lead when the user `trusted` the project, else only in the project.
std::pair<std::string, bool> ClassRoot(const std::string& root, const std::string& rel,
                                       bool trusted = false);

/// Scan, then `.propath` (whose entries replace the scanned roots), the source roots holding
/// ABLUnit tests, and the application's parameter file (`parameter_file` when given, relative to
/// the root, named as `parameter_file_as` says in the caller's interface) with its databases, code
/// page and session parameters (ReadParameterFile: what it includes is read wherever it is when
/// the user `trusted` the project, else only inside it). Errors: the walk's, a named parameter
/// file that doesn't exist, the reading of the chosen parameter file ("<file>: <why>").
/// `readable`: the folders the project's readers read ("/": every folder), where another project
/// of `.propath` is looked for (ReadPropath).
base::Result<Detected> Detect(const std::string& root, const std::string& parameter_file,
                              bool trusted, const TestCounter& count_tests = DefaultTestCounter(),
                              size_t limit = kScanFileLimit,
                              const std::vector<std::string>& readable = {"/"},
                              std::string_view parameter_file_as = base::kToolWords.ParameterFile);

}  // namespace vexo::setup
