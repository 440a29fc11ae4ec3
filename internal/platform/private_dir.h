// Private folders of a running process in the temporary folder (an OpenEdge worker's scratch
// folder, a one-shot run's request folder), which may hold connection parameters with passwords.
// A process killed with SIGKILL can't remove its own: the next one to make such a folder sweeps
// those whose process is gone.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/platform/env.h"

namespace vexo::platform {

/// A folder in TempDir(env) named `prefix`, this process's id, "-" and six random characters
/// (for example "vexo-worker-4711-a8Zk2Q"), accessible to its owner only (mode 0700). The folder
/// is locked (flock) by this process while the object lives; destroying the object removes the
/// folder with all its contents. Not copyable; safe to destroy from any thread.
class PrivateDir {
 public:
  /// Sweeps the stale folders of `prefix` (SweepPrivateDirs), then makes a new one. `prefix`
  /// must not hold "/". Errors: those of mkdtemp and of opening the new folder.
  static base::Result<std::unique_ptr<PrivateDir>> Make(const Environ& env,
                                                        std::string_view prefix);
  ~PrivateDir();
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  PrivateDir(std::string path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}
  std::string path_;
  int lock_fd_;
};

/// Removes, with their contents, the folders of TempDir(env) that PrivateDir::Make made for
/// `prefix` and whose process is gone: owned by this user, named with a process id that is
/// neither this process nor a live one, and not locked. A folder of a live process is never
/// removed, even of one in another process-id namespace (its lock shows it). Errors are ignored.
void SweepPrivateDirs(const Environ& env, std::string_view prefix);

/// Removes, with their contents, the folders of TempDir(env) named `prefix` and six letters or
/// digits (mkdtemp's form, without a process id), owned by this user, not locked, and unchanged
/// for longer than `age`: those made by a program that did not name its folders by process, which
/// no sweep by owner can tell from a live one. Errors are ignored.
void SweepAgedDirs(const Environ& env, std::string_view prefix, std::chrono::seconds age);

}  // namespace vexo::platform
