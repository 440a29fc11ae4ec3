/*
 * Turns a Developer Studio .propath file into source roots, PROPATH entries and notes. ReadPropath
 * reads and parses the file, filters each propathentry by kind and platform, and hands its path to
 * StudioPath. StudioPath either resolves the path against the root or reports its location
 * unknown. Unknown entries and paths outside the project become notes.
 */
#include "internal/setup/propath_file.h"

#include <re2/re2.h>

#include <algorithm>
#include <pugixml.hpp>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/config/path_aliases.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/platform/system.h"
#include "internal/setup/paths.h"

namespace vexo::setup {
namespace {

// Compiled once, on first use (see agent_rules.cc).
const RE2& VariablePattern() {
  // Group 1 captures the variable name between the braces, e.g. "ROOT" from "@{ROOT}/src".
  static const RE2 re(R"(@\{(\w+)\})");
  return re;
}

// Stands for the WORK folder while a path is resolved; no real path holds a NUL.
constexpr std::string_view kWorkMarker = std::string_view("\0WORK\0", 6);

// Whether an entry holds for this session: any environment but the graphical one, and every
// platform or this one.
bool PlatformMatches(const std::string& env, const std::string& os) {
  // Both attributes compare case-insensitively, so platform="All" and env="TTY" pass, while
  // env="gui" drops the entry.
  std::string e = base::Lower(env), p = base::Lower(os);
  const std::vector<std::string>& here = platform::PlatformNames();
  return (e.empty() || e == "all" || e == "tty") &&
         (p.empty() || p == "all" || std::find(here.begin(), here.end(), p) != here.end());
}

// Absolute paths and "../" paths count as outside the project, including the "../name" that prj
// entries give.
bool Outside(const std::string& path) {
  return config::IsAbsolutePath(path) || path.rfind("../", 0) == 0;
}

}  // namespace

std::pair<std::string, bool> StudioPath(const std::string& root, const std::string& kind,
                                        const std::string& path,
                                        const std::vector<std::string>& readable) {
  if (kind == "prj") {
    std::string name = path;
    std::replace(name.begin(), name.end(), '\\', '/');
    // After backslashes become slashes, leading and trailing separators are trimmed: "\shared\"
    // gives "shared". A name made only of separators becomes empty and is unknown.
    size_t b = name.find_first_not_of('/');
    size_t e = name.find_last_not_of('/');
    name = b == std::string::npos ? "" : name.substr(b, e - b + 1);
    std::string parent = platform::Clean(root + "/..");
    std::string beside = platform::Join(parent, name);
    if (!name.empty() && platform::MayLook(beside, readable) && platform::DirExists(beside)) {
      return {"../" + name, true};
    }
    return {"", false};
  }
  std::string out;
  re2::StringPiece input(path);
  re2::StringPiece groups[2];
  size_t pos = 0;
  // Literal text between matches is copied and each variable is substituted: with root "/p",
  // "@{ROOT}/src" becomes "/p/src". Names are upper-cased, so @{root} also counts. Any other
  // variable makes the entry unknown at once.
  while (pos <= path.size() &&
         VariablePattern().Match(input, pos, path.size(), RE2::UNANCHORED, groups, 2)) {
    size_t begin = static_cast<size_t>(groups[0].data() - path.data());
    out.append(path, pos, begin - pos);
    std::string name = base::Upper(std::string(groups[1].data(), groups[1].size()));
    if (name == "ROOT") {
      out += root;
    } else if (name == "WORK") {
      out += kWorkMarker;
    } else {
      return {"", false};
    }
    pos = begin + groups[0].size();
  }
  out.append(path, std::min(pos, path.size()));
  if (out.find(kWorkMarker) != std::string::npos) {
    std::string rest = out;
    for (size_t at; (at = rest.find(kWorkMarker)) != std::string::npos;) {
      rest.erase(at, kWorkMarker.size());
    }
    // Once every marker is removed, a remainder of only separators means @{WORK} stood alone,
    // which is known but empty. "@{WORK}/lib" leaves "/lib" and is unknown.
    if (rest.find_first_not_of("/\\") == std::string::npos) return {"", true};
    return {"", false};
  }
  // A relative result is taken from the root and made root-relative again when Rel succeeds, e.g.
  // "/p/src" gives "src". Otherwise the absolute path is kept.
  std::string p = platform::Clean(platform::FromWindowsText(out));
  std::string full = config::IsAbsolutePath(p) ? p : platform::Join(root, p);
  if (auto rel = platform::Rel(root, full); rel.ok()) return {platform::ToSlash(*rel), true};
  return {platform::ToSlash(full), true};
}

base::Result<std::optional<DevStudioPropath>> ReadPropath(const std::string& root,
                                                          const std::vector<std::string>& readable,
                                                          bool trusted) {
  std::string path = platform::Join(root, ".propath");
  // Detection reads an untrusted project's own files only: a .propath that links out of it is
  // none. A trusted project's is read wherever its link leads. One that is no regular file (or
  // absurdly large) is refused.
  auto text = platform::ReadInsideOnly(path, {trusted ? "/" : root}, platform::FileKind::kSettings);
  // A missing file, or one linking outside the allowed root, means there is no .propath rather
  // than an error.
  if (!text.ok()) {
    if (text.error().Is(platform::ErrNotExist()) || text.error().Is(platform::ErrOutside())) {
      return std::optional<DevStudioPropath>();
    }
    return base::Errorf(".propath: %w", text.error());
  }
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(text->data(), text->size());
  if (!parsed) {
    return base::Errorf("%s: %s at offset %d", ".propath", parsed.description(),
                        static_cast<int64_t>(parsed.offset));
  }
  DevStudioPropath out;
  bool more_than_sources = false;
  // Only direct children named propathentry are read; the root element's own name is not checked.
  for (pugi::xml_node entry : doc.document_element().children("propathentry")) {
    std::string kind = entry.attribute("kind").value();
    if (kind == "con") continue;
    if (!PlatformMatches(entry.attribute("env").value(), entry.attribute("platform").value())) {
      continue;
    }
    std::string raw = entry.attribute("path").value();
    auto [path, known] = StudioPath(root, kind, raw, readable);
    if (!known) {
      out.Notes.push_back(base::Format("%s: entry %q skipped (unknown location)", ".propath", raw));
      continue;
    }
    // Known but empty paths, from @{WORK} alone, are dropped without a note.
    if (path.empty()) continue;
    // Duplicates compare as exact strings after resolution, so "@{ROOT}/src" and "src" collapse
    // into one "src" and the first is kept.
    if (std::find(out.Propath.begin(), out.Propath.end(), path) != out.Propath.end()) continue;
    out.Propath.push_back(path);
    if (kind == "src") {
      out.SourceRoots.push_back(path);
    } else {
      more_than_sources = true;
    }
    if (Outside(path)) {
      out.Notes.push_back(
          base::Format("%s: %s is outside the project, so it's specific to this "
                       "machine",
                       ".propath", path));
    }
  }
  // A PROPATH of only source folders adds nothing beyond SourceRoots, so it is emptied. Otherwise
  // it keeps every entry in order, src entries included.
  if (!more_than_sources) out.Propath.clear();
  return std::optional<DevStudioPropath>(std::move(out));
}

}  // namespace vexo::setup
