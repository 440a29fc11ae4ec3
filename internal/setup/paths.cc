#include "internal/setup/paths.h"

#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::setup {

std::string Display(const std::string& root, const std::string& path) {
  auto rel = platform::Rel(root, path);
  if (rel.ok()) return platform::ToSlash(*rel);
  return platform::ToSlash(path);
}

bool DirExists(const std::string& path) {
  auto st = platform::Stat(path);
  return st.ok() && st->Exists && st->IsDir;
}

bool FileExists(const std::string& path) {
  auto st = platform::Stat(path);
  return st.ok() && st->Exists && !st->IsDir;
}

}  // namespace vexo::setup
