// OpenEdge releases: reading an installation's `version` file, ordering releases, and which ones
// VE-XO supports and is tested on. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vexo::oe {

/// The supported releases as messages write them.
inline constexpr std::string_view kSupportedReleases = "11.6 or later 11.x, 12.2 or later 12.x, 13";

/// The release in the text of a version file: the first "Release" followed by white space and
/// two or more dot-separated numbers. Error "unrecognised version file: %q" (the text trimmed).
base::Result<std::string> ParseVersion(std::string_view text);

/// Whether a text is a release as settings write one: numbers joined by single dots, such as
/// 13, 12.8 or 12.8.3. A release read from an installation's version file always is one.
bool IsRelease(std::string_view text);

/// The release of the installation folder, from its `version` file; a read error is returned as
/// it stands.
base::Result<std::string> ReadVersion(const std::string& dlc);

/// -1, 0 or 1 as release `a` is below, equal to or above `b`, comparing dot-separated parts as
/// numbers (a missing or non-numeric part counts as 0): 12 equals 12.0, 12.10 is above 12.9.
int CompareVersions(std::string_view a, std::string_view b);

/// Whether the release fits the wanted one: no wanted release, the same text, or the wanted text
/// followed by "." (12.8 accepts 12.8.3 but not 12.80; 12 accepts every 12.x).
bool Matches(std::string_view release, std::string_view wanted);

/// Whether the release is 11.6 up to 12 (excluded), or 12.2 up to 14 (excluded).
bool Supported(std::string_view release);

/// Whether the release fits one of the tested releases 11.6, 12.2, 12.8 and 13.0.
bool IsTested(std::string_view release);

/// Empty for a tested release, else "OpenEdge %s is compatible but not tested: VE-XO is tested on
/// 11.6, 12.2, 12.8, 13.0".
std::string UntestedNote(std::string_view release);

}  // namespace vexo::oe
