// A Session binds one project environment to one OpenEdge installation: its client command line,
// its PROPATH, the path rules every result uses, and one-shot runs. Made for each call; holds no
// process (persistent workers live in the Pool it refers to).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/words.h"
#include "internal/config/environment.h"
#include "internal/config/settings.h"
#include "internal/oe/installation.h"
#include "internal/platform/env.h"
#include "internal/worker/pool.h"
#include "internal/worker/remote_session.h"

namespace vexo::worker {

/// `path` (a host path given in the project's or Windows' form) made absolute against `root`.
std::string AbsAgainst(const std::string& root, const std::string& path);

/// One project environment bound to one OpenEdge installation. Not changed after it is made
/// (but for `Workers`, `Timeout` and `Words`, set by the caller right away), so it is read by
/// many threads without a lock.
class Session {
 public:
  /// The outcome of a one-shot run: the process's combined output and the answer file's JSON.
  struct OneShot {
    std::string Output;
    base::json::Value Answer;
  };

  std::string Root;         ///< the project root, absolute
  std::string Environment;  ///< the environment's name
  config::Settings Settings;
  oe::Installation Installation;
  std::chrono::nanoseconds Timeout = std::chrono::seconds(120);
  std::shared_ptr<Pool> Workers;  ///< the pool of persistent workers; none: a private one per call
  std::string InstallationCodePage;
  /// The host state of a session on an SSH host; null for a local session.
  std::shared_ptr<const RemoteEnv> Host;
  /// How its messages name operations: in the words of the interface that prints them (the
  /// caller sets it right away, as `Workers`).
  base::Words Words = base::kToolWords;

  /// No error when an OpenEdge client may start for the session; for a project the user doesn't
  /// trust, config::Origins::NoOpenEdge wrapping ErrUntrusted(). Trust is asked at every use: the
  /// newest answer the process has for the project counts, so a session that outlives the call
  /// that made it (a usage index build's) is refused once a later configuration no longer trusts
  /// the project. The one check before any client starts or a worker is handed out: the pool
  /// asks it at every hand-out (Target) and RunOnce at every run, local or on a host, so every
  /// tool that reaches OpenEdge gets this refusal and nothing else does. It is the trust gate's
  /// answer (TrustGate), so a refusal stops the project's workers whoever asks.
  base::Error ClientRefusal() const;
  /// The client executable.
  std::string Client() const;
  /// The code-page and startup parameters of the command line.
  std::vector<std::string> SessionParameters() const;
  /// The working folder: `workingDirectory` made absolute, else the project root.
  std::string WorkingDir() const;
  /// The PROPATH as absolute folders: `propath` (else the source roots), then the working folder,
  /// each folder once (LocalPropath).
  std::vector<std::string> PropathEntries() const;
  /// The PROPATH text sent to the worker: PropathEntries as PropathText writes them.
  std::string Propath() const;
  /// The absolute path of a file inside the source roots, or "%s is outside the project's source
  /// roots". Inside means with every symbolic link followed, the roots' too, so a link in a root
  /// to a file elsewhere is outside; a file that doesn't exist yet is judged by its folders. A
  /// root whose real path lies outside the project counts only when a source that speaks for
  /// the user sets it (Settings::UserPaths); a refusal that such a root would have taken names it
  /// and the remedy. Anything there but a file or folder is refused too: "%s is not a regular
  /// file (a FIFO, device or socket): only regular files are compiled or run" (wrapping
  /// platform::ErrNotRegular()), since OpenEdge would wait on a FIFO.
  base::Result<std::string> SourcePath(const std::string& path) const;
  /// The source roots as configured ("." when none).
  std::vector<std::string> ConfiguredSourceRoots() const;
  /// The source roots, absolute, that hold a caller's files: those inside the project and
  /// those a source that speaks for the user sets.
  std::vector<std::string> CallerSourceRoots() const;
  /// The folders a caller's file may lie in: the project root, and the source, test and
  /// runnable roots outside it that a source speaking for the user sets.
  std::vector<std::string> CallerFolders() const;
  /// Whether the path (relative to the root or absolute) lies, links followed, in one of
  /// CallerFolders.
  bool MayName(const std::string& path) const;
  /// Whether a file lies inside the source roots (SourcePath accepts it, or refuses it only as
  /// no regular file); `reason`, when given, gets SourcePath's message otherwise.
  bool IsSource(const std::string& path, std::string* reason = nullptr) const;
  /// The absolute path of a file inside one of `folders` (links followed, folders outside the
  /// project counted, and no FIFO or device taken, as for SourcePath), or "%s is outside %s".
  base::Result<std::string> Within(const std::string& path,
                                   const std::vector<std::string>& folders) const;
  /// The absolute path of a file inside the project (links followed, as for SourcePath), or
  /// "%s is outside the project".
  base::Result<std::string> ProjectPath(const std::string& path) const;
  /// The path made absolute against the project root (AbsAgainst), and named as the project
  /// names it (project::UnderRoot) when it leads there through a link.
  std::string Abs(const std::string& path) const;
  /// The path as results show it: relative to the root with "/" when inside (also when named
  /// through a link to the project), else absolute.
  std::string Display(const std::string& path) const;
  /// The SSH host's address text; empty for a local session.
  std::string Remote() const;

  // --- Sessions on an SSH host (each is the identity, or does nothing, for a local session) ---

  /// Brings the host copy of the sources up to date within `ctx`; nothing for a local session.
  base::Error Sync(const base::Context& ctx) const;
  /// The host path of an absolute local path: inside the project under the host's project
  /// folder, else through the longest `pathMap` folder that holds it; false when neither.
  std::pair<std::string, bool> HostPath(const std::string& local) const;
  /// The local path of a host path (the project folder and the `pathMap` folders mapped back);
  /// any other path unchanged, with "/" separators.
  std::string LocalPath(const std::string& host_path) const;
  /// The path an OpenEdge process is given for a local path: the host path when the session is
  /// on a host and the path maps, else the path with "/" separators.
  std::string WorkerPath(const std::string& local) const;
  /// Compiler text with the host's project folder written as the local project root.
  std::string LocalizeText(const std::string& text) const;
  /// The PROPATH of a process on the host.
  std::string RemotePropath() const;
  /// Installs the worker library of the installation's release on the host (once per content)
  /// and gives its host path.
  base::Result<std::string> InstallRemote(const base::Context& ctx) const;
  /// Makes a private run folder under the host's work folder with the given sub-folders.
  base::Result<std::string> RemoteRunDir(const base::Context& ctx,
                                         const std::vector<std::string>& subfolders) const;
  /// Removes a run or generate folder of the host's work folder, waiting at most 30 seconds;
  /// refuses any folder outside the work folder.
  void RemoveRemote(const std::string& folder) const;
  /// The command that runs `member` of the host library in the run folder `run` (its "tmp" the
  /// client's temporary folder): the OpenEdge environment, the working folder, the shell's
  /// process id written to the run folder's "pid" file, and the client replacing the shell;
  /// with `read_token`, the worker token is read from the first line of standard input (never
  /// the command line). The rest of the standard input is watched: when it ends (the channel
  /// closed, or the connection dropped) the client is killed and the run folder marked "ended",
  /// so nothing outlives the connection that started it; the client itself reads no input.
  /// `parameter_file`, when given, holds the session parameters on the host.
  std::string RemoteCommand(const std::string& library, const std::string& member,
                            const std::string& param, const std::string& run, bool read_token,
                            const std::string& parameter_file) const;
  /// Starts the persistent worker on the host: the mirror synced, the library installed, a run
  /// folder made, the client started with its port forwarded back here and its token on its
  /// standard input; the run folder goes once the process has ended.
  base::Result<std::shared_ptr<Process>> StartRemoteProcess(const base::Context& ctx,
                                                            const std::string& key) const;
  /// RunOnce on the host: the request and answer files in a run folder there, the output folder
  /// copied back into `output_folder` afterwards.
  base::Error RunOnceRemote(const base::Context& ctx, const std::string& member,
                            base::json::Value request, const std::string& output_folder,
                            OneShot* out) const;
  /// The end of a one-shot run, local or remote: the answer file's text (`answer_text`) parsed
  /// into out->Answer. When the run left no answer file, an error wrapping ErrNoResult() that
  /// tells how the run ended (past Timeout when `timed_out`, else `ended`: "" for a normal end)
  /// and its output, trimmed.
  base::Error TakeAnswer(const base::Result<std::string>& answer_text, bool timed_out,
                         std::string_view ended, OneShot* out) const;
  /// The configuration key: a worker is reused only by sessions with the same key.
  std::string WorkerKey() const;
  /// The installed worker library for the session's installation.
  base::Result<std::string> InstallLibrary() const;
  /// What the pool needs to run requests for this session, ClientRefusal its gate.
  PoolTarget Target() const;
  /// Whether Call brings the host copy of the sources up to date first.
  enum class Mirror { kAsIs, kSync };
  /// Runs one request on the session's worker within `limit` (Pool::Do): on a host with
  /// Mirror::kSync the sources synced first (within Timeout), then the pool's worker, or a
  /// private pool's closed after the call; `read` as for Pool::Do. Errors: the sync's, then
  /// Pool::Do's.
  base::Result<base::json::Value> Call(const base::Context& ctx, base::json::Value request,
                                       std::chrono::nanoseconds limit,
                                       Mirror mirror = Mirror::kAsIs,
                                       const AnswerReader& read = {}) const;

  /// The folders and files whose text results may show (TextRoots of the session's root,
  /// settings and installation; a session on an SSH host adds no installation, which lies on the
  /// host).
  std::vector<std::string> TextRoots() const;

  /// Whether the absolute `path` lies, links followed, in one of `dirs` (platform::
  /// ResolvesInside); in an untrusted project only when platform::MayLook lets it through
  /// TextRoots, so that nothing outside them is looked at, whatever lies there.
  bool Lies(const std::string& path, const std::vector<std::string>& dirs) const;

  /// Whether a configured folder may hold a caller's files: it lies in the project (links
  /// followed) or a source that speaks for the user sets it.
  bool CountsForCallers(const std::string& folder) const;
  /// No error when `policy.<key>` ("run", "tests" or "query") allows `what`; else its refusal:
  /// ClientRefusal when there is one, else "SOURCE sets policy.KEY to false, so WHAT is refused for
  /// environment %q: set `policy: { KEY: true }` there" (or "policy.KEY is false by default, ...").
  base::Error PolicyRefusal(std::string_view what, std::string_view key) const;
  /// When one of `folders` (as configured) would hold the path but lies outside the project
  /// without a source that speaks for the user setting it: " (%s lies outside the project, which
  /// isn't trusted: ...; REMEDY)" with Origins::Remedy; else empty.
  std::string OutsideRootNote(const std::string& path,
                              const std::vector<std::string>& folders) const;
  /// The absolute path of a file inside one of the usable `folders`, or `refusal` followed by
  /// OutsideRootNote; no FIFO, device or socket (SourcePath's refusal).
  base::Result<std::string> InsideFolders(const std::string& path,
                                          const std::vector<std::string>& folders,
                                          const std::string& refusal) const;

  /// Runs `member` of the worker library once on `request` (written to request.json) and reads
  /// its answer file; ClientRefusal first. A missing answer wraps ErrNoResult() and keeps the
  /// output in `output`.
  base::Error RunOnce(const base::Context& ctx, const std::string& member,
                      base::json::Value request, const std::string& output_folder,
                      OneShot* out) const;
};

/// The pool a session's calls use for as long as it lives: the session's `Workers`, or a
/// private pool that is closed (its worker stopped) when the lease ends. Used by one thread.
class PoolLease {
 public:
  explicit PoolLease(const Session& s);
  ~PoolLease();
  PoolLease(const PoolLease&) = delete;
  PoolLease& operator=(const PoolLease&) = delete;
  Pool& operator*() const { return *pool_; }
  Pool* operator->() const { return pool_.get(); }

 private:
  std::shared_ptr<Pool> pool_;
  bool private_;
};

/// The trust gate's answer (TrustGate) for the project at `root` with `settings`, for a caller
/// without a session: what a session of theirs answers in ClientRefusal, a refusal stopping the
/// project's workers as there.
base::Error ClientRefusal(const std::string& root, const config::Settings& settings);

/// Removes what killed runs left in the temporary folder: the private folders of one-shot runs,
/// workers and test runs whose process is gone, and test-run folders of older versions (named
/// without a process) unchanged for a day. Called when the server starts, since a user of the
/// server may never start the one-shot run that would sweep them. Errors are ignored.
void SweepTemporaryFolders(const platform::Environ& env);

/// Makes the session of an environment: the installation chosen from `forced_dlc` (the --dlc
/// option), VEXO_DLC, the `dlc` setting or discovery. For a project the user doesn't trust, whose
/// sessions start no client (ClientRefusal), a local session for vexo's own readers, with the
/// installation found or none, and never an error. Errors: "environment %q: runtime %q is not
/// supported (local or ssh)", "environment %q: %w" around the installation's, and "environment
/// %q: %s" around PropathRefusal for a local session.
base::Result<std::shared_ptr<Session>> NewSession(const std::string& root,
                                                  const config::Environment& env,
                                                  const std::string& forced_dlc,
                                                  const oe::Places& places = {});

/// A session of the environment on `inst`: the project root cleaned, the settings with the
/// installation's dlc. Errors: the settings'.
base::Result<std::shared_ptr<Session>> MakeSession(const std::string& root,
                                                   const config::Environment& env,
                                                   oe::Installation inst);

/// The PROPATH of an environment as absolute folders, for callers without a session: `propath`
/// (else the source roots), then the working folder. A folder is listed once, at its first
/// place, so a look-up never tries the same folder twice.
std::vector<std::string> LocalPropath(const std::string& root, const config::Settings& settings);

/// The folders and files, absolute, whose text a result may show (source lines, preprocessed
/// text, doc comments, code). For a trusted project (or settings made in code) every file: "/".
/// For an untrusted one the project `root`, the installation `dlc` (when not empty), and every
/// path of Settings::UserPaths, the folders and files outside the project that a source speaking
/// for the user sets: vexo's own readers read nothing else of an untrusted project, for which no
/// compiler runs (Session::ClientRefusal).
std::vector<std::string> TextRoots(const std::string& root, const config::Settings& settings,
                                   const std::string& dlc);

/// A PROPATH entry (an absolute folder) as an OpenEdge client working in `working_dir` is given
/// it: the folder itself, or, when it holds a "," (which ends an entry, with no escape), its path
/// relative to the working folder; empty when it holds a "," and lies outside the working folder
/// or holds one below it.
std::string PropathText(const std::string& working_dir, const std::string& entry);

/// Empty when every entry of the PROPATH of `settings` can be given to the client (PropathText);
/// else "the PROPATH entry %s holds a ",", which ends an entry for OpenEdge ...: rename that
/// folder, or move it into the working folder %s ...".
std::string PropathRefusal(const std::string& root, const config::Settings& settings);

/// Folders in the order they were first added, each once: a folder the file system takes for
/// one already there (SamePath) is not added again.
class FolderList {
 public:
  void Add(std::string folder);
  std::vector<std::string> Entries;

 private:
  std::unordered_set<std::string> keys_;
};

}  // namespace vexo::worker
