/*
 * Checks RootPath against pairs of URIs and expected local paths, where "" means rejected.
 */
#include "internal/mcpserver/roots.h"

#include <gtest/gtest.h>

namespace vexo::mcpserver {
namespace {

// Covers escapes, raw UTF-8, an upper-case scheme, drive letters, localhost and remote hosts,
// query and fragment, and other schemes.
TEST(RootPathTest, FileURIsBecomeLocalPaths) {
  struct Case {
    const char* URI;
    const char* Path;
  } cases[] = {
      {"file:///home/dev/app", "/home/dev/app"},
      {"file:///home/dev/app/", "/home/dev/app"},
      {"file:///home/dev/my%20app", "/home/dev/my app"},
      {"file:///home/dev/caf%C3%A9", "/home/dev/caf\xc3\xa9"},
      {"file:///home/dev/caf\xc3\xa9", "/home/dev/caf\xc3\xa9"},
      {"FILE:///srv/x", "/srv/x"},
      {"file:///C:/work/app/src/", "C:/work/app/src"},
      {"file:///C:/", "C:/"},
      {"file://localhost/C:/x", "C:/x"},
      {"file://localhost/srv/app", "/srv/app"},
      {"file://server/share/x", "//server/share/x"},
      {"file:///", "/"},
      {"file:///srv/app?query#frag", "/srv/app"},
      {"https://example.org/x", ""},
      {"untitled:Untitled-1", ""},
      {"file:///bad%2", ""},
      {"file:///bad%zz", ""},
      {"not a uri", ""},
  };
  // The URI is printed on failure, so a failing row can be told apart from the others.
  for (const auto& c : cases) EXPECT_EQ(RootPath(c.URI), c.Path) << c.URI;
}

}  // namespace
}  // namespace vexo::mcpserver
