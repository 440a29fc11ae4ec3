// One resolved environment: its settings stacked from openedge-project.json, `common`, the
// environments it extends and its own, with defaults, variables and path aliases applied.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/config/lineage.h"
#include "internal/config/merge.h"
#include "internal/config/path_aliases.h"
#include "internal/config/settings.h"

namespace vexo::config {

/// The default environment of a project and why: the name (left out when empty) and the reason,
/// or the hint when there is none.
struct DefaultChoice {
  std::string Name;
  std::string Source;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("name", &DefaultChoice::Name).OmitEmpty(),
                      json::Field("source", &DefaultChoice::Source)};
  }
};

/// A setting of an untrusted project's files that an environment doesn't use as written.
struct Restriction {
  /// The setting's path in the environment ("dlc", "startupParameters",
  /// "databases[prod].connect").
  std::string Setting;
  /// Its problem line: "warning: ..." naming the setting, its file and what happens instead;
  /// whoever shows such lines says the remedy once beside them (Origins::RemedyLine).
  std::string Line;
};

/// One resolved environment. A plain value: safe to copy and to read from several threads.
struct Environment {
  std::string Name;
  /// The environments it inherits from, nearest first.
  Ancestors Extends;
  config::Settings Settings;
  /// The stacked settings with defaults, variables and path aliases applied: what `Settings`
  /// was decoded from.
  base::json::Value Raw;
  /// The stacked settings with their defaults, before variables are expanded and aliases
  /// applied: what a display shows, so that it never reveals an environment variable's value.
  base::json::Value Unexpanded;
  /// The source of every setting, by its path inside the environment.
  Provenance Prov;
  /// `Unexpanded` with the path aliases applied: the paths as the user means them on this
  /// machine, with every ${env:NAME} still a reference. What an answer shows of a path setting.
  base::json::Value Shown;
  /// What the environment doesn't use as its untrusted project's files write it: settings taken
  /// out when the files were loaded, parameters left out, databases not connected, a working
  /// folder outside the project. Empty for a trusted project.
  std::vector<Restriction> Restrictions;

  /// The settings decoded again from `Raw` with every ${DLC} replaced by the installation folder
  /// (written with "/"), their UserPaths those of the project at `root`. The environment itself
  /// does not change.
  base::Result<config::Settings> WithDLC(const std::string& dlc, const std::string& root) const;

  /// The settings as the configuration writes them, path aliases applied: decoded from `Shown`,
  /// so a ${env:NAME} stays a reference. What an answer shows of the environment comes from
  /// here; only the code that uses a value (connect strings, paths, parameters) reads
  /// `Settings`. Empty settings in the unexpected case that `Shown` does not decode.
  config::Settings Written() const;

  /// Every setting key that `Raw` lacks, with its description in `words`.
  std::map<std::string, std::string> Unset(const base::Words& words) const;
};

/// Where a path setting's text names a place on this machine: joined under the project root
/// `root` when relative (and cleaned), as written when absolute; empty for a Windows path,
/// which names nothing here.
std::string PathHere(const std::string& text, const std::string& root);

/// Whether a path setting's text names a place in the project whose root is the real folder
/// `root`: joined under the root when relative and cleaned, it lies in or under the root, or it
/// leads there through links on its way (platform::LeadsInto), which are looked at only up to
/// the project. A Windows path names no place here.
bool InProject(const std::string& text, const std::string& root);

/// Settings::UserPaths of an environment of the project at `root`: the texts of the stacked
/// settings `raw` that name folders and files (roots, PROPATH entries, schema files, class
/// documentation, the ADE source) and come from the user (`origins`); in a project the user
/// doesn't trust, only those outside it (InProject): a place in the project is the project's
/// whoever names it. `unexpanded`, the settings as written, gives the ids of keyed-list items.
std::set<std::string> UserPaths(const base::json::Value& raw, const base::json::Value& unexpanded,
                                const Origins& origins, const std::string& root);

/// Sets Settings::UserPaths to `paths`, and Database::UserSchemaFile of each database whose
/// schemaFile is among them.
void MarkUserPaths(Settings& settings, std::set<std::string> paths);

/// Each text of `into` whose setting path `take` accepts replaced by the text at the same place
/// of `from`, where `from` has one. The setting path is the one a Provenance records: an item of
/// a keyed list by its id, which `unexpanded` (the same settings as written, of the same shape as
/// `into`) gives, an item of a plain list by the list's path.
void TakeTexts(const base::json::Value& unexpanded, const base::json::Value& from,
               const std::function<bool(const std::string&)>& take, base::json::Value& into);

/// The defaults filled into an environment for each setting it lacks.
const base::json::Value& SettingDefaults();

}  // namespace vexo::config
