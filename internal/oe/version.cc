/*
 * Turns an installation's version file into a release string and answers questions about releases.
 * ParseVersion picks the release out of the file text, and IsRelease checks a value written in
 * settings. CompareVersions orders two releases part by part through Parts, and Matches,
 * Supported, IsTested and UntestedNote build on that ordering and on the fixed list of tested
 * releases. No state is shared: every function works only on its arguments and on constant tables.
 */
#include "internal/oe/version.h"

#include <re2/re2.h>

#include <cctype>
#include <charconv>
#include <vector>

#include "internal/base/format.h"
#include "internal/oe/layout.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::oe {
namespace {

// Listed in the order UntestedNote prints them. Each entry is matched with Matches, so "13.0"
// covers "13.0.2" but not "13".
constexpr const char* kTested[] = {"11.6", "12.2", "12.8", "13.0"};

std::vector<int64_t> Parts(std::string_view v) {
  std::vector<int64_t> out;
  for (size_t start = 0;;) {
    size_t dot = v.find('.', start);
    std::string_view part =
        v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    int64_t n = 0;
    auto r = std::from_chars(part.data(), part.data() + part.size(), n);
    // A part that is empty or holds anything beyond its digits counts as 0, so "12." gives {12, 0}
    // and "10.2B" gives {10, 0}.
    if (r.ec != std::errc() || r.ptr != part.data() + part.size()) n = 0;
    out.push_back(n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

base::Result<std::string> ParseVersion(std::string_view text) {
  // The pattern needs at least two numbers and is case-sensitive, so "Release 12" and "release
  // 12.8" both fail; PartialMatch takes the first match anywhere in the text.
  static const RE2 pattern(R"(Release\s+(\d+\.\d+(?:\.\d+)*))");
  std::string release;
  if (RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern, &release)) {
    return release;
  }
  // The trimming only shapes the error message; it plays no part in the match.
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return base::Errorf("unrecognised version file: %q", text.substr(b, e - b));
}

bool IsRelease(std::string_view text) {
  bool digit = false;  // the part since the last dot holds a digit
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && digit) {
      digit = false;
    } else {
      return false;
    }
  }
  return digit;
}

base::Result<std::string> ReadVersion(const std::string& dlc) {
  // The folder may come from a setting: a regular file of a settings file's size only.
  auto text = platform::ReadRegularFile(VersionFile(dlc), platform::FileKind::kSettings);
  if (!text.ok()) return text.error();
  return ParseVersion(*text);
}

int CompareVersions(std::string_view a, std::string_view b) {
  std::vector<int64_t> pa = Parts(a), pb = Parts(b);
  // The shorter release is padded with zeros: "12" against "12.0" compares 12 with 12, then 0 with
  // 0, and gives 0.
  size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    int64_t x = i < pa.size() ? pa[i] : 0;
    int64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool Matches(std::string_view release, std::string_view wanted) {
  if (wanted.empty() || release == wanted) return true;
  // The dot check keeps "12.8" from matching "12.80", and a release shorter than the wanted one
  // never matches.
  return release.size() > wanted.size() && release.starts_with(wanted) &&
         release[wanted.size()] == '.';
}

bool Supported(std::string_view release) {
  // The two ranges leave 12.0 and 12.1 in a gap. "12.1.9" is at least 11.6 but not below 12, and
  // it is below 12.2, so it is unsupported.
  return (CompareVersions(release, "11.6") >= 0 && CompareVersions(release, "12") < 0) ||
         (CompareVersions(release, "12.2") >= 0 && CompareVersions(release, "14") < 0);
}

bool IsTested(std::string_view release) {
  for (const char* t : kTested) {
    if (Matches(release, t)) return true;
  }
  return false;
}

std::string UntestedNote(std::string_view release) {
  if (IsTested(release)) return "";
  std::string tested;
  for (const char* t : kTested) tested += (tested.empty() ? "" : ", ") + std::string(t);
  return base::Format("OpenEdge %s is compatible but not tested: VE-XO is tested on %s", release,
                      tested);
}

}  // namespace vexo::oe
