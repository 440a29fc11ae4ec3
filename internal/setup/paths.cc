/*
 * Decides whether a relative path lies under a root; the added "/" keeps "srcx" outside "src".
 */
#include "internal/setup/paths.h"

#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::setup {

bool WithinRoot(const std::string& path, const std::string& root) {
  return root == "." || path == root || path.rfind(root + "/", 0) == 0;
}

}  // namespace vexo::setup
