/*
 * Decides whether each setting's source speaks for the user, and builds the refusal and remedy
 * text shown for untrusted projects. Trust sorts a source text: the user's file label, "default"
 * and "environment variable" always count as the user's, and any other text counts only when
 * Trusted. Origins joins a Provenance, the Shaping that a project file's extends left behind, and
 * a Trust. Of and SourceOf both consult ShapedBy, so a user section that an untrusted project's
 * extends pulled into the chain counts as the project's. A default-made Origins (known_ false)
 * counts everything as the user's.
 */
#include "internal/config/origin.h"

#include "internal/base/format.h"
#include "internal/config/model.h"
#include "internal/config/validate.h"
#include "internal/platform/path.h"

namespace vexo::config {
namespace {

// Whether `source` names the file `label`, alone or with its section ("LABEL (SECTION)").
bool Names(std::string_view source, std::string_view label) {
  // The " (" check lets label L match "L (common)" but not a longer text such as "Lx" that merely
  // begins with it.
  return source == label ||
         (source.starts_with(label) && source.substr(label.size()).starts_with(" ("));
}

std::string RemedyLineOf(std::string_view remedy) {
  return "warning: the project isn't trusted: " + std::string(remedy);
}

}  // namespace

std::string TrustRemedy(std::string_view user_file) {
  return base::Format(
      "add this project to trustedProjects in the user configuration file%s if you trust its "
      "files",
      user_file.empty() ? "" : " (" + platform::ToSlash(std::string(user_file)) + ")");
}

Origin Trust::OfSource(std::string_view source) const {
  if (Names(source, kUserLabel) || source == "default" || source == "environment variable") {
    return Origin::kUser;
  }
  // Every other text, an empty one included, names a project file and follows Trusted.
  return Trusted ? Origin::kUser : Origin::kProject;
}

std::string Trust::Summary(bool remedy) const {
  std::string file = UserFile.empty() ? "" : " (" + platform::ToSlash(UserFile) + ")";
  if (Trusted) {
    return base::Format(
        "trusted: trustedProjects in the user configuration file%s lists %s, so the project's "
        "files speak for you",
        file, Folder);
  }
  // Appends "; " and the remedy only when `remedy` is set, then "; " and Linked when it isn't
  // empty.
  return base::Format(
      "not trusted: VE-XO starts no OpenEdge session for it and runs no git in it, and the "
      "project's files (.vexo/config.yaml among them) don't read environment variables other "
      "than DLC, choose the OpenEdge installation, or name files and folders outside the "
      "project%s%s",
      remedy ? "; " + Remedy() : "", Linked.empty() ? "" : "; " + Linked);
}

std::string Trust::RemedyLine() const { return RemedyLineOf(Remedy()); }

std::string Origins::SourceOf(std::string_view path) const {
  std::string source = prov_.SourceOf(path);
  if (std::string shaped = ShapedBy(path); !shaped.empty()) {
    source += ", made the project's by " + shaped;
  }
  return source;
}

std::string Origins::ShapedBy(std::string_view path) const {
  // Only an untrusted, non-default Origins that has both a picker and a chain can make a user
  // value the project's.
  if (!Untrusted() || shaping_.Picker.empty() || !shaping_.Chain) return "";
  // A section of the user's file above the environment whose extends picked it.
  std::string source = prov_.SourceOf(path);
  std::string_view section = source;
  const std::string prefix = std::string(kUserLabel) + " (environments.";
  if (!section.starts_with(prefix) || !section.ends_with(")")) return "";
  // Strips the prefix and the closing ")": "LABEL (environments.base)" leaves "base".
  section = section.substr(prefix.size(), section.size() - prefix.size() - 1);
  return shaping_.Chain->Higher(section, shaping_.Picker) ? shaping_.PickedBy : "";
}

std::string Origins::Remedy() const {
  // A default-made Origins has no Trust to ask, so its remedy names UserConfigPath().
  return known_ ? trust_.Remedy() : TrustRemedy(UserConfigPath());
}

std::string Origins::RemedyLine() const { return RemedyLineOf(Remedy()); }

std::string Origins::NoGit(std::string_view instead) const {
  if (!Untrusted()) return "";
  return base::Format(
      "the project isn't trusted, so VE-XO runs no git in it (a repository's own git "
      "configuration can name programs that git runs): %s; %s",
      instead, Remedy());
}

std::string Origins::NoOpenEdge(bool remedy) const {
  if (!Untrusted()) return "";
  return "the project isn't trusted, so VE-XO starts no OpenEdge session for it" +
         (remedy ? ": " + Remedy() : "");
}

Origin Origins::Of(std::string_view path) const {
  if (!known_ || trust_.Trusted) return Origin::kUser;
  // This check comes before OfSource because a shaped value's source is the user's label, which
  // OfSource alone would count as the user's.
  if (!ShapedBy(path).empty()) return Origin::kProject;
  return trust_.OfSource(prov_.SourceOf(path));
}

std::string ProjectSettingRefusal(std::string_view setting, std::string_view value,
                                  std::string_view source, std::string_view why) {
  return base::Format("%s %s, set by a project file (%s), %s", setting, value,
                      source.empty() ? "the project's configuration" : source, why);
}

// The comparison is exact and case-sensitive, so "dlc" or "DLC_HOME" is refused.
bool ProjectMayRead(std::string_view name) { return name == "DLC"; }

}  // namespace vexo::config
