// The loaded configuration of one project: the user, shared and machine files stacked (later
// ones win), the environment variable VEXO_ENV, and the imported openedge-project.json, with the
// source of every setting and every problem as a text line.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/config/environment.h"
#include "internal/config/lineage.h"
#include "internal/config/merge.h"
#include "internal/config/oeproject.h"
#include "internal/config/origin.h"
#include "internal/platform/env.h"

namespace vexo::config {

/// How the configuration is loaded: the user configuration file to read instead of the default
/// one; "-" reads none; empty uses the default.
struct Options {
  std::string UserConfigPath;
};

/// The loaded configuration of one project. Not changed after Load; any number of threads may
/// read it and resolve environments at once. It refers to the environment variables it was
/// loaded with, which must outlive it (the process's own always do).
class Model {
 public:
  /// The project root given to Load: its real folder, as project::Find gives it, to which the
  /// trust check and every relative setting (the user's too) refer.
  std::string Root;
  /// The files read successfully, in reading order, the imported openedge-project.json last.
  std::vector<std::string> Files;
  /// Problem lines, each beginning "error: " or "warning: ", in the order found.
  std::vector<std::string> Problems;
  /// Whether a line of Problems says what the files of the untrusted project may not do. Such a
  /// line leaves the remedy out: whoever shows the lines says it once (Trust::RemedyLine).
  bool Restricted = false;
  /// The stacked files (layers 1 to 4), null values and pending list operations kept; every map
  /// in byte order of its keys (as Merge leaves it), so that a name is found by halving.
  base::json::Value Merged = base::json::Value::object();
  /// The source of every setting of `Merged`: a file's label, or "environment variable".
  Provenance FileProv;
  /// The imported openedge-project.json, its path (empty when none) and its active profile.
  std::optional<OpenEdgeProject> OEProject;
  std::string OpenEdgeProjectPath;
  std::string ActiveProfile;
  /// The user configuration file in use; empty when none.
  std::string UserConfig;
  /// Whether the user trusts the project's files (`trustedProjects` in the user's own file)
  /// and whether this machine's file speaks for the user: which sources every setting's origin
  /// counts as the user's (Origins).
  config::Trust Trust;

  /// The project's name: the `name` setting, else the name in openedge-project.json, else the
  /// last element of the root.
  std::string Name() const;

  /// The configured environments in byte order, or the one name "default" when none are.
  std::vector<std::string> EnvironmentNames() const;

  /// The default environment and why.
  config::DefaultChoice DefaultChoice() const;

  /// The name of DefaultChoice alone.
  std::string DefaultEnvironment() const;

  /// The environment of that name (empty: the default one), resolved; a relative `dlc` of a local
  /// one made absolute against the root, so that every reader of the installation takes it from
  /// the project, never from the working folder. Errors: no default,
  /// an unknown name, an unknown or cyclic `extends`, or "environment %q: %w" around a decoding
  /// failure.
  base::Result<Environment> Resolve(const std::string& name) const;

  /// Whether the files make the environments hold more than the budget allows (CheckBudget):
  /// then none is resolved, and a problem line says why.
  bool OverBudget() const { return !over_budget_.empty(); }

  /// The build-path items of openedge-project.json as its text holds them now, each with its
  /// local path after the environment's path aliases.
  base::Result<std::vector<BuildPathEntry>> BuildPath(const Environment& env) const;

  /// The name of the profile the environment uses when that profile's build path differs from
  /// the top-level one; otherwise empty.
  std::string OverridesBuildPath(const Environment& env) const;

  /// Adds the `documentation` member naming `file` to the build-path item `entry` (as BuildPath
  /// returned it) and returns the member text inserted.
  base::Result<std::string> AddDocumentation(const std::string& file,
                                             const BuildPathEntry& entry) const;

 private:
  friend Model Load(const std::string& root, const Options& opts, const platform::Environ& env,
                    const base::Context& ctx);
  // The environments' links, found on first use.
  const Lineage& Links() const;
  // The configured environments (a map in `Merged`), or null when none is.
  const base::json::Value* Environments() const;
  // Whether `name` is one of EnvironmentNames, found without listing them.
  bool Configured(std::string_view name) const;
  // What an untrusted project's files may not make the environment `name` do, said in
  // out.Restrictions: the `dlc` taken out of its files nearest along its chain, and the user's
  // own that an `extends` of theirs picked or that lies in the project (InProject), taken out of
  // its stacked settings `raw` (variables expanded, aliases applied); folders and files outside the
  // project that its files name, and a working folder there taken out.
  void Restrict(const std::string& name, const Origins& origins, base::json::Value& raw,
                Environment& out) const;
  // A decoding error of the environment's settings, preceded by the file and line that hold the
  // value at fault when a configuration file gave it ("%s:%d: %w").
  base::Error Placed(const Provenance& prov, const base::json::Value& raw,
                     const base::Error& err) const;
  // The configuration files read, by label: their path and the line of every key.
  struct FileLines {
    std::string Path;
    std::map<std::string, int> Lines;
  };
  std::map<std::string, FileLines> file_lines_;
  // Where openedge-project.json may be read from: the project, or the file itself when a source
  // that speaks for the user names it or the project is trusted.
  std::vector<std::string> oe_project_roots_;
  // The `dlc` settings taken out of an untrusted project's files (TakeDLC): their warning lines
  // by the section that held them ("common", "environments.dev").
  std::map<std::string, std::vector<std::string>> taken_;
  // The environments that the user's own file configures and no file of the project does.
  std::set<std::string> user_only_environments_;
  // The openedge-project.json profile of the environment `name`, whose chain is known to be
  // whole: the nearest one along its chain, else common's, else the active one.
  std::string ProfileFor(const std::string& name) const;
  const platform::Environ* env_ = &platform::ProcessEnviron();
  // The environments' links and stacked settings, found as they are first needed; shared by
  // copies, which hold the same settings. Its marks: the environment's `extends` is written in a
  // file of an untrusted project; a `dlc` was taken out of its section.
  static constexpr unsigned kPickedMark = 0, kTakenMark = 1;
  std::shared_ptr<Lineage> lineage_ = std::make_shared<Lineage>();
  // Why no environment is resolved when the files make them hold more than their budget allows;
  // empty within it.
  std::string over_budget_;
};

/// Loads the project's configuration. Never fails: every problem is a line in `Problems`. A
/// successful read of the user configuration hands its `workRoot` to project::SetWorkRoot, and its
/// `trustedProjects` decide `Trust`; .vexo/config.yaml is one of the project's files whatever git
/// says of it, and git is never asked. An untrusted project's files don't choose the installation:
/// their `dlc` is taken out, with a warning line. When `ctx` ends, it stops where it is and returns
/// what it has: the caller asks the context.
Model Load(const std::string& root, const Options& opts = {},
           const platform::Environ& env = platform::ProcessEnviron(),
           const base::Context& ctx = base::Context::Background());

/// The default user configuration file, "vexo/config.yaml" in the user's configuration folder;
/// empty when that folder is not known.
std::string UserConfigPath(const platform::Environ& env = platform::ProcessEnviron());

/// The text of `updates.mode` in the default user configuration file; empty when the file is
/// missing or unreadable or holds no such text.
std::string UserUpdatesMode(const platform::Environ& env = platform::ProcessEnviron());

/// Every "${...}" reference in a text replaced through `lookup` (which answers false for a name
/// it does not know, leaving the reference as written), in one pass; then a text that is "~" or
/// begins "~/" gets the home folder (with "/" separators) when `home` is not empty.
std::string ExpandVariables(const std::string& text,
                            const std::function<bool(const std::string&, std::string*)>& lookup,
                            const std::string& home);

}  // namespace vexo::config
