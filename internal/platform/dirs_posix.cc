/*
 * Resolves the home, configuration, cache, VS Code user and temporary folders from an Environ,
 * falling back to the user database only for the home folder. UserConfigDir and UserCacheDir share
 * XdgDir, which asks HomeDir only when the variable is not absolute, so an unknown home folder
 * fails only callers that need the fallback.
 */
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "internal/base/format.h"
#include "internal/platform/dirs.h"
#include "internal/platform/path.h"
#include "internal/platform/sys_error.h"

namespace vexo::platform {

base::Result<std::string> HomeDir(const Environ& env) {
  std::string home = env.Value("HOME");
  if (!home.empty()) return home;
  uid_t uid = getuid();
  // getpwuid_r copies the entry's strings into this buffer; when it fails, finds no entry or gives
  // an empty folder, the error below is returned.
  std::vector<char> buf(16 * 1024);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::string(found->pw_dir);
  }
  return base::Errorf("the home folder is unknown: $HOME is not set and user %d has no entry",
                      static_cast<int64_t>(uid));
}

namespace {

base::Result<std::string> XdgDir(const Environ& env, std::string_view var,
                                 std::string_view fallback) {
  std::string dir = env.Value(var);
  // An empty or relative value fails this test: XDG_CONFIG_HOME="rel" with HOME "/home/u" gives
  // "/home/u/.config".
  if (IsAbs(dir)) return dir;
  base::Result<std::string> home = HomeDir(env);
  if (!home) return home.error();
  return Join(*home, fallback);
}

}  // namespace

base::Result<std::string> UserConfigDir(const Environ& env) {
  return XdgDir(env, "XDG_CONFIG_HOME", ".config");
}

base::Result<std::string> UserCacheDir(const Environ& env) {
  return XdgDir(env, "XDG_CACHE_HOME", ".cache");
}

base::Result<std::vector<std::string>> VSCodeUserDirs(const Environ& env) {
  base::Result<std::string> config = UserConfigDir(env);
  if (!config) return config.error();
  return std::vector<std::string>{Join({*config, "Code", "User"}),
                                  Join({*config, "Code - Insiders", "User"})};
}

std::string TempDir(const Environ& env) {
  std::string dir = env.Value("TMPDIR");
  return dir.empty() ? std::string("/tmp") : dir;
}

base::Result<std::string> MakeTempDir(const Environ& env, std::string_view prefix) {
  if (prefix.find('/') != std::string_view::npos) {
    return base::Errorf("temporary folder prefix %q holds a \"/\"", prefix);
  }
  // With TMPDIR unset and prefix "vexo-worker-", the pattern is "/tmp/vexo-worker-XXXXXX"; mkdtemp
  // rewrites the six X's in place, so the pattern becomes the returned path.
  std::string pattern = Join(TempDir(env), std::string(prefix) + "XXXXXX");
  // mkdtemp makes the folder with mode 0700 and fails rather than reuse an existing name.
  if (mkdtemp(pattern.data()) == nullptr) return detail::PathError("mkdtemp", pattern, errno);
  return pattern;
}

}  // namespace vexo::platform
