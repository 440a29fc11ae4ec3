// Path rules: how paths are cleaned, joined, compared and made relative on this platform.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vexo::platform {

/// The shortest path naming the same file by lexical processing alone: repeated "/" become one,
/// "." elements go, ".." removes the element before it (a ".." at the start of a rooted path is
/// dropped, one at the start of a relative path kept), and a trailing "/" goes unless the path
/// is "/". An empty path gives ".". Symlinks are not consulted.
std::string Clean(std::string_view path);

/// The non-empty elements joined with "/" and cleaned; "" when every element is empty. An
/// absolute element later in the list does not restart the path ("/a" and "/b" give "/a/b"):
/// callers check IsAbs and IsForeignAbs before joining a path given to them.
std::string Join(std::initializer_list<std::string_view> elements);
inline std::string Join(std::string_view a, std::string_view b) { return Join({a, b}); }

/// Whether the path is absolute here (begins with "/").
bool IsAbs(std::string_view path);

/// Whether the path is absolute on Windows: a drive letter, ":" and a separator ("C:\x", "C:/x"),
/// or a server share ("\\server\share"). Such a path names nothing on this machine: it is never
/// joined to a folder, it is reported missing (so that path aliases can map it).
bool IsForeignAbs(std::string_view path);

/// The path with this platform's separator written "/": the path itself here, as "/" is the
/// separator. (A "\" in a name here is an ordinary character.)
std::string ToSlash(std::string_view path);

/// A path read from text written on Windows (".propath", ".pf", "openedge-project.json", git on
/// Windows), where "\" separates elements: every "\" becomes "/", except the leading "\\" of a
/// server share, which stays so that the result is still foreign ("\\srv\share\x" gives
/// "\\srv/share/x"; "C:\x\y" gives "C:/x/y"; "src\app" gives "src/app"). A path absolute here
/// (IsAbs) is no Windows text: it is kept as it is, its "\" an ordinary character of a name
/// ("/home/a\b/src" names a folder "a\b").
std::string FromWindowsText(std::string_view text);

/// The text with every "\" made "/", a server share's leading "\\" too (FromWindowsText keeps
/// that one, so that the path stays foreign).
std::string BackslashesToSlashes(std::string_view text);

/// Whether two paths name the same file by the platform's comparison of cleaned paths: exact,
/// case-sensitive bytes here. This is the one place that decides how paths compare.
bool SamePath(std::string_view a, std::string_view b);

/// The text to key a map of paths by: two paths get the same key exactly when SamePath takes
/// them for the same file (the cleaned path here, its case kept).
std::string PathKey(std::string_view path);

/// Whether `path` is `dir` or lies under it, at a path boundary only: "/srv/app/src" lies under
/// "/srv/app" but not under "/app" nor "/srv/ap", and "/application" does not lie under "/app".
/// Both are cleaned first; an absolute path never lies under a relative folder or the reverse.
bool HasPathPrefix(std::string_view path, std::string_view dir);

/// Whether `path` lies under `dir` as HasPathPrefix decides, but is not `dir` itself (SamePath).
bool IsStrictlyUnder(std::string_view path, std::string_view dir);

/// The path of `path` relative to `root`, by prefix: "." for the root itself, "a/b" for a path
/// under it. Never contains "..": a path outside the root is refused with the error
/// "%q is outside %q" (the path, the root), never turned into "../x".
base::Result<std::string> Rel(std::string_view root, std::string_view path);

/// A path as answers show it: relative to `root` with "/" when it lies within it ("." for the
/// root itself), else the path as it stands, with "/". Neither is made absolute first.
std::string DisplayPath(std::string_view root, std::string_view path);

/// The last element of a path written with "/" (as Go's path.Base): trailing "/" go first, "/"
/// stays "/", an empty path gives ".", a path without "/" is its own last element.
std::string BaseName(std::string_view path);

/// The extension of a file name, lower-cased for comparing with known extensions: from the last
/// "." of the last element to the end ("src/a.P" gives ".p"), "" when the last element has no
/// "." ("src.d/a" gives ""). A "\" ends an element too, as in a name written on Windows. The
/// case rule: file names compare case-sensitively here (SamePath), but ABL projects written on
/// Windows name their sources ".P", ".W" and ".CLS", which are the same kinds of file; so the
/// extension is ASCII lower-case, and callers compare it with lower-case extensions. Never use it
/// to rebuild a name: the name's own extension is its last Extension(name).size() bytes.
std::string Extension(std::string_view path);

/// The path without its extension (as Extension finds it), its case kept: "src/a.P" gives
/// "src/a", "src.d/a" stays as it is.
std::string WithoutExtension(std::string_view path);

/// The path as this machine names it. Windows maps "/mnt/<drive>/..." to a drive path; here a
/// path is already a host path and is returned unchanged.
std::string HostPath(std::string_view path);

}  // namespace vexo::platform
