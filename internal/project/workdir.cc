#include "internal/project/workdir.h"

#include <filesystem>
#include <mutex>

#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/sha256.h"
#include "internal/base/utf8.h"
#include "internal/platform/contain.h"
#include "internal/platform/dirs.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/platform/system.h"

namespace vexo::project {
namespace {

std::mutex work_root_mu;
std::string& ConfiguredWorkRoot() {
  static std::string value;
  return value;
}

// The folder that holds the last-resort work root; owner-only, as other users share /tmp.
std::string TempFallbackFolder(const platform::Environ& env) {
  return platform::Join(platform::TempDir(env), base::Format("vexo-%d", platform::UserID()));
}

}  // namespace

void SetWorkRoot(std::string path) {
  std::lock_guard lock(work_root_mu);
  ConfiguredWorkRoot() = std::move(path);
}

std::string WorkRoot(const platform::Environ& env) {
  if (std::string v = env.Value("VEXO_WORK_ROOT"); !v.empty()) return v;
  {
    std::lock_guard lock(work_root_mu);
    if (!ConfiguredWorkRoot().empty()) return ConfiguredWorkRoot();
  }
  if (std::string v = env.Value("LOCALAPPDATA"); !v.empty()) {
    return platform::Join({v, "vexo", "work"});
  }
  // Never ~/.vexo/work: ~/.vexo would mark the home folder as a project root.
  if (auto cache = platform::UserCacheDir(env); cache.ok()) {
    return platform::Join({*cache, "vexo", "work"});
  }
  return platform::Join(TempFallbackFolder(env), "work");
}

std::string SafeBaseName(std::string_view name) {
  // The work folder's own hash keeps projects apart, so the plain form stands here.
  std::string out;
  for (size_t i = 0; i < name.size();) {
    char c = name[i];
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_' || c == '-';
    out.push_back(keep ? c : '_');
    i += keep ? 1 : base::DecodeRune(name.substr(i)).second;
  }
  return out;
}

std::string WorkFolder(const std::string& root, const platform::Environ& env) {
  std::error_code ec;
  std::string abs = root;
  if (auto p = std::filesystem::absolute(root, ec); !ec) abs = p.string();
  abs = platform::Clean(abs);
  // Paths compare by exact bytes here, so the key keeps letter case: two folders that differ
  // only in case are two projects.
  std::string key = base::Sha256Hex(abs).substr(0, 8);
  std::string base_name = abs;
  if (size_t slash = abs.find_last_of('/'); slash != std::string::npos && abs != "/") {
    base_name = abs.substr(slash + 1);
  }
  return platform::Join(WorkRoot(env), SafeBaseName(base_name) + "-" + key);
}

WorkDirResult WorkDir(const std::string& root, std::string_view name,
                      const platform::Environ& env) {
  WorkDirResult out;
  std::string work_root = WorkRoot(env);
  out.Path = platform::Join(WorkFolder(root, env), name);
  std::string fallback = TempFallbackFolder(env);
  if (platform::HasPathPrefix(work_root, fallback)) {
    if (base::Error err = platform::MakeDirs(fallback, 0700)) {
      out.Err = err;
      return out;
    }
  }
  // The work folder is the user's, but a name or a link inside it must not lead the writes out
  // of the work root (which itself may be a link the user made).
  std::string abs_root = work_root;
  std::string abs_path = out.Path;
  std::error_code ec;
  if (auto p = std::filesystem::absolute(work_root, ec); !ec)
    abs_root = platform::Clean(p.string());
  if (auto p = std::filesystem::absolute(out.Path, ec); !ec) abs_path = platform::Clean(p.string());
  if (!platform::ResolvesInside(abs_path, abs_root)) {
    out.Err = base::Errorf("%s is outside the work root %s", out.Path, work_root);
    return out;
  }
  out.Err = platform::MakeDirs(out.Path, 0755);
  if (!out.Err && !platform::ResolvesInside(abs_path, abs_root)) {
    out.Err = base::Errorf("%s is outside the work root %s", out.Path, work_root);
  }
  return out;
}

}  // namespace vexo::project
