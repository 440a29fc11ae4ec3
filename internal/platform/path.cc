#include "internal/platform/path.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/strings.h"

namespace vexo::platform {

namespace {

// Whether Clean would give the path back as it is (most paths met are), told without building
// anything; "." gives false, which only takes the longer way.
bool AlreadyClean(std::string_view path) {
  if (path == "/") return true;
  if (path.empty() || path.back() == '/') return false;
  const bool rooted = path.front() == '/';
  bool leading = !rooted;  // a relative path keeps the ".." elements it starts with
  for (size_t i = rooted ? 1 : 0; i <= path.size();) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    if (elem.empty() || elem == ".") return false;
    if (elem != "..") {
      leading = false;
    } else if (!leading) {
      return false;
    }
    i = j + 1;
  }
  return true;
}

}  // namespace

std::string Clean(std::string_view path) {
  if (AlreadyClean(path)) return std::string(path);
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return std::string(".");
  return out;
}

std::string Join(std::initializer_list<std::string_view> elements) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (any) joined.push_back('/');
    joined.append(e);
    any = true;
  }
  return any ? Clean(joined) : std::string();
}

bool IsAbs(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool IsForeignAbs(std::string_view path) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && sep(path[2])) return true;
  return path.size() >= 3 && path[0] == '\\' && path[1] == '\\' && !sep(path[2]);
}

std::string ToSlash(std::string_view path) { return std::string(path); }

std::string FromWindowsText(std::string_view text) {
  std::string out(text);
  // A path rooted here is this machine's own (the project's, or one the compiler reports), in
  // which "\" is an ordinary character of a name.
  if (IsAbs(out)) return out;
  size_t from = 0;
  if (out.size() >= 3 && out[0] == '\\' && out[1] == '\\' && out[2] != '\\' && out[2] != '/') {
    from = 2;
  }
  for (size_t i = from; i < out.size(); ++i) {
    if (out[i] == '\\') out[i] = '/';
  }
  return out;
}

namespace {

// How this platform compares path text: exact bytes (names are case-sensitive here). Every
// comparison of paths goes through it.
bool PathTextEqual(std::string_view a, std::string_view b) { return a == b; }

// The part of the cleaned `path` below the cleaned `dir` ("" for the folder itself), or
// nothing when the path does not lie under it.
std::optional<std::string> Below(std::string_view dir, std::string_view path) {
  std::string d = Clean(dir);
  std::string p = Clean(path);
  if (IsAbs(d) != IsAbs(p)) return std::nullopt;
  if (PathTextEqual(d, p)) return std::string();
  if (d == ".") {
    if (p == ".." || p.starts_with("../")) return std::nullopt;
    return p;
  }
  // The folder's text, then a separator (the root "/" already ends in one).
  size_t cut = d == "/" ? 1 : d.size() + 1;
  if (p.size() <= cut || !PathTextEqual(std::string_view(p).substr(0, d.size()), d) ||
      p[cut - 1] != '/') {
    return std::nullopt;
  }
  return p.substr(cut);
}

}  // namespace

bool SamePath(std::string_view a, std::string_view b) { return PathTextEqual(Clean(a), Clean(b)); }

std::string PathKey(std::string_view path) { return Clean(path); }

bool HasPathPrefix(std::string_view path, std::string_view dir) {
  return Below(dir, path).has_value();
}

base::Result<std::string> Rel(std::string_view root, std::string_view path) {
  std::optional<std::string> below = Below(root, path);
  if (!below) return base::Errorf("%q is outside %q", path, root);
  if (below->empty()) return std::string(".");
  return *below;
}

std::string DisplayPath(std::string_view root, std::string_view path) {
  auto rel = Rel(root, path);
  return ToSlash(rel.ok() ? std::string_view(*rel) : path);
}

std::string BackslashesToSlashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool IsStrictlyUnder(std::string_view path, std::string_view dir) {
  return HasPathPrefix(path, dir) && !SamePath(path, dir);
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string Extension(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return "";
  return base::Lower(path.substr(dot));
}

std::string WithoutExtension(std::string_view path) {
  return std::string(path.substr(0, path.size() - Extension(path).size()));
}

std::string HostPath(std::string_view path) { return std::string(path); }

}  // namespace vexo::platform
