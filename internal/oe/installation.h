// Choosing the OpenEdge installation (DLC) of an environment: the folder named on the command
// line, in VEXO_DLC or in the `dlc` setting, or else the best one found on the machine.
//
// Stateless: every call reads the version files, the environment and the registry afresh.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/platform/env.h"
#include "internal/platform/registry.h"

namespace vexo::oe {

/// The labels of the places an installation comes from.
inline constexpr std::string_view kFromFlag = "--dlc flag";
inline constexpr std::string_view kFromVexoDLC = "VEXO_DLC environment variable";
inline constexpr std::string_view kFromSetting = "dlc setting";
inline constexpr std::string_view kFromVSCode = "VS Code ABL extension runtimes";
inline constexpr std::string_view kFromDLC = "DLC environment variable";
inline constexpr std::string_view kFromRegistry = "Windows registry";
inline constexpr std::string_view kFromStandard = "standard location";

/// Another installation seen during discovery.
struct Found {
  std::string DLC;
  std::string Version;
  /// Its release fits the environment's oeVersion and is supported.
  bool Usable = false;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("dlc", &Found::DLC), json::Field("version", &Found::Version),
                      json::Field("usable", &Found::Usable)};
  }
};

/// The installation chosen for an environment.
struct Installation {
  std::string DLC;      // the folder, as given or found
  std::string Version;  // its release, from its version file
  std::string Source;   // where it came from (one of the labels above)
  std::string Note;     // the note on an untested release
  std::vector<Found> Others;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("dlc", &Installation::DLC),
                      json::Field("version", &Installation::Version),
                      json::Field("source", &Installation::Source),
                      json::Field("note", &Installation::Note).OmitEmpty(),
                      json::Field("others", &Installation::Others).OmitEmpty()};
  }
};

/// Where discovery looks. The defaults are this machine's: its environment variables (which
/// also locate the VS Code settings), its registry and its standard installation folders.
struct Places {
  const platform::Environ* Env = &platform::ProcessEnviron();
  const platform::Registry* Registry = &platform::SystemRegistry();
  /// File-name patterns of standard installation folders, in order.
  std::vector<std::string> Standard = {"/usr/dlc", "/usr/dlc*", "/usr/oe*", "/opt/progress/*",
                                       "/opt/oe*"};
};

/// The `dlc` and `oeVersion` settings as the configuration writes them, for messages; an empty
/// one is shown as used.
struct Written {
  std::string DLC;
  std::string OEVersion;
};

/// Accepts a folder of a given release for an environment. Errors: "%s %s is OpenEdge %s, which
/// VE-XO doesn't support (%s)"; "%s %s is OpenEdge %s, but the environment requires %s
/// (oeVersion)" (label, folder, release, ...), the folder and oeVersion named as `written`
/// gives them.
base::Result<Installation> Check(const std::string& folder, const std::string& release,
                                 std::string_view label, const std::string& oe_version,
                                 const Written& written = {});

/// The installation for an environment, first rule that applies: the forced folder (named by
/// `forced_label`, "--dlc flag" when empty), VEXO_DLC, the `dlc` setting, each used or refused
/// with no fall-back; else discovery over the VS Code ABL extension's runtimes, DLC, the registry
/// and the standard folders, choosing the first supported installation that fits `oe_version`.
/// `written` holds the settings as the configuration writes them (variables unexpanded): the
/// messages name them so, and never quote what the folder's files hold, when a setting holds a
/// variable.
base::Result<Installation> Resolve(const std::string& forced, std::string_view forced_label,
                                   const std::string& dlc_setting, const std::string& oe_version,
                                   const Places& places = {}, const Written& written = {});

/// VS Code settings text with its comments removed (outside JSON strings) and the commas before
/// a closing "}" or "]" dropped (outside JSON strings too).
std::string StripJSONC(std::string_view text);

}  // namespace vexo::oe
