// openedge-project.json, the project file of the VS Code ABL extension: its settings, profiles
// and build path, as the lowest layer of every environment; and the one edit made to it, the
// `documentation` member of a build-path item.
//
// Members are matched without regard to letter case; other members are ignored; a member of
// the wrong JSON type makes the whole file unreadable.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace vexo::config {

/// The name of the file, as messages and sources write it.
inline constexpr std::string_view kOpenEdgeProjectFile = "openedge-project.json";

/// A startup procedure of the project file.
struct OEProcedure {
  std::string Name;
  std::string Mode;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("name", &OEProcedure::Name),
                      json::Field("mode", &OEProcedure::Mode)};
  }
};

/// One build-path item: `Includes` and `Excludes` are kept as written (a list of texts or one
/// comma-separated text) until they are mapped.
struct OEBuildPathItem {
  std::string Type;
  std::string Path;
  base::json::Value Includes;
  base::json::Value Excludes;
  std::string Documentation;

  static auto JsonFields() {
    namespace json = base::json;
    using I = OEBuildPathItem;
    return std::tuple{json::Field("type", &I::Type), json::Field("path", &I::Path),
                      json::Field("includes", &I::Includes), json::Field("excludes", &I::Excludes),
                      json::Field("documentation", &I::Documentation)};
  }
};

/// One database connection of the project file.
struct OEDBConnection {
  std::string Name;
  std::string Connect;
  std::string SchemaFile;
  std::vector<std::string> Aliases;

  static auto JsonFields() {
    namespace json = base::json;
    using C = OEDBConnection;
    return std::tuple{json::Field("name", &C::Name), json::Field("connect", &C::Connect),
                      json::Field("schemaFile", &C::SchemaFile),
                      json::Field("aliases", &C::Aliases)};
  }
};

/// The settings of the project file or of one of its profiles. A list that is absent differs from
/// an empty one: a profile's empty list still replaces the list beneath it.
struct OESettings {
  std::string OEVersion;
  std::optional<bool> GraphicalMode;
  std::string Charset;
  std::string ExtraParameters;
  std::string WorkingDirectory;
  std::optional<std::vector<OEProcedure>> Procedures;
  std::optional<std::vector<OEBuildPathItem>> BuildPath;
  std::optional<std::vector<OEDBConnection>> DBConnections;

  static auto JsonFields() {
    namespace json = base::json;
    using S = OESettings;
    return std::tuple{json::Field("oeversion", &S::OEVersion),
                      json::Field("graphicalMode", &S::GraphicalMode),
                      json::Field("charset", &S::Charset),
                      json::Field("extraParameters", &S::ExtraParameters),
                      json::Field("workingDirectory", &S::WorkingDirectory),
                      json::Field("procedures", &S::Procedures),
                      json::Field("buildPath", &S::BuildPath),
                      json::Field("dbConnections", &S::DBConnections)};
  }
};

/// A named alternative to the top-level settings, possibly inheriting another profile.
struct OEProfile {
  std::string Name;
  std::string Inherits;
  OESettings Value;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("name", &OEProfile::Name),
                      json::Field("inherits", &OEProfile::Inherits),
                      json::Field("value", &OEProfile::Value)};
  }
};

/// The parsed project file.
struct OpenEdgeProject {
  std::string Name;
  OESettings Settings;  // the top-level members
  std::vector<OEProfile> Profiles;

  /// The top-level settings with the named profile's chain applied, the most distant ancestor
  /// first (a cycle stops the chain); the top level unchanged for an empty or unknown name.
  OESettings WithProfile(const std::string& profile) const;
};

/// Reads and parses the file, read only when it lies in one of `roots` (platform::ReadInside).
/// Errors are ReadInside's or the JSON reader's.
base::Result<OpenEdgeProject> ReadOpenEdgeProject(const std::string& path,
                                                  const std::vector<std::string>& roots);

/// The active profile named by `.vscode/profile.json` in the root; empty when the file is missing
/// or unreadable or names none. The file of a project the user `trusted` is read wherever its
/// link leads; an untrusted project's only when it lies in the project, told without looking
/// past it.
std::string ActiveProfile(const std::string& root, bool trusted = false);

/// The settings mapped onto the setting keys, as a raw settings map holding only the keys that
/// have a value: oeVersion, graphicalMode, charset, startupParameters, workingDirectory,
/// startupProcedures, propath (every build-path item with a path), sourceRoots (items of type
/// "source"), classDocumentation (items with documentation) and databases.
base::json::Value ToSettingsMap(const OESettings& settings);

/// One build-path item as found in the file's text.
struct BuildPathEntry {
  int Index = 0;
  std::string Type;
  std::string Path;
  std::string Documentation;
  /// The item's path as a local absolute path; empty when it cannot be made one.
  std::string LocalPath;
  /// Byte offsets of the item's "{" and just past its `path` value.
  size_t Start = 0;
  size_t PathEnd = 0;

  static auto JsonFields() {
    namespace json = base::json;
    using E = BuildPathEntry;
    return std::tuple{json::Field("index", &E::Index), json::Field("type", &E::Type),
                      json::Field("path", &E::Path),
                      json::Field("documentation", &E::Documentation).OmitEmpty()};
  }
};

/// The build-path items of the file's text, in list order, with their byte offsets. Errors:
/// "not a JSON object", "buildPath isn't a list", "buildPath[%d] isn't an object", or the token
/// reader's.
base::Result<std::vector<BuildPathEntry>> ScanBuildPath(std::string_view text);

/// Inserts "documentation": <file> into the build-path item `entry` of the file at `path` (read
/// only when it lies in one of `roots`, as ReadOpenEdgeProject reads it), right after its path
/// value and changing no other byte, and replaces the file atomically (keeping its mode).
/// Returns the member text inserted. Errors: the read error; "%s: %w" when
/// the file can't be scanned; "%s changed since it was read: buildPath[%d] isn't %q any more";
/// "buildPath[%d] (%s) already has documentation %q"; the write error.
base::Result<std::string> AddDocumentationTo(const std::string& path,
                                             const std::vector<std::string>& roots,
                                             const BuildPathEntry& entry, const std::string& file);

}  // namespace vexo::config
