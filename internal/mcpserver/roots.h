// The client's workspace roots: file URIs read as local paths.
#pragma once

#include <string>
#include <string_view>

namespace vexo::mcpserver {

/// The local path of a `file` URI, or "" for a URI that does not parse or names another scheme.
/// Escapes are decoded; "/C:/x" loses its leading "/"; a host other than "localhost" gives a UNC
/// path "//host/path"; one trailing "/" is dropped from a path longer than 3 characters.
std::string RootPath(std::string_view uri);

}  // namespace vexo::mcpserver
