// A Session binds one project environment to one OpenEdge installation: its client command line,
// its PROPATH, the path rules every result uses, and one-shot runs. Made for each call; holds no
// process (persistent workers live in the Pool it refers to).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/config/environment.h"
#include "internal/config/settings.h"
#include "internal/oe/installation.h"
#include "internal/worker/pool.h"

namespace vexo::worker {

/// One project environment bound to one OpenEdge installation. Not changed after it is made
/// (but for `Workers` and `Timeout`, set by the caller right away), so it is read by many threads
/// without a lock.
class Session {
 public:
  std::string Root;         ///< the project root, absolute
  std::string Environment;  ///< the environment's name
  config::Settings Settings;
  oe::Installation Installation;
  std::chrono::nanoseconds Timeout = std::chrono::seconds(120);
  std::shared_ptr<Pool> Workers;  ///< the pool of persistent workers; none: a private one per call
  std::string InstallationCodePage;

  /// The client executable.
  std::string Client() const;
  /// The code-page and startup parameters of the command line.
  std::vector<std::string> SessionParameters() const;
  /// The working folder: `workingDirectory` made absolute, else the project root.
  std::string WorkingDir() const;
  /// The PROPATH as absolute folders: `propath` (else the source roots), then the working folder.
  std::vector<std::string> PropathEntries() const;
  /// The PROPATH text sent to the worker.
  std::string Propath() const;
  /// The absolute path of a file inside the source roots, or "%s is outside the project's source
  /// roots". Inside means with every symbolic link followed, the roots' too, so a link in a root
  /// to a file elsewhere is outside; a file that doesn't exist yet is judged by its folders.
  base::Result<std::string> SourcePath(const std::string& path) const;
  /// Whether a file lies inside the source roots (SourcePath accepts it); `reason`, when given,
  /// gets SourcePath's message otherwise.
  bool IsSource(const std::string& path, std::string* reason = nullptr) const;
  /// The absolute path of a file inside one of `folders` (links followed, as for SourcePath), or
  /// "%s is outside %s".
  base::Result<std::string> Within(const std::string& path,
                                   const std::vector<std::string>& folders) const;
  /// The absolute path of a file inside the project (links followed, as for SourcePath), or
  /// "%s is outside the project".
  base::Result<std::string> ProjectPath(const std::string& path) const;
  /// The path made absolute against the project root.
  std::string Abs(const std::string& path) const;
  /// The path as results show it: relative to the root with "/" when inside, else absolute.
  std::string Display(const std::string& path) const;
  /// The SSH host's address text; empty for a local session.
  std::string Remote() const { return ""; }
  /// The configuration key: a worker is reused only by sessions with the same key.
  std::string WorkerKey() const;
  /// The installed worker library for the session's installation.
  base::Result<std::string> InstallLibrary() const;
  /// What the pool needs to run requests for this session.
  PoolTarget Target() const;
  /// The pool to use: `Workers`, or a new private one that the caller closes.
  std::shared_ptr<Pool> PoolForCall(bool* is_private) const;

  /// The outcome of a one-shot run: the process's combined output and the answer file's JSON.
  struct OneShot {
    std::string output;
    base::json::Value answer;
  };
  /// Runs `member` of the worker library once on `request` (written to request.json) and reads
  /// its answer file. A missing answer wraps ErrNoResult() and keeps the output in `output`.
  base::Error RunOnce(const base::Context& ctx, const std::string& member,
                      base::json::Value request, const std::string& output_folder,
                      OneShot* out) const;
};

/// Makes the session of an environment: the installation chosen from `forced_dlc` (the --dlc
/// option), VEXO_DLC, the `dlc` setting or discovery. Errors: "environment %q: runtime %q is not
/// supported (local or ssh)", "environment %q: %w".
base::Result<std::shared_ptr<Session>> NewSession(const std::string& root,
                                                  const config::Environment& env,
                                                  const std::string& forced_dlc,
                                                  const oe::Places& places = {});

/// The PROPATH of an environment as absolute folders, for callers without a session.
std::vector<std::string> LocalPropath(const std::string& root, const config::Settings& settings);

/// Whether a path lies in or under a folder (the folder itself counts).
bool Inside(const std::string& path, const std::string& folder);

}  // namespace vexo::worker
