// The decoded settings of one environment and the table of the setting keys.
//
// Records are plain values, safe to copy and to share read-only between threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/words.h"
#include "internal/config/origin.h"

namespace vexo::config {

/// A text that also reads a JSON number: a whole number that fits 64 bits becomes its decimal
/// digits (13 and 13.0 give "13"), any other number the JSON writer's text ("12.8"). Used by
/// `oeVersion`, which YAML authors often leave unquoted.
struct FlexString : std::string {
  using std::string::string;
  FlexString() = default;
  FlexString(std::string s) : std::string(std::move(s)) {}  // NOLINT: a text is a FlexString
};

/// The text a number reads as for a FlexString.
std::string FlexNumberText(const base::json::Value& number);

/// One source root: the folder the compiler tools accept files from, with glob filters.
struct SourceRoot {
  std::string Path;
  std::vector<std::string> Includes;
  std::vector<std::string> Excludes;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("path", &SourceRoot::Path),
                      json::Field("includes", &SourceRoot::Includes).OmitEmpty(),
                      json::Field("excludes", &SourceRoot::Excludes).OmitEmpty()};
  }
};

/// A procedure run when a session starts; `Mode` is "init", "once", "persistent" or "super".
struct StartupProcedure {
  std::string Name;
  std::string Mode;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("name", &StartupProcedure::Name),
                      json::Field("mode", &StartupProcedure::Mode)};
  }
};

/// One database of an environment. A database without `Connect` is not connected; its
/// `SchemaFile` (a .df file) is read when no dump of it is cached.
struct Database {
  std::string Name;
  std::string Connect;
  std::vector<std::string> Aliases;
  std::string SchemaFile;
  /// A source that speaks for the user sets `SchemaFile` (see Settings::UserPaths), so it may
  /// name a file outside the project. Not a setting: resolving an environment fills it.
  bool UserSchemaFile = false;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("name", &Database::Name),
                      json::Field("connect", &Database::Connect).OmitEmpty(),
                      json::Field("aliases", &Database::Aliases).OmitEmpty(),
                      json::Field("schemaFile", &Database::SchemaFile).OmitEmpty()};
  }
};

/// The `databases` setting: the word "auto" (`Auto`) or a list. Nothing fills in databases for
/// "auto": such an environment has none.
struct Databases {
  bool Auto = false;
  std::vector<Database> List;
};

/// The SSH host of an environment whose runtime is "ssh".
struct SSH {
  std::string Host;
  int Port = 0;
  std::string User;
  std::string KeyFile;
  std::string KnownHosts;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("host", &SSH::Host).OmitEmpty(),
                      json::Field("port", &SSH::Port).OmitEmpty(),
                      json::Field("user", &SSH::User).OmitEmpty(),
                      json::Field("keyFile", &SSH::KeyFile).OmitEmpty(),
                      json::Field("knownHosts", &SSH::KnownHosts).OmitEmpty()};
  }
};

/// Accepted and kept; no runtime uses it yet.
struct Container {
  std::string Engine;
  std::string Name;
  std::string WorkDir;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("engine", &Container::Engine).OmitEmpty(),
                      json::Field("name", &Container::Name).OmitEmpty(),
                      json::Field("workDir", &Container::WorkDir).OmitEmpty()};
  }
};

/// What an environment allows: running programs, running tests, reading data. All false unless
/// set; the operations themselves refuse.
struct Policy {
  bool Run = false;
  bool Tests = false;
  bool Query = false;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("run", &Policy::Run), json::Field("tests", &Policy::Tests),
                      json::Field("query", &Policy::Query)};
  }
};

/// Limits and masking of data queries.
struct Query {
  int TimeoutSeconds = 0;
  int64_t MaxCount = 0;
  int MaxChars = 0;
  std::vector<std::string> MaskFields;
  std::vector<std::string> ExcludeTables;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("timeoutSeconds", &Query::TimeoutSeconds).OmitEmpty(),
                      json::Field("maxCount", &Query::MaxCount).OmitEmpty(),
                      json::Field("maxChars", &Query::MaxChars).OmitEmpty(),
                      json::Field("maskFields", &Query::MaskFields).OmitEmpty(),
                      json::Field("excludeTables", &Query::ExcludeTables).OmitEmpty()};
  }
};

/// Lint settings: rule id → "off", "info", "warning" or "error", and excluded globs.
struct Lint {
  std::map<std::string, std::string> Rules;
  std::vector<std::string> Excludes;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("rules", &Lint::Rules).OmitEmpty(),
                      json::Field("excludes", &Lint::Excludes).OmitEmpty()};
  }
};

/// Where the ABL reference comes from: `Source` "auto", "chm" or "online" (empty counts as
/// "auto"), and the path of a CHM file.
struct Reference {
  std::string Source;
  std::string Chm;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("source", &Reference::Source).OmitEmpty(),
                      json::Field("chm", &Reference::Chm).OmitEmpty()};
  }
};

/// One class documentation file and the PROPATH folder it documents (may be empty). Read from a
/// plain text (the file) or an object with `file` and `path`.
struct ClassDoc {
  std::string File;
  std::string Path;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("file", &ClassDoc::File),
                      json::Field("path", &ClassDoc::Path).OmitEmpty()};
  }
};

/// The decoded settings of one environment, in the order of the setting keys.
struct Settings {
  std::string Description;
  FlexString OEVersion;
  /// Of a resolved local environment, absolute unless written as a Windows path: Model::Resolve
  /// joins a relative one to the project root.
  std::string DLC;
  std::vector<SourceRoot> SourceRoots;
  std::vector<std::string> Propath;
  std::vector<std::string> TestRoots;
  std::vector<std::string> RunnableRoots;
  std::string Charset;
  std::string StartupParameters;
  bool GraphicalMode = false;
  std::string WorkingDirectory;
  std::vector<StartupProcedure> StartupProcedures;
  bool RunStartupProcedures = false;
  std::string Profile;
  config::Databases Databases;
  std::string Runtime;
  config::SSH SSH;
  std::string WorkDir;
  std::map<std::string, std::string> PathMap;
  std::map<std::string, std::string> PathAliases;
  std::optional<config::Container> Container;
  config::Policy Policy;
  config::Query Query;
  config::Lint Lint;
  std::map<std::string, base::json::Value> Relations;
  config::Reference Reference;
  std::vector<ClassDoc> ClassDocumentation;
  std::string ADESource;
  /// The texts of the `sourceRoots`, `testRoots`, `runnableRoots` and `propath` entries, of the
  /// databases' `schemaFile` settings and of the files `classDocumentation` and `adeSource`
  /// that a source speaking for the user gives (see Origins: the user's own file and every file
  /// of a trusted project; and that no path alias of an untrusted project's file rewrote), as
  /// they stand here; of an untrusted project, only those that name a place outside it (a
  /// relative `lib` of the user's is the project's, and leads where the project's link there
  /// leads only once trusted). Only these may lead outside the project: an untrusted project's
  /// files are outside input and must not widen what is read. (Such a project's `reference.chm`
  /// is not used at all.) Not a setting: resolving an environment fills it.
  std::set<std::string> UserPaths;
  /// Where each setting came from: what a consumer asks before it runs a program, reads a file or
  /// folder outside the project, or honours a setting only the user may give. Not a setting:
  /// resolving an environment fills it (a default-made one counts every setting as the user's).
  config::Origins Origins;

  static auto JsonFields() {
    namespace json = base::json;
    using S = Settings;
    return std::tuple{json::Field("description", &S::Description).OmitEmpty(),
                      json::Field("oeVersion", &S::OEVersion).OmitEmpty(),
                      json::Field("dlc", &S::DLC).OmitEmpty(),
                      json::Field("sourceRoots", &S::SourceRoots).OmitEmpty(),
                      json::Field("propath", &S::Propath).OmitEmpty(),
                      json::Field("testRoots", &S::TestRoots).OmitEmpty(),
                      json::Field("runnableRoots", &S::RunnableRoots).OmitEmpty(),
                      json::Field("charset", &S::Charset).OmitEmpty(),
                      json::Field("startupParameters", &S::StartupParameters).OmitEmpty(),
                      json::Field("graphicalMode", &S::GraphicalMode),
                      json::Field("workingDirectory", &S::WorkingDirectory).OmitEmpty(),
                      json::Field("startupProcedures", &S::StartupProcedures).OmitEmpty(),
                      json::Field("runStartupProcedures", &S::RunStartupProcedures),
                      json::Field("profile", &S::Profile).OmitEmpty(),
                      json::Field("databases", &S::Databases).OmitEmpty(),
                      json::Field("runtime", &S::Runtime).OmitEmpty(),
                      json::Field("ssh", &S::SSH).OmitEmpty(),
                      json::Field("workDir", &S::WorkDir).OmitEmpty(),
                      json::Field("pathMap", &S::PathMap).OmitEmpty(),
                      json::Field("pathAliases", &S::PathAliases).OmitEmpty(),
                      json::Field("container", &S::Container).OmitEmpty(),
                      json::Field("policy", &S::Policy),
                      json::Field("query", &S::Query).OmitEmpty(),
                      json::Field("lint", &S::Lint).OmitEmpty(),
                      json::Field("relations", &S::Relations).OmitEmpty(),
                      json::Field("reference", &S::Reference).OmitEmpty(),
                      json::Field("classDocumentation", &S::ClassDocumentation).OmitEmpty(),
                      json::Field("adeSource", &S::ADESource).OmitEmpty()};
  }
};

/// Decodes an environment's raw settings tree (keys matched without regard to case, unknown keys
/// dropped). Errors carry the JSON reader's message naming the setting, or
/// `databases: expected a list or "auto", got %q`.
base::Result<Settings> DecodeSettings(const base::json::Value& raw);

/// Refuses a decoded `oeVersion` that is no release (oe::IsRelease: numbers joined by dots): the
/// version chooses installations and names a download and a cache file, and no other text may
/// shape them. The message quotes the value as `written` (the settings tree before its
/// variables were expanded) holds it, never a variable's value. Error: `oeVersion: %q is not
/// an OpenEdge version: ...`.
base::Error CheckOEVersion(const Settings& decoded, const base::json::Value& written);

/// The `oeVersion` that chooses an OpenEdge installation on this machine, and the release of
/// OpenEdge's files read for the environment: the setting when a source that speaks for the user
/// gives it (Origins), else empty, meaning any supported release. An untrusted project's own
/// `oeVersion` thus never turns the user's installation down.
std::string InstalledVersion(const Settings& settings);

/// The 28 setting keys in order, each with its one-line description, which names operations in
/// `words`.
std::vector<std::pair<std::string, std::string>> SettingDescriptions(
    const base::Words& words = base::kToolWords);

/// Whether `key` is one of the 28 setting keys (exact case).
bool IsSettingKey(std::string_view key);

}  // namespace vexo::config

namespace vexo::base::json {

template <>
struct Codec<config::FlexString> {
  static Value Encode(const config::FlexString& v) { return static_cast<const std::string&>(v); }
  static Error Decode(const Value& in, config::FlexString& out, std::string_view path);
  static Value Schema(bool) { return {{"type", {"string", "number"}}}; }
  static bool IsEmpty(const config::FlexString& v) { return v.empty(); }
};

template <>
struct Codec<config::Databases> {
  static Value Encode(const config::Databases& v);
  static Error Decode(const Value& in, config::Databases& out, std::string_view path);
  static Value Schema(bool input);
  static bool IsEmpty(const config::Databases& v) { return !v.Auto && v.List.empty(); }
};

template <>
struct Codec<config::ClassDoc> {
  static Value Encode(const config::ClassDoc& v);
  static Error Decode(const Value& in, config::ClassDoc& out, std::string_view path);
  static Value Schema(bool input);
  static bool IsEmpty(const config::ClassDoc&) { return false; }
};

}  // namespace vexo::base::json
