#include "internal/setup/paths.h"

#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::setup {

std::string Display(const std::string& root, const std::string& path) {
  auto rel = platform::Rel(root, path);
  if (rel.ok()) return platform::ToSlash(*rel);
  return platform::ToSlash(path);
}

bool WithinRoot(const std::string& path, const std::string& root) {
  return root == "." || path == root || path.rfind(root + "/", 0) == 0;
}

}  // namespace vexo::setup
