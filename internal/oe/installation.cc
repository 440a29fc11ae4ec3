/*
 * Picks the OpenEdge installation folder for an environment and reads VS Code settings that
 * contain comments. Resolve first tries folders named by the caller, VEXO_DLC or the dlc setting;
 * each goes through Exclusive, which reads the version file and then calls Check, and a refusal
 * ends the search. Otherwise it gathers folders in a fixed priority order: VS Code runtimes, DLC,
 * the registry, then standard glob patterns. It drops duplicate and unreadable folders and takes
 * the first supported release that fits oe_version, listing every other candidate in Others.
 * Within one Resolve call, each folder's version file is read at most once.
 */
#include "internal/oe/installation.h"

#include <glob.h>

#include <algorithm>
#include <map>
#include <set>

#include "internal/base/format.h"
#include "internal/oe/version.h"
#include "internal/platform/dirs.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::oe {
namespace {

using base::json::Value;

// Both the native tree and the WOW6432Node tree, which 32-bit programs use on 64-bit Windows, are
// searched, native first.
constexpr const char* kRegistryKeys[] = {"SOFTWARE\\PSC\\PROGRESS",
                                         "SOFTWARE\\WOW6432Node\\PSC\\PROGRESS"};

// Resolves one named folder with no fall-back: it reads the release, and Check decides. When the
// read fails, the message depends on whether the setting was written as something other than the
// folder (for example a variable). In that case only the written text and a generic reason appear.
// Otherwise the underlying read error is wrapped with %w, which may quote the version file, as in
// "unrecognised version file: \"Release 12\"".
base::Result<Installation> Exclusive(const std::string& folder, std::string_view label,
                                     const std::string& oe_version, const Written& written = {}) {
  auto release = ReadVersion(folder);
  if (!release.ok()) {
    // If written.DLC equals the folder, the setting held no variable, so quoting the folder and
    // the read error reveals nothing that was not typed.
    if (!written.DLC.empty() && written.DLC != folder) {
      // The setting holds a variable: its value stays out of the message, and so does the text
      // of whatever file it leads to.
      return base::Errorf("%s %s is not an OpenEdge installation: %s", label, written.DLC,
                          release.error().Is(platform::ErrNotExist())
                              ? "it has no version file"
                              : "its version file can't be read as OpenEdge's");
    }
    return base::Errorf("%s %s is not an OpenEdge installation: %w", label, folder,
                        release.error());
  }
  return Check(folder, *release, label, oe_version, written);
}

// For each VS Code user folder, this reads settings.json, strips comments and trailing commas, and
// collects the "path" of each abl.configuration.runtimes entry. A missing folder, an unreadable or
// malformed file, or an entry without a string path is skipped silently. Entries keep file order;
// this list is never re-sorted.
std::vector<std::string> VSCodeRuntimes(const platform::Environ& env,
                                        const std::string& oe_version) {
  std::vector<std::string> out;
  auto dirs = platform::VSCodeUserDirs(env);
  if (!dirs.ok()) return out;
  for (const std::string& dir : *dirs) {
    auto text = platform::ReadFile(platform::Join(dir, "settings.json"));
    if (!text.ok()) continue;
    auto settings = base::json::Parse(StripJSONC(*text));
    if (!settings.ok() || !settings->is_object()) continue;
    auto runtimes = settings->find("abl.configuration.runtimes");
    if (runtimes == settings->end() || !runtimes->is_array()) continue;
    for (const Value& r : *runtimes) {
      if (!r.is_object()) continue;
      const Value* name = base::json::FindKey(r, "name");
      const Value* path = base::json::FindKey(r, "path");
      if (path == nullptr || !path->is_string()) continue;
      std::string n = name != nullptr && name->is_string() ? name->get<std::string>() : "";
      // The runtime's name only filters entries here, so Matches is tried with the two strings in
      // either order. The folder's real release is checked later in Resolve, so an entry named
      // "12.8" whose version file says 12.2.5 still becomes a candidate.
      if (Matches(n, oe_version) || Matches(oe_version, n)) out.push_back(path->get<std::string>());
    }
  }
  return out;
}

// Collects the installPath value under every subkey of each root; subkeys with an absent or empty
// value are skipped. Resolve re-sorts the result newest first.
std::vector<std::string> RegistryInstallations(const platform::Registry& registry) {
  std::vector<std::string> out;
  for (const char* key : kRegistryKeys) {
    for (const std::string& sub : registry.SubKeys(key)) {
      auto path = registry.Value(std::string(key) + "\\" + sub, "installPath");
      if (path && !path->empty()) out.push_back(*path);
    }
  }
  return out;
}

// Expands each pattern in the given order. A pattern with no match, or a glob error, contributes
// nothing. globfree runs for every pattern, which is valid because g starts zero-initialised.
std::vector<std::string> StandardLocations(const std::vector<std::string>& patterns) {
  std::vector<std::string> out;
  for (const std::string& pattern : patterns) {
    glob_t g{};
    if (::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g) == 0) {
      std::vector<std::string> matches(g.gl_pathv, g.gl_pathv + g.gl_pathc);
      // Sorting here means the order does not depend on the file system. A folder matched by two
      // patterns (such as /usr/dlc and /usr/dlc*) appears twice; Resolve's seen set removes the
      // second copy.
      std::sort(matches.begin(), matches.end());  // byte order, whatever the locale
      out.insert(out.end(), matches.begin(), matches.end());
    }
    ::globfree(&g);
  }
  return out;
}

// One discovered folder with a readable release. Source views one of the inline constexpr kFrom*
// labels, so it stays valid for the whole program.
struct Candidate {
  std::string Folder;
  std::string_view Source;
  std::string Release;
};

}  // namespace

// Support is checked before the oeVersion match, so an unsupported release is refused as
// unsupported even when it fits oe_version. In messages, the written dlc and oeVersion replace the
// real ones when they are non-empty. Others starts empty; only discovery fills it.
base::Result<Installation> Check(const std::string& folder, const std::string& release,
                                 std::string_view label, const std::string& oe_version,
                                 const Written& written) {
  const std::string& shown = written.DLC.empty() ? folder : written.DLC;
  if (!Supported(release)) {
    return base::Errorf("%s %s is OpenEdge %s, which VE-XO doesn't support (%s)", label, shown,
                        release, kSupportedReleases);
  }
  if (!Matches(release, oe_version)) {
    return base::Errorf("%s %s is OpenEdge %s, but the environment requires %s (oeVersion)", label,
                        shown, release, written.OEVersion.empty() ? oe_version : written.OEVersion);
  }
  return Installation{folder, release, std::string(label), UntestedNote(release), {}};
}

base::Result<Installation> Resolve(const std::string& forced, std::string_view forced_label,
                                   const std::string& dlc_setting, const std::string& oe_version,
                                   const Places& places, const Written& written) {
  const platform::Environ& env = *places.Env;
  // Drops the written dlc, so a folder from the flag or VEXO_DLC is named exactly as given, while
  // a written oeVersion is still shown as written.
  Written wanted_only{"", written.OEVersion};
  if (!forced.empty()) {
    return Exclusive(forced, forced_label.empty() ? kFromFlag : forced_label, oe_version,
                     wanted_only);
  }
  if (std::string v = env.Value("VEXO_DLC"); !v.empty()) {
    return Exclusive(v, kFromVexoDLC, oe_version, wanted_only);
  }
  if (!dlc_setting.empty()) {
    // Only the setting passes the full written form, so a variable in it hides the expanded
    // folder.
    return Exclusive(dlc_setting, kFromSetting, oe_version, written);
  }

  // This cache lets the sort comparator and the candidate loop ask for a release repeatedly
  // without rereading files. Returning a reference into a std::map is sound because later emplace
  // calls leave existing nodes in place.
  std::map<std::string, base::Result<std::string>> releases;
  auto release_of = [&](const std::string& folder) -> const base::Result<std::string>& {
    auto it = releases.find(folder);
    if (it == releases.end()) it = releases.emplace(folder, ReadVersion(folder)).first;
    return it->second;
  };
  // Newest first; a folder without a readable release counts as release 0.
  auto newest_first = [&](std::vector<std::string> folders) {
    // stable_sort keeps the source order among equal releases. For example, registry folders of
    // 12.2 and 12.8 come out with 12.8 first.
    std::stable_sort(folders.begin(), folders.end(),
                     [&](const std::string& a, const std::string& b) {
                       const auto& ra = release_of(a);
                       const auto& rb = release_of(b);
                       return CompareVersions(ra.ok() ? *ra : "0", rb.ok() ? *rb : "0") > 0;
                     });
    return folders;
  };

  // Priority is fixed here: VS Code entries in file order, then DLC, then the registry and the
  // standard folders, each newest first.
  std::vector<std::pair<std::string, std::string_view>> places_seen;
  for (std::string& f : VSCodeRuntimes(env, oe_version))
    places_seen.emplace_back(std::move(f), kFromVSCode);
  if (std::string v = env.Value("DLC"); !v.empty()) places_seen.emplace_back(v, kFromDLC);
  for (std::string& f : newest_first(RegistryInstallations(*places.Registry))) {
    places_seen.emplace_back(std::move(f), kFromRegistry);
  }
  for (std::string& f : newest_first(StandardLocations(places.Standard))) {
    places_seen.emplace_back(std::move(f), kFromStandard);
  }

  std::vector<Candidate> candidates;
  std::set<std::string> seen;
  for (auto& [folder, source] : places_seen) {
    // Paths compare by exact bytes here (platform rule), so the key is the cleaned path.
    if (!seen.insert(platform::Clean(platform::FromWindowsText(folder))).second) continue;
    const auto& release = release_of(folder);
    // A folder without a readable release is dropped silently, so it appears neither as the choice
    // nor in the "found" list.
    if (!release.ok()) continue;
    candidates.push_back({folder, source, *release});
  }

  const Candidate* chosen = nullptr;
  // The first fit in priority order is chosen, not the newest. For example, DLC at 12.7 beats a
  // standard folder at 12.8.
  for (const Candidate& c : candidates) {
    if (Matches(c.Release, oe_version) && Supported(c.Release)) {
      chosen = &c;
      break;
    }
  }
  // Example: with oe_version "12.8" and only a 12.2 folder found, the message reads "no
  // installation of OpenEdge 12.8 found; set `dlc` in the environment's settings; found: <folder>
  // (12.2)".
  if (chosen == nullptr) {
    std::string msg = "no installation of ";
    msg += oe_version.empty()
               ? base::Format("a supported OpenEdge version (%s)", kSupportedReleases)
               : "OpenEdge " + (written.OEVersion.empty() ? oe_version : written.OEVersion);
    msg += " found";
    msg += "; set `dlc` in the environment's settings";
    for (size_t i = 0; i < candidates.size(); ++i) {
      msg += (i == 0 ? "; found: " : ", ") +
             base::Format("%s (%s)", candidates[i].Folder, candidates[i].Release);
    }
    return base::Error::New(msg);
  }
  Installation out{chosen->Folder,
                   chosen->Release,
                   std::string(chosen->Source),
                   UntestedNote(chosen->Release),
                   {}};
  // Usable marks the other candidates that would also have passed the test used to choose.
  for (const Candidate& c : candidates) {
    if (&c == chosen) continue;
    out.Others.push_back(
        {c.Folder, c.Release, Matches(c.Release, oe_version) && Supported(c.Release)});
  }
  return out;
}

// Works in two passes, so a trailing comma followed by a comment is still seen as trailing once
// the comment is gone. For example, "1, // note\n}" becomes "1, \n}" and then "1 \n}".
std::string StripJSONC(std::string_view text) {
  // Comments first, copying JSON strings as they are.
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    // A string is copied as it stands. A backslash skips the character after it, so \" does not
    // end the string, and an unterminated string runs to the end of the text.
    if (c == '"') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, text.size());
      plain.append(text.substr(i, j - i));
      i = j;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      size_t end = text.find('\n', i);
      plain += '\n';
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
    } else {
      plain += c;
      ++i;
    }
  }
  // Then the trailing commas, again leaving strings alone (a "," before "}" inside a string stays).
  std::string out;
  out.reserve(plain.size());
  for (size_t i = 0; i < plain.size();) {
    char c = plain[i];
    // Strings are skipped again, so "a,}" inside a string keeps its comma.
    if (c == '"') {
      size_t j = i + 1;
      while (j < plain.size() && plain[j] != '"') j += plain[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, plain.size());
      out.append(plain, i, j - i);
      i = j;
      continue;
    }
    if (c == ',') {
      size_t j = i + 1;
      // Only whitespace may separate the comma from the closing bracket; any other character keeps
      // the comma.
      while (j < plain.size() && (plain[j] == ' ' || plain[j] == '\t' || plain[j] == '\n' ||
                                  plain[j] == '\r' || plain[j] == '\f' || plain[j] == '\v')) {
        ++j;
      }
      if (j < plain.size() && (plain[j] == '}' || plain[j] == ']')) {
        ++i;  // drop the comma, keep the blanks and the bracket
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace vexo::oe
