#include "internal/config/origin.h"

#include "internal/base/format.h"
#include "internal/config/model.h"
#include "internal/config/validate.h"
#include "internal/platform/path.h"

namespace vexo::config {

Origin OriginOfSource(std::string_view source) {
  if (source == kUserLabel || source == "default" || source == "environment variable") {
    return Origin::kUser;
  }
  if (source.starts_with(kUserLabel) && source.substr(kUserLabel.size()).starts_with(" (")) {
    return Origin::kUser;
  }
  return Origin::kProject;
}

std::string Origins::SourceOf(std::string_view path) const { return prov_.SourceOf(path); }

Origin Origins::Of(std::string_view path) const {
  if (!known_) return Origin::kUser;
  // A path alias of a project file moved the value, or a whole list it belongs to.
  for (std::string_view p = path;;) {
    if (moved_.count(std::string(p)) > 0) return Origin::kProject;
    size_t cut = p.find_last_of(".[");
    if (cut == std::string_view::npos || cut == 0) break;
    p = p.substr(0, cut);
  }
  return OriginOfSource(prov_.SourceOf(path));
}

std::string UserFileMention(const platform::Environ& env) {
  std::string user_file = UserConfigPath(env);
  return user_file.empty() ? "" : " " + platform::ToSlash(user_file);
}

std::string ProjectSettingRefusal(std::string_view setting, std::string_view value,
                                  std::string_view source, std::string_view why) {
  // The user's file is the lowest layer: the project file's value must go for the user's to count.
  return base::Format(
      "%s %s, set by a project file (%s): %s; to allow it, set it in the user configuration "
      "file%s and take it out of the project's files",
      setting, value, source.empty() ? "the project's configuration" : source, why,
      UserFileMention());
}

bool ProjectMayRead(std::string_view name, const std::set<std::string, std::less<>>& allowed) {
  return name.starts_with("VEXO_") || name == "DLC" || allowed.count(name) > 0;
}

}  // namespace vexo::config
