/*
 * Answers questions about the machine and the running program from system calls, falling back to a
 * looser source, such as the environment, when the first one gives nothing.
 */
#include <pwd.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "internal/platform/env.h"
#include "internal/platform/sys_error.h"
#include "internal/platform/system.h"

namespace vexo::platform {

int NumCPU() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  // Reached when the affinity call fails or counts no processor; 1 is the floor when this fails
  // too.
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

const std::vector<std::string>& PlatformNames() {
  static const std::vector<std::string> names = {"unix", "linux"};
  return names;
}

base::Result<std::string> CurrentUserName() {
  std::string name;
  std::vector<char> buf(16 * 1024);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    name = found->pw_name;
  }
  if (name.empty()) name = ProcessEnviron().Value("USER");
  if (name.empty()) name = ProcessEnviron().Value("LOGNAME");
  if (size_t slash = name.rfind('\\'); slash != std::string::npos) name.erase(0, slash + 1);
  if (name.empty()) return base::Error::New("the current user's name is unknown");
  return name;
}

base::Result<std::string> ExecutablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return detail::PathError("readlink", "/proc/self/exe", errno);
    // readlink truncates silently, so a result that fills the buffer may be cut off; the buffer
    // then doubles (4096, 8192, ...) and the link is read again.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

int64_t UserID() { return static_cast<int64_t>(getuid()); }

}  // namespace vexo::platform
