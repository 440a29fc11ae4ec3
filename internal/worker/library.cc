/*
 * Picks the worker library that matches an OpenEdge version and copies it into a cache folder
 * named by a hash of its bytes. ChooseLibrary reads the release out of each embedded name
 * "vexo-oe<release>.pl" and keeps the highest minor release of the wanted major release that is
 * not above the wanted one. InstallLibrary then turns the chosen bytes into a path, reusing a file
 * already there when its size and hash prefix match.
 */
#include "internal/worker/library.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/sha256.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::worker {
namespace {

struct Release {
  int Major = 0;
  int Minor = 0;
};

// A release text reads as numbers when its first two "."-separated parts are whole numbers.
std::optional<Release> ReadRelease(std::string_view text) {
  // Example: "12" has no dot, so it is rejected; for "12.8.3" major is "12", rest is "8.3" and
  // minor is "8", and any third part is ignored.
  size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view major = text.substr(0, dot);
  std::string_view rest = text.substr(dot + 1);
  std::string_view minor = rest.substr(0, rest.find('.'));
  Release r;
  auto whole = [](std::string_view s, int* out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
    // Fails on an empty part, on trailing characters ("8a"), on a value from_chars can't hold in
    // an int, and on a negative number.
    return ec == std::errc() && p == s.data() + s.size() && *out >= 0;
  };
  if (!whole(major, &r.Major) || !whole(minor, &r.Minor)) return std::nullopt;
  return r;
}

}  // namespace

base::Result<Library> ChooseLibrary(std::string_view version,
                                    const std::vector<base::EmbeddedFile>& files) {
  auto want = ReadRelease(version);
  if (!want) return base::Errorf("unexpected OpenEdge version %q", version);
  constexpr std::string_view kPrefix = "vexo-oe", kSuffix = ".pl";
  const base::EmbeddedFile* best = nullptr;
  // Starts below any readable minor, so even a minor of 0 can win.
  int best_minor = -1;
  std::vector<std::string> releases;
  for (const auto& f : files) {
    // The size check keeps the length given to substr from going below zero when the prefix and
    // suffix would overlap.
    if (f.Name.size() < kPrefix.size() + kSuffix.size() || !f.Name.starts_with(kPrefix) ||
        !f.Name.ends_with(kSuffix)) {
      continue;
    }
    std::string_view text =
        f.Name.substr(kPrefix.size(), f.Name.size() - kPrefix.size() - kSuffix.size());
    // Every name with the prefix and suffix is listed for the error, even one whose release
    // doesn't read as numbers.
    releases.emplace_back(text);
    auto r = ReadRelease(text);
    // Example: for 12.7, 12.2 is kept, 12.8 is skipped because its minor is above 7, and 11.6 and
    // 13.0 are skipped because their major differs.
    if (!r || r->Major != want->Major || r->Minor > want->Minor) continue;
    if (r->Minor > best_minor) {
      best = &f;
      best_minor = r->Minor;
    }
  }
  if (!best) {
    // Sorted as text, so the error lists the releases the same way whatever order `files` has.
    std::sort(releases.begin(), releases.end());
    std::string built;
    for (size_t i = 0; i < releases.size(); ++i) built += (i ? ", " : "") + releases[i];
    return base::Errorf("this VE-XO build has no worker for OpenEdge %s (built for %s)", version,
                        built);
  }
  return Library{std::string(best->Name), best->Data};
}

base::Result<std::string> InstallLibrary(const Library& lib, const std::string& cache_dir) {
  // Different bytes give a different folder, so an install of one build never overwrites
  // another's.
  std::string hash = base::Sha256Hex(lib.Bytes).substr(0, 16);
  std::string folder = platform::Join(platform::Join(cache_dir, "worker"), hash);
  std::string target = platform::Join(folder, lib.Name);
  if (auto info = platform::Stat(target);
      info.ok() && static_cast<size_t>(info->Size) == lib.Bytes.size()) {
    auto bytes = platform::ReadFile(target);
    if (bytes.ok() && base::Sha256Hex(*bytes).substr(0, 16) == hash) return target;
  }
  if (base::Error err = platform::MakeDirs(folder, 0755)) return err;
  if (base::Error err = base::WriteFileAtomic(target, lib.Bytes, 0644)) return err;
  return target;
}

}  // namespace vexo::worker
