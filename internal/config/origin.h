// Where a setting came from: the user, or the project's own files. A file that comes with the
// project (.vexo.yaml, .vexo/config.yaml, which a clone can ship too and init fills from
// committed files, openedge-project.json, and the .propath and .pf files init reads) is outside
// input; the user's own configuration file, a flag and the server's environment are the user's.
// Settings that name a program to run, a file or folder outside the project, or an environment
// variable to read are honoured from the project's files only within limits, and each consumer
// asks here rather than deciding for itself.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "internal/config/merge.h"
#include "internal/platform/env.h"

namespace vexo::config {

/// Who gave a setting. kUser: the user's own configuration file, a built-in default, the
/// server's environment or a flag. kProject: a file of the project.
enum class Origin { kUser, kProject };

/// The origin a source text of a Provenance names: "user config" (alone or with its section, as
/// "user config (common)"), "default" and "environment variable" are the user's; every other
/// text, an empty one included, names a file of the project.
Origin OriginOfSource(std::string_view source);

/// The origins of one environment's settings. A plain value, safe to copy and to read from
/// several threads. A default-made one counts every setting as the user's: settings made in
/// code have no file behind them.
class Origins {
 public:
  Origins() = default;
  /// `prov`: the source of every setting; `moved`: the setting paths whose value a path alias of
  /// a project file rewrote (such a value is the project's whoever wrote it).
  Origins(Provenance prov, std::set<std::string> moved)
      : known_(true), prov_(std::move(prov)), moved_(std::move(moved)) {}

  /// The origin of the setting at `path`, written as a Provenance writes it ("dlc",
  /// "ssh.keyFile", "databases[sports].schemaFile"; an item of a plain list by the list's path).
  Origin Of(std::string_view path) const;
  /// Of(path) is kUser.
  bool FromUser(std::string_view path) const { return Of(path) == Origin::kUser; }
  /// The source text of the setting ("" when not recorded).
  std::string SourceOf(std::string_view path) const;

 private:
  bool known_ = false;
  Provenance prov_;
  std::set<std::string> moved_;
};

/// The user configuration file as refusals name it, " " and its path with "/" separators, or
/// "" when the user's configuration folder is not known (in `env`).
std::string UserFileMention(const platform::Environ& env = platform::ProcessEnviron());

/// The refusal of a setting that a project file may not give: "%s %s, set by a project file
/// (%s): %s; to allow it, set it in the user configuration file%s and take it out of the
/// project's files", filled with the setting's path, its value as written, the file's source
/// text, why, and UserFileMention().
std::string ProjectSettingRefusal(std::string_view setting, std::string_view value,
                                  std::string_view source, std::string_view why);

/// Whether a project file may read the environment variable `name`: names beginning "VEXO_"
/// (the form init writes for passwords), "DLC", and those the user's own configuration lists
/// under `projectVariables` (`allowed`).
bool ProjectMayRead(std::string_view name, const std::set<std::string, std::less<>>& allowed);

}  // namespace vexo::config
