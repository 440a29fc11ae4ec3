// Who speaks for the user among the sources of a project's settings, decided here and nowhere
// else. The user's own configuration file, a built-in default, a flag and the server's
// environment always do. The project's files (.vexo.yaml, .vexo/config.yaml,
// openedge-project.json, and the .propath and .pf files init reads) come with the project, and a
// cloned repository is outside input: they speak for the user only when the user trusts the
// project, by listing a folder that holds it under `trustedProjects` in the user's own file.
// .vexo/config.yaml is one of them whatever git says of it: a download can ship it ignored, as a
// link or as a submodule, and git's own answer runs the repository's configuration. Every
// consumer that runs a program (git included), reads a file or folder outside the project, reads
// an environment variable, connects to a host or honours a setting only the user may give asks
// Origins.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "internal/config/lineage.h"
#include "internal/config/merge.h"
#include "internal/platform/env.h"

namespace vexo::config {

/// Who gave a setting. kUser: a source that speaks for the user. kProject: a file of a project
/// the user doesn't trust.
enum class Origin { kUser, kProject };

/// "add this project to trustedProjects in the user configuration file (PATH) if you trust its
/// files", with the path of `user_file` written with "/" (left out when empty): the remedy that
/// every refusal of an untrusted project names, and that an output holding problem lines of what
/// its files may not do says once (Trust::RemedyLine).
std::string TrustRemedy(std::string_view user_file);

/// Whether the user trusts a project's files. A plain value. A default-made one trusts nothing but
/// the user's own sources.
struct Trust {
  /// A folder listed under trustedProjects holds the project: its real root lies in or under
  /// the entry as written (cleaned), an entry with no symbolic link on it.
  bool Trusted = false;
  /// That folder, as the user's file writes it.
  std::string Folder;
  /// Of an entry that passes through a link and would hold the project if its links were
  /// followed: "trustedProjects: ENTRY passes through the link LINK, ..., so it trusts no
  /// project: write the folder you mean to trust, ..." (its warning line without the file's
  /// label), which Summary says. Empty when no such entry.
  std::string Linked;
  /// The user configuration file that trustedProjects belongs in; empty when not known.
  std::string UserFile;
  /// When the user's sources were asked, counted in loadings of the process (0 for a
  /// default-made one): of two answers for one project, the greater is the newer.
  uint64_t Asked = 0;

  /// The origin a source text of a Provenance names. "user config" (alone or with its section,
  /// as "user config (common)"), "default" and "environment variable" are the user's; every
  /// other text, an empty one included, names a file of the project, the user's only when
  /// Trusted.
  Origin OfSource(std::string_view source) const;
  /// TrustRemedy(UserFile).
  std::string Remedy() const { return TrustRemedy(UserFile); }
  /// "warning: the project isn't trusted: " and the remedy: the line an output says once after
  /// the problem lines of what the project's files may not do, which leave the remedy out.
  std::string RemedyLine() const;
  /// What status and show-config say of the project's trust: "trusted: ..." naming the folder
  /// and the file that list it, or "not trusted: ..." saying what the project's files may not do
  /// and, unless `remedy` is false (an output that says it elsewhere), the remedy; then Linked
  /// when set.
  std::string Summary(bool remedy = true) const;
};

/// The origins of one environment's settings. A plain value, safe to copy and to read from
/// several threads. A default-made one counts every setting as the user's: settings made in
/// code have no file behind them.
class Origins {
 public:
  Origins() = default;
  /// What the files of the project did to values that a source speaking for the user wrote,
  /// which makes those values the project's: an `extends` of a project file that put sections of
  /// the user's file in the environment's chain, the one nearest the environment.
  struct Shaping {
    /// The links of the model's environments.
    std::shared_ptr<const Links> Chain;
    /// The environment whose `extends`, in a file of the project, put the sections above it in
    /// the chain; empty when no such `extends` lies along the chain.
    std::string Picker;
    /// What picked them: "extends of .vexo.yaml (environments.picked)".
    std::string PickedBy;
  };
  /// `prov`: the source of every setting; `shaping`: what the project's files did to the user's
  /// values; `trust`: which sources speak for the user.
  Origins(Provenance prov, Shaping shaping, Trust trust)
      : known_(true),
        prov_(std::move(prov)),
        shaping_(std::move(shaping)),
        trust_(std::move(trust)) {}

  /// The origin of the setting at `path`, written as a Provenance writes it ("dlc",
  /// "ssh.keyFile", "databases[sports].schemaFile"; an item of a plain list by the list's path).
  Origin Of(std::string_view path) const;
  /// Of(path) is kUser.
  bool FromUser(std::string_view path) const { return Of(path) == Origin::kUser; }
  /// The source text of the setting ("" when not recorded); for a value of the user's that a
  /// project file shaped in an untrusted project, followed by ", made the project's by " and
  /// what shaped it ("user config (environments.base), made the project's by extends of
  /// .vexo.yaml (environments.dev)").
  std::string SourceOf(std::string_view path) const;
  /// The remedy of a restriction (Trust::Remedy; for a default-made one, that of the default
  /// user configuration file).
  std::string Remedy() const;
  /// The line said once after restrictions (Trust::RemedyLine), with this Remedy.
  std::string RemedyLine() const;
  /// Whether the settings come from a project the user doesn't trust (never for a default-made
  /// one), so its files lost what only the user may set.
  bool Untrusted() const { return known_ && !trust_.Trusted; }
  /// Trust::Asked of the answer these origins follow.
  uint64_t TrustAsked() const { return trust_.Asked; }
  /// Empty when git may run in the project; in an untrusted one (whose repository's own git
  /// configuration names programs that git runs, such as core.fsmonitor) the refusal "the
  /// project isn't trusted, so VE-XO runs no git in it (...): INSTEAD; REMEDY".
  std::string NoGit(std::string_view instead) const;
  /// Empty when an OpenEdge client may start for the project; in an untrusted one (an OpenEdge
  /// session runs and reads whatever the project names, whatever its settings) the refusal "the
  /// project isn't trusted, so VE-XO starts no OpenEdge session for it: REMEDY", without
  /// ": REMEDY" when `remedy` is false (an output that says it elsewhere).
  std::string NoOpenEdge(bool remedy = true) const;

 private:
  // What of the project's files shaped the user's value at `path`; empty when nothing did.
  std::string ShapedBy(std::string_view path) const;

  bool known_ = false;
  Provenance prov_;
  Shaping shaping_;
  Trust trust_;
};

/// The restriction of a setting that a file of an untrusted project gives: "%s %s, set by a
/// project file (%s), %s", filled with the setting's path, its value as written, the file's
/// source text, and what happens and why. The remedy is said once beside such lines
/// (Trust::RemedyLine).
std::string ProjectSettingRefusal(std::string_view setting, std::string_view value,
                                  std::string_view source, std::string_view why);

/// What a folder outside an untrusted project needs to count for its tools.
inline constexpr const char* kOutsideFolderRule =
    "a folder outside it counts only when a file that speaks for you sets it";

/// Whether a file of an untrusted project may read the environment variable `name`: DLC alone.
bool ProjectMayRead(std::string_view name);

}  // namespace vexo::config
