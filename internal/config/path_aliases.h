// Path settings written for another machine: path aliases, missing paths and the proposal of an
// alias that would repair them.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/base/json.h"
#include "internal/config/settings.h"

namespace vexo::config {

/// A configured path that does not exist: the setting it comes from ("sourceRoots", "propath",
/// "testRoots", "runnableRoots", "databases.<name>.schemaFile" or "classDocumentation") and the
/// path as the setting holds it after variables and aliases.
struct MissingPath {
  std::string Setting;
  std::string Path;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("setting", &MissingPath::Setting),
                      json::Field("path", &MissingPath::Path)};
  }
};

/// A proposed path alias: the leading part of missing paths (segments joined by "/"), "." for
/// the project root, and how many missing paths it repairs.
struct PathAlias {
  std::string From;
  std::string To;
  int Resolves = 0;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("from", &PathAlias::From), json::Field("to", &PathAlias::To),
                      json::Field("resolves", &PathAlias::Resolves)};
  }
};

/// Whether configuration code takes the path as absolute: it begins with "/", or is a drive path
/// ("C:/x", "C:\x") or a server share ("\\srv\share") written for Windows.
bool IsAbsolutePath(std::string_view path);

/// The raw settings map with every text (at any depth, map keys and the `pathAliases` value
/// itself excepted) rewritten through the map's `pathAliases`: the longest alias first, each
/// matched without regard to case, "/" and "\" alike, and only as a whole path prefix: a match
/// must begin at the start of the text or after white space, a quote, "," or ";", and end at a
/// path separator, white space, a quote, ",", ";" or the end of the text. A relative target is
/// taken from the project root. Where the path goes on after the alias, the rest of it (up to
/// ",", ";" and, for a path that follows a quote, that quote, else white space or a quote) has
/// every "\" written "/". The map is returned unchanged when it has no aliases.
base::json::Value ApplyPathAliases(const base::json::Value& raw, const std::string& root);

/// The configured paths of these settings that do not exist, each path text once, in the order
/// source roots, PROPATH (local runtime only), test roots, runnable roots, schema files, class
/// documentation files. Empty paths and paths still holding "${" are not looked at; a relative
/// path is taken from the root; a Windows absolute path never exists here.
std::vector<MissingPath> MissingPaths(const Settings& settings, const std::string& root);

/// MissingPaths of `used`, each path reported as `shown` writes it: `shown` holds the same
/// settings before variables are expanded (the same lists, the same order), so an answer never
/// holds a variable's value. A path is looked for as used, and only when platform::MayLook lets
/// it through `readable` (the folders the project's readers read; "/": every path): one it
/// refuses is reported whether it exists or not, since no reader looks there.
std::vector<MissingPath> MissingPaths(const Settings& used, const Settings& shown,
                                      const std::string& root,
                                      const std::vector<std::string>& readable = {"/"});

/// The alias that repairs most of the missing paths: for each absolute missing path, the leading
/// part before its shortest trailing part that exists under the root (looked for only where
/// platform::MayLook lets it through `readable`); the part counted most often wins (ties: the
/// longer one). None when no missing path can be repaired.
std::optional<PathAlias> SuggestPathAlias(const std::string& root,
                                          const std::vector<MissingPath>& missing,
                                          const std::vector<std::string>& readable = {"/"});

}  // namespace vexo::config
