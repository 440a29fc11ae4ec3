/*
 * Turns a client's workspace root URI into a local path. RootPath lowercases and checks the
 * scheme, cuts the query and fragment, and splits off any authority, keeping only what follows its
 * last '@'. It decodes the host and the path with Unescape, then shapes drive letters, remote
 * hosts and a trailing slash before platform::HostPath. A malformed escape in either part makes
 * the whole result "".
 */
#include "internal/mcpserver/roots.h"

#include "internal/base/strings.h"
#include "internal/platform/path.h"

namespace vexo::mcpserver {
namespace {

// Decodes %XX escapes; false when an escape is malformed (the URI does not parse).
bool Unescape(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out->push_back(in[i]);
      continue;
    }
    // An escape needs two characters after '%': in "bad%2" the '%' sits at 3 of 5, and 3+2 >= 5
    // fails.
    if (i + 2 >= in.size()) return false;
    int hi = base::HexDigit(in[i + 1]);
    int lo = base::HexDigit(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    // "%20" gives 2*16+0 = 32, a space; multi-byte UTF-8 is rebuilt one byte at a time.
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

}  // namespace

std::string RootPath(std::string_view uri) {
  // scheme ":" ["//" authority] path ["?" query] ["#" fragment]
  size_t colon = uri.find(':');
  // A colon at 0 leaves an empty scheme, which is refused like no colon at all.
  if (colon == std::string_view::npos || colon == 0) return "";
  std::string scheme(uri.substr(0, colon));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (scheme != "file") return "";
  std::string_view rest = uri.substr(colon + 1);
  if (size_t cut = rest.find_first_of("?#"); cut != std::string_view::npos) {
    rest = rest.substr(0, cut);
  }
  std::string host;
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    if (!Unescape(authority, &host)) return "";
  }
  std::string path;
  if (!Unescape(rest, &path)) return "";
  // "/C:/x" becomes "C:/x"; only a ':' at index 2 marks a drive letter.
  if (path.size() >= 3 && path[0] == '/' && path[2] == ':') path.erase(0, 1);
  if (!host.empty() && host != "localhost") path = "//" + host + path;
  // The length limit keeps "/" and "C:/" whole while "/home/dev/app/" loses its slash.
  if (path.size() > 3 && path.back() == '/') path.pop_back();
  return platform::HostPath(path);
}

}  // namespace vexo::mcpserver
