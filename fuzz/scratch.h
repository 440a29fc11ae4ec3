// A scratch folder for the targets whose readers look at the file system, made once per process
// and removed when it ends normally (a crash leaves it for the reproducer's sake).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vexo::fuzz {

inline const std::string& ScratchDir() {
  struct Dir {
    std::string Path;
    Dir() {
      const char* tmp = std::getenv("TMPDIR");
      std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vexo-fuzz-XXXXXX";
      if (char* made = ::mkdtemp(templ.data())) Path = made;
      if (Path.empty()) std::abort();
    }
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(Path, ec);
    }
  };
  static const Dir dir;
  return dir.Path;
}

}  // namespace vexo::fuzz
