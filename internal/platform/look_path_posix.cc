// Finding an executable on PATH, the POSIX form.
#include <sys/stat.h>
#include <unistd.h>

#include "internal/platform/look_path.h"
#include "internal/platform/path.h"

namespace vexo::platform {
namespace {

// A regular file (links followed) that this process may execute: a file without an execute
// bit for us would fail to start, so the search goes on past it as the shell's does.
bool IsExecutable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string LookPath(const std::string& name, const Environ& env) {
  if (name.find('/') != std::string::npos) return IsExecutable(name) ? name : "";
  std::string path = env.Value("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = Join(dir, name);
    if (IsExecutable(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

}  // namespace vexo::platform
