// Sessions whose OpenEdge runs on an SSH host: the host's preparation, the map between local
// and host paths, the worker library and run folders on the host, and the OpenEdge client
// processes started there.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/config/environment.h"
#include "internal/config/settings.h"
#include "internal/remote/host.h"
#include "internal/remote/mirror.h"

namespace vexo::worker {

class Session;

/// The host state of a session on an SSH host. Not changed once the session is made; read by
/// the session's operations without a lock (the mirror serialises its own syncs).
struct RemoteEnv {
  std::shared_ptr<remote::Host> Host;
  std::string Work;     ///< the absolute work folder on the host
  std::string Project;  ///< the project's folder on the host: work/project/<project id>
  std::shared_ptr<remote::Mirror> Mirror;
  std::vector<std::pair<std::string, std::string>> PathMap;  ///< (local, host), longest first
  std::string CP;       ///< the code page of the host installation's startup.pf
  std::string Version;  ///< the OpenEdge release of the host installation
  /// The real paths (links resolved) on the host of the work folder and of the installation
  /// folder; the latter empty when it can't be entered.
  std::string WorkReal, DLCReal;
};

/// The first 12 lower-case hexadecimal digits of the SHA-256 of `text`.
std::string ShortHash(std::string_view text);

/// The id of a local project folder on every host: its last path element made safe, "-", and
/// ShortHash of the folder written with "/".
std::string ProjectID(const std::string& root);

/// Prepares a host once per connection, installation folder and work folder (a process-wide
/// cache, one preparation at a time): makes the work folder (rights 700, refused when another
/// user owns it), reads the installation's version and startup.pf code page, and the real paths
/// of both folders, and sweeps the run folders whose process is gone (SweepRunFoldersCommand).
/// Errors:
/// "preparing %s: %w", "preparing %s: unexpected output %q", "%s on %s is not an OpenEdge
/// installation (no version file)" (naming the folder as `shown_dlc` when given: the setting as
/// written).
base::Result<RemoteEnv> PrepareHost(const base::Context& ctx, std::shared_ptr<remote::Host> host,
                                    const std::string& dlc, const std::string& work_dir,
                                    const std::string& shown_dlc = "");

/// The one-line command that removes the run folders of `work` (an absolute host folder) whose
/// process is gone: those marked "ended" by the process's watcher (Session::RemoteCommand) or
/// whose "pid" file names no live process, but a one-shot run's (it has
/// an "out" folder; its caller reads the answer and copies the output back after the process
/// has ended) only once the folder itself, where the answer is written last, is an hour old. A
/// folder without a "pid" file is being made, or is no run's.
std::string SweepRunFoldersCommand(const std::string& work);

/// The `pathMap` setting as (local folder made absolute, host folder without trailing "/"),
/// the longest local folder first.
std::vector<std::pair<std::string, std::string>> PathMapping(
    const std::string& root, const std::map<std::string, std::string>& path_map);

/// The folders of the project that the mirror copies ("/" separators relative to `root`, "."
/// for the root): the PROPATH, source, test and runnable roots inside the project, without those
/// that another kept folder contains.
std::vector<std::string> MirrorDirs(const std::string& root, const config::Settings& settings);

/// The session of an environment whose runtime is "ssh", of a trusted project (NewSession dials
/// no host for another). Errors: "environment %q: runtime ssh needs dlc, the OpenEdge installation
/// on the host", "environment %q: dlc %q must be an absolute path on the host", "environment %q:
/// %w" around the connection's, the preparation's and the installation check's errors.
base::Result<std::shared_ptr<Session>> NewRemoteSession(const std::string& root,
                                                        const config::Environment& env);

/// One OpenEdge client process on a host. Its first output line is the shell's process id,
/// which the `exec` keeps for the client; everything after goes to the output function. Safe to
/// share between threads.
class RemoteProcess {
 public:
  /// Starts `command` with its standard output and standard error together. Errors: those of
  /// remote::Host::Start.
  static base::Result<std::pair<std::shared_ptr<RemoteProcess>, std::shared_ptr<remote::Input>>>
  Start(std::shared_ptr<remote::Host> host, const std::string& command,
        std::function<void(std::string_view)> output);

  /// The process id: waits at most 10 seconds the first time; 0 when none came.
  int ProcessID();
  /// Kills the process ("kill -9" on the host when its id is known) and closes the channel.
  void Kill();
  /// Ends once the command has ended and all its output was passed on.
  const base::Context& Done() const { return done_; }
  /// Closes the channel and joins the thread that waits for the command.
  ~RemoteProcess();

 private:
  RemoteProcess() = default;
  void Take(std::string_view data);

  std::shared_ptr<remote::Host> host_;
  std::shared_ptr<remote::Session> session_;
  std::function<void(std::string_view)> output_;
  base::Context done_ = base::Context::Background();
  base::CancelFunc raise_done_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string first_line_;
  bool have_pid_ = false;
  int pid_box_ = 0;
  std::once_flag pid_once_;
  int pid_ = 0;
  std::thread waiter_;
};

}  // namespace vexo::worker
