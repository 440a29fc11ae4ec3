#include "internal/worker/remote_session.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/log.h"
#include "internal/base/random.h"
#include "internal/base/sha256.h"
#include "internal/base/strings.h"
#include "internal/base/threads.h"
#include "internal/config/origin.h"
#include "internal/oe/installation.h"
#include "internal/oe/layout.h"
#include "internal/oe/version.h"
#include "internal/platform/bounded_output.h"
#include "internal/platform/path.h"
#include "internal/platform/process.h"
#include "internal/project/root.h"
#include "internal/project/workdir.h"
#include "internal/remote/errors.h"
#include "internal/worker/command_line.h"
#include "internal/worker/library.h"
#include "internal/worker/session.h"

namespace vexo::worker {
namespace {

using namespace std::chrono_literals;
using remote::Quote;

// The relative path of `path` under `folder` with "/" separators, when it lies there.
std::optional<std::string> Under(const std::string& folder, const std::string& path) {
  if (!platform::HasPathPrefix(path, folder)) return std::nullopt;
  auto rel = platform::Rel(folder, path);
  if (!rel.ok()) return std::nullopt;
  return platform::ToSlash(*rel);
}

// A host path joined with a relative "/" path, cleaned the POSIX way (the host is POSIX).
std::string HostJoin(const std::string& folder, const std::string& rel) {
  if (rel == "." || rel.empty()) return folder;
  return platform::Clean(folder + "/" + rel);
}

struct PrepCache {
  std::mutex Mu;
  std::map<std::string, RemoteEnv> States;
};
PrepCache& Prepared() {
  static PrepCache* cache = new PrepCache();
  return *cache;
}

// Runs a short command on the host with a limit of its own, not tied to any caller.
remote::RunOutput RunDetached(const std::shared_ptr<remote::Host>& host, const std::string& cmd,
                              std::chrono::seconds limit) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), limit);
  remote::RunOutput out = host->RunQuick(ctx, cmd);
  cancel();
  return out;
}

}  // namespace

std::string ShortHash(std::string_view text) { return base::Sha256Hex(text).substr(0, 12); }

std::string ProjectID(const std::string& root) {
  std::string slashed = platform::BackslashesToSlashes(root);
  // The hash keeps projects apart, so the plain form of the name stands here.
  return project::SafeBaseName(platform::BaseName(platform::Clean(slashed))) + "-" +
         ShortHash(base::Lower(slashed));
}

base::Result<RemoteEnv> PrepareHost(const base::Context& ctx, std::shared_ptr<remote::Host> host,
                                    const std::string& dlc, const std::string& work_dir,
                                    const std::string& shown_dlc) {
  const std::string name = host->config().String();
  const std::string w = work_dir.empty() ? ".vexo" : work_dir;
  std::string key = name + '\0' + dlc + '\0' + w;
  PrepCache& cache = Prepared();
  std::lock_guard lock(cache.Mu);
  if (auto it = cache.States.find(key); it != cache.States.end() && it->second.Host == host) {
    return it->second;
  }
  std::string script =
      "set -e\n"
      "printf '%s\\n' \"$HOME\"\n"
      "cat " +
      Quote(oe::VersionFile(dlc)) +
      " 2>/dev/null | head -1 || true\n"
      "echo '--'\n"
      "cat " +
      Quote(oe::StartupFile(dlc)) +
      " 2>/dev/null || true\n"
      "echo '--'\n"
      "cd\n"
      "mkdir -p " +
      Quote(w) +
      "\n"
      "cd " +
      Quote(w) +
      "\n"
      "[ -O . ] || { echo \"the work folder $(pwd) belongs to another user: set "
      "workDir\" >&2; exit 3; }\n"
      "chmod 700 .\n"
      "pwd\n"
      "echo '--'\n"
      "pwd -P\n"
      "echo '--'\n"
      "cd " +
      Quote(dlc) + " 2>/dev/null && pwd -P || true";
  remote::RunOutput out = host->Run(ctx, "/bin/sh -c " + Quote(script));
  if (out.Err) return base::Errorf("preparing %s: %w", name, out.Err);
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    size_t at = out.Stdout.find("--\n", from);
    // A separator stands at the start of a line.
    while (at != std::string::npos && at > 0 && out.Stdout[at - 1] != '\n') {
      at = out.Stdout.find("--\n", at + 1);
    }
    if (at == std::string::npos) break;
    parts.push_back(out.Stdout.substr(from, at - from));
    from = at + 3;
  }
  parts.push_back(out.Stdout.substr(from));
  if (parts.size() != 5) {
    return base::Errorf("preparing %s: unexpected output %q", name, remote::Excerpt(out.Stdout));
  }
  size_t nl = parts[0].find('\n');
  std::string version_line = nl == std::string::npos ? "" : parts[0].substr(nl + 1);
  auto version = oe::ParseVersion(version_line);
  if (base::TrimSpace(version_line).empty() || !version.ok()) {
    return base::Errorf("%s on %s is not an OpenEdge installation (no version file)",
                        shown_dlc.empty() ? dlc : shown_dlc, name);
  }
  RemoteEnv env;
  env.Host = host;
  env.Version = *version;
  env.CP = StartupCodePage(parts[1]);
  env.Work = std::string(base::TrimSpace(parts[2]));
  env.WorkReal = std::string(base::TrimSpace(parts[3]));
  env.DLCReal = std::string(base::TrimSpace(parts[4]));
  // A new connection: what an ended one left behind goes now, as nothing else will remove it.
  if (env.Work.starts_with("/")) (void)host->RunQuick(ctx, SweepRunFoldersCommand(env.Work));
  cache.States[key] = env;
  return env;
}

std::string SweepRunFoldersCommand(const std::string& work) {
  return "cd " + Quote(work + "/run") +
         " 2>/dev/null || exit 0; for d in */; do d=${d%/}; if [ ! -f \"$d/ended\" ]; then "
         "p=$(cat \"$d/pid\" 2>/dev/null) || continue; case $p in ''|*[!0-9]*) continue;; esac; "
         "kill -0 \"$p\" 2>/dev/null && continue; fi; if [ -d \"$d/out\" ] && [ -z \"$(find "
         "\"$d\" -maxdepth 0 -mmin +60)\" ]; then continue; fi; rm -rf \"$d\"; done; exit 0";
}

std::vector<std::pair<std::string, std::string>> PathMapping(
    const std::string& root, const std::map<std::string, std::string>& path_map) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [local, host] : path_map) {
    std::string h = host;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    out.emplace_back(AbsAgainst(root, local), h);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return out;
}

std::vector<std::string> MirrorDirs(const std::string& root, const config::Settings& s) {
  std::vector<std::string> entries(s.Propath.begin(), s.Propath.end());
  for (const auto& r : s.SourceRoots) entries.push_back(r.Path);
  for (const auto& r : s.TestRoots) entries.push_back(r);
  for (const auto& r : s.RunnableRoots) entries.push_back(r);
  std::vector<std::string> kept;
  const std::string clean_root = platform::Clean(root);
  for (const auto& e : entries) {
    std::string p = platform::FromWindowsText(e);
    // A "/" path that isn't this machine's names a folder on the host only. Here every "/"
    // path is also local, so a folder outside the project simply isn't copied below.
    std::string abs = AbsAgainst(clean_root, p);
    auto rel = Under(clean_root, abs);
    if (!rel) continue;
    if (std::find(kept.begin(), kept.end(), *rel) == kept.end()) kept.push_back(*rel);
  }
  std::vector<std::string> out;
  for (const auto& k : kept) {
    bool contained = false;
    for (const auto& o : kept) {
      if (o == k) continue;
      if (o == "." || k.starts_with(o + "/")) contained = true;
    }
    if (!contained) out.push_back(k);
  }
  return out;
}

base::Result<std::shared_ptr<Session>> NewRemoteSession(const std::string& root,
                                                        const config::Environment& env) {
  const config::Settings& set = env.Settings;
  const config::Settings written = env.Written();
  if (set.DLC.empty()) {
    return base::Errorf(
        "environment %q: runtime ssh needs dlc, the OpenEdge installation on the host", env.Name);
  }
  if (!set.DLC.starts_with("/")) {
    return base::Errorf("environment %q: dlc %q must be an absolute path on the host", env.Name,
                        written.DLC);
  }
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 30s);
  remote::Config cfg{set.SSH.Host, set.SSH.Port, set.SSH.User, set.SSH.KeyFile, set.SSH.KnownHosts};
  auto host = remote::Dial(ctx, cfg);
  if (!host.ok()) {
    cancel();
    return base::Errorf("environment %q: %w", env.Name, host.error());
  }
  auto prepared = PrepareHost(ctx, *host, set.DLC, set.WorkDir, written.DLC);
  cancel();
  if (!prepared.ok()) return base::Errorf("environment %q: %w", env.Name, prepared.error());
  std::string name = (*host)->config().String();
  auto inst = oe::Check(set.DLC, prepared->Version, "dlc setting on " + name, set.OEVersion,
                        {written.DLC, written.OEVersion});
  if (!inst.ok()) return base::Errorf("environment %q: %w", env.Name, inst.error());
  auto made = MakeSession(root, env, std::move(*inst));
  if (!made.ok()) return made.error();
  std::shared_ptr<Session> s = std::move(*made);
  s->InstallationCodePage = CodePage(prepared->CP);
  auto state = std::make_shared<RemoteEnv>(*prepared);
  state->Project = state->Work + "/project/" + ProjectID(s->Root);
  state->PathMap = PathMapping(s->Root, s->Settings.PathMap);
  state->Mirror = std::make_shared<remote::Mirror>(
      *host, s->Root, state->Project, MirrorDirs(s->Root, s->Settings),
      remote::ManifestPath(s->Root, env.Name, name, state->Project));
  s->Host = std::move(state);
  return s;
}

// --- Session operations on a host ---

std::string Session::Remote() const { return Host ? Host->Host->config().String() : ""; }

base::Error Session::Sync(const base::Context& ctx) const {
  if (!Host) return {};
  auto r = Host->Mirror->Sync(ctx);
  return r.ok() ? base::Error() : r.error();
}

std::pair<std::string, bool> Session::HostPath(const std::string& local) const {
  if (!Host) return {"", false};
  if (auto rel = Under(Root, local)) return {HostJoin(Host->Project, *rel), true};
  for (const auto& [folder, host] : Host->PathMap) {
    if (auto rel = Under(folder, local)) return {HostJoin(host, *rel), true};
  }
  return {"", false};
}

std::string Session::LocalPath(const std::string& host_path) const {
  std::string p = platform::BackslashesToSlashes(host_path);
  if (!Host) return p;
  auto back = [](const std::string& prefix, const std::string& path,
                 const std::string& local) -> std::optional<std::string> {
    if (path == prefix) return local;
    if (path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/') {
      return platform::Join(local, path.substr(prefix.size() + 1));
    }
    return std::nullopt;
  };
  if (auto l = back(Host->Project, p, Root)) return *l;
  for (const auto& [folder, host] : Host->PathMap) {
    if (auto l = back(host, p, folder)) return *l;
  }
  return p;
}

std::string Session::WorkerPath(const std::string& local) const {
  if (Host) {
    if (auto [path, found] = HostPath(local); found) return path;
  }
  return platform::ToSlash(local);
}

std::string Session::LocalizeText(const std::string& text) const {
  if (!Host || Host->Project.empty()) return text;
  std::string out;
  const std::string& from = Host->Project;
  const std::string to = platform::ToSlash(Root);
  size_t at = 0;
  for (;;) {
    size_t hit = text.find(from, at);
    if (hit == std::string::npos) break;
    out.append(text, at, hit - at);
    out += to;
    at = hit + from.size();
  }
  out.append(text, at);
  return out;
}

std::string Session::RemotePropath() const {
  std::vector<std::string> entries;
  if (!Settings.Propath.empty()) {
    entries.assign(Settings.Propath.begin(), Settings.Propath.end());
  } else {
    for (const auto& r : Settings.SourceRoots) entries.push_back(r.Path);
  }
  FolderList out;
  for (const auto& e : entries) {
    std::string p = platform::FromWindowsText(e);
    auto [host, found] = HostPath(AbsAgainst(Root, p));
    if (found && (platform::IsAbs(p) || !p.starts_with("/"))) {
      out.Add(host);
    } else if (p.starts_with("/")) {
      out.Add(p);
    }
  }
  if (auto [host, found] = HostPath(WorkingDir()); found) out.Add(host);
  std::string text;
  for (const auto& e : out.Entries) text += (text.empty() ? "" : ",") + e;
  return text;
}

base::Result<std::string> Session::InstallRemote(const base::Context& ctx) const {
  auto lib = WorkerLibrary(Installation.Version);
  if (!lib.ok()) return lib.error();
  std::string folder = Host->Work + "/worker/" + ShortHash(lib->Bytes);
  std::string path = folder + "/" + lib->Name;
  // Through the connection's quick shells, as every short command below: this runs before each
  // process start on the host.
  remote::RunOutput test = Host->Host->RunQuick(ctx, "test -f " + Quote(path));
  if (!test.Err) return path;
  if (!remote::ExitError::From(test.Err)) return test.Err;
  if (auto r = Host->Host->RunQuick(ctx, "mkdir -p " + Quote(folder)); r.Err) return r.Err;
  // Each install writes its own temporary name: two sessions installing at once would
  // otherwise move one file twice, and the rename keeps readers from a half-written library.
  auto suffix = base::RandomHex(6);
  if (!suffix.ok()) return suffix.error();
  std::string tmp = path + "." + *suffix + ".tmp";
  if (base::Error err = Host->Host->WriteFile(ctx, tmp, lib->Bytes)) return err;
  if (auto r = Host->Host->RunQuick(ctx, "mv -f " + Quote(tmp) + " " + Quote(path)); r.Err) {
    return r.Err;
  }
  return path;
}

base::Result<std::string> Session::RemoteRunDir(const base::Context& ctx,
                                                const std::vector<std::string>& subs) const {
  auto digits = base::RandomHex(6);
  if (!digits.ok()) return digits.error();
  std::string folder = Host->Work + "/run/" + *digits;
  std::string cmd = "mkdir -p " + Quote(folder) + " && chmod 700 " + Quote(folder);
  for (const auto& sub : subs) cmd += " && mkdir " + Quote(folder + "/" + sub);
  if (auto r = Host->Host->RunQuick(ctx, cmd); r.Err) {
    // A command cut short (its context ended, its channel closed) may have made the folder
    // all the same; no process names it, so a later sweep would leave it for an hour.
    RemoveRemote(folder);
    return r.Err;
  }
  return folder;
}

namespace {

// "rm -rf" only ever below the work folder: never an empty, relative or root folder.
void RemoveHostFolder(const std::shared_ptr<remote::Host>& host, const std::string& work,
                      const std::string& folder) {
  std::string clean = platform::Clean(folder);
  if (folder.empty() || !clean.starts_with("/") || !work.starts_with("/") || work.size() < 2 ||
      !platform::HasPathPrefix(clean, work) || clean == platform::Clean(work)) {
    return;
  }
  RunDetached(host, "rm -rf " + Quote(clean), 30s);
}

}  // namespace

void Session::RemoveRemote(const std::string& folder) const {
  if (Host) RemoveHostFolder(Host->Host, Host->Work, folder);
}

std::string Session::RemoteCommand(const std::string& library, const std::string& member,
                                   const std::string& param, const std::string& run,
                                   bool read_token, const std::string& parameter_file) const {
  std::string script = "echo $$\n";
  if (read_token) script += "IFS= read -r VEXO_WORKER_TOKEN\nexport VEXO_WORKER_TOKEN\n";
  script += "DLC=" + Quote(Installation.DLC) + "\nexport DLC\nTERM=vt100\nexport TERM\n";
  auto [dir, found] = HostPath(WorkingDir());
  script += "cd " + Quote(found ? dir : Host->Work) + " || exit 1\n";
  // The run folder names its process, for the sweep of a later connection; the watcher (in the
  // background, where the shell gives it no standard input of its own, hence fd 3) kills the
  // client once the channel's input ends, when vexo closes the channel or the connection drops,
  // and marks the folder ended (a killed process may stay a zombie where nothing reaps it).
  script += "{ echo $$ >" + Quote(run + "/pid") +
            "; } 2>/dev/null\nexec 3<&0\n(cat <&3 >/dev/null 2>&1; kill -9 $$; : >" +
            Quote(run + "/ended") + ") >/dev/null 2>&1 &\nexec " + Quote(Client());
  std::vector<std::string> params =
      parameter_file.empty() ? SessionParameters() : std::vector<std::string>{};
  for (const auto& a :
       ClientArguments(params, library, member, param, run + "/tmp", parameter_file)) {
    script += " " + Quote(a);
  }
  return "/bin/sh -c " + Quote(script + " </dev/null 3<&-");
}

// --- Processes on a host ---

base::Result<std::pair<std::shared_ptr<RemoteProcess>, std::shared_ptr<remote::Input>>>
RemoteProcess::Start(std::shared_ptr<remote::Host> host, const std::string& command,
                     std::function<void(std::string_view)> output) {
  std::shared_ptr<RemoteProcess> p(new RemoteProcess());
  p->host_ = host;
  p->output_ = std::move(output);
  auto [done, raise] = base::WithCancel(base::Context::Background());
  p->done_ = done;
  p->raise_done_ = raise;
  // The output arrives on the connection's thread: it is split and passed on at once.
  std::weak_ptr<RemoteProcess> weak = p;
  auto take = [weak](std::string_view data) {
    if (auto self = weak.lock()) self->Take(data);
  };
  auto started = host->Start(command, take, take);
  if (!started.ok()) return started.error();
  p->session_ = started->Session;
  // The waiter: once the command has ended (its output is all in by then), the process is done.
  // The destructor closes the channel and joins it, so it holds no reference of its own.
  p->waiter_ = std::thread([raw = p.get()] {
    // The process is done however its command ended; the wait's error adds nothing to that.
    (void)raw->session_->Wait();
    {
      std::lock_guard lock(raw->mu_);
      if (!raw->have_pid_) {
        raw->have_pid_ = true;
        raw->pid_box_ = 0;
      }
    }
    raw->cv_.notify_all();
    raw->raise_done_();
  });
  return std::pair{p, started->Input};
}

RemoteProcess::~RemoteProcess() {
  if (session_) session_->Close();
  if (waiter_.joinable()) waiter_.join();
}

void RemoteProcess::Take(std::string_view data) {
  std::string rest;
  {
    std::lock_guard lock(mu_);
    if (have_pid_) {
      rest = std::string(data);
    } else {
      // A process id is a few digits: a longer first line is not one, and is not kept whole
      // however long a host makes it.
      constexpr size_t kMaxPidLine = 64;
      size_t nl = data.find('\n');
      size_t line_end = nl == std::string_view::npos ? data.size() : nl;
      if (first_line_.size() + line_end > kMaxPidLine) {
        pid_box_ = 0;
        rest = std::exchange(first_line_, std::string()) + std::string(data);
      } else if (nl == std::string_view::npos) {
        first_line_.append(data);
        return;
      } else {
        first_line_.append(data.substr(0, nl));
        std::string line(base::TrimSpace(first_line_));
        bool digits =
            !line.empty() && line.size() < 10 &&
            std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; });
        pid_box_ = digits ? std::stoi(line) : 0;
        rest = std::string(data.substr(nl + 1));
      }
      have_pid_ = true;
      cv_.notify_all();
    }
  }
  if (!rest.empty() && output_) output_(rest);
}

int RemoteProcess::ProcessID() {
  std::call_once(pid_once_, [this] {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [this] { return have_pid_; });
    pid_ = have_pid_ ? pid_box_ : 0;
  });
  return pid_;
}

void RemoteProcess::Kill() {
  int pid = ProcessID();
  if (pid > 0 && !done_.Done()) {
    RunDetached(host_, "kill -9 " + std::to_string(pid) + " 2>/dev/null", 10s);
  }
  if (session_) session_->Close();
}

}  // namespace vexo::worker

namespace vexo::worker {
namespace {

// Writes the session parameters into the run folder, where only the login user reads them:
// the startup parameters may hold passwords, which must not show in the host's process list.
base::Result<std::string> WriteParameterFile(const base::Context& ctx, const Session& s,
                                             const std::string& run) {
  std::vector<std::string> params = s.SessionParameters();
  if (params.empty()) return std::string();
  std::string path = run + "/client.pf";
  if (base::Error err = s.Host->Host->WriteFile(ctx, path, ParameterFileText(params))) {
    return err;
  }
  return path;
}

}  // namespace

base::Result<std::shared_ptr<Process>> Session::StartRemoteProcess(const base::Context& ctx,
                                                                   const std::string& key) const {
  if (base::Error err = Sync(ctx)) return err;
  auto library = InstallRemote(ctx);
  if (!library.ok()) return library.error();
  auto listener_made = Host->Host->Listen();
  if (!listener_made.ok()) return listener_made.error();
  std::shared_ptr<remote::Listener> listener = std::move(*listener_made);
  struct CloseAtEnd {
    std::shared_ptr<remote::Listener> L;
    ~CloseAtEnd() { L->Close(); }
  } close_at_end{listener};
  auto run = RemoteRunDir(ctx, {"rcode", "tmp"});
  if (!run.ok()) return run.error();
  auto token = NewWorkerToken();
  if (!token.ok()) {
    RemoveRemote(*run);
    return token.error();
  }
  auto parameter_file = WriteParameterFile(ctx, *this, *run);
  if (!parameter_file.ok()) {
    RemoveRemote(*run);
    return parameter_file.error();
  }
  // Kept as a local worker's output is kept: its last kOutputTailBytes are what messages show.
  auto tail = std::make_shared<platform::BoundedOutput>(2 * kOutputTailBytes);
  std::string command = RemoteCommand(*library, "vexo_worker.r", std::to_string(listener->Port()),
                                      *run, true, *parameter_file);
  auto started =
      RemoteProcess::Start(Host->Host, command, [tail](std::string_view d) { tail->Write(d); });
  if (!started.ok()) {
    RemoveRemote(*run);
    return started.error();
  }
  // Named copies, not a structured binding: clang 14 can't capture a binding in a lambda.
  std::shared_ptr<RemoteProcess> proc = std::move(started->first);
  std::shared_ptr<remote::Input> input = std::move(started->second);
  if (base::Error err = input->Write(*token + "\n")) {
    proc->Kill();
    RemoveRemote(*run);
    return err;
  }
  Adopted a;
  a.PID = [proc] { return proc->ProcessID(); };
  // The channel's input stays open for the life of the process.
  a.Kill = [proc, input] { proc->Kill(); };
  a.Output = [tail] { return tail->Tail(kOutputTailBytes); };
  std::string rcode = *run + "/rcode";
  auto host = Host->Host;
  // The clear runs in the background, and the next request waits for it to end: a clear still
  // under way would remove what that request's compile writes.
  // The clears' threads are the state's own: it is destroyed (with the process) only once they
  // have ended, so they hold no reference to it.
  struct Clearing {
    std::mutex Mu;
    std::condition_variable Cv;
    int Running = 0;
    base::Threads Threads;  // last, so that it joins before the rest goes
  };
  auto clearing = std::make_shared<Clearing>();
  a.Clear = [host, rcode, clearing] {
    {
      std::lock_guard lk(clearing->Mu);
      ++clearing->Running;
    }
    clearing->Threads.Go([host, rcode, c = clearing.get()] {
      auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 30s);
      (void)host->EmptyFolder(ctx, rcode);  // a failure leaves files behind, nothing worse
      cancel();
      {
        std::lock_guard lk(c->Mu);
        --c->Running;
      }
      c->Cv.notify_all();
    });
  };
  a.Cleared = [clearing](const base::Context& ctx) {
    base::Subscription sub = ctx.OnDone([clearing] {
      std::lock_guard lk(clearing->Mu);
      clearing->Cv.notify_all();
    });
    std::unique_lock lk(clearing->Mu);
    clearing->Cv.wait(lk, [&] { return clearing->Running == 0 || ctx.Done(); });
  };
  // The run folder goes before the process counts as ended, so that a closing pool leaves
  // nothing behind on the host.
  a.Wait = [proc, host, work = Host->Work, run = *run] {
    proc->Done().WaitUntil(base::Clock::time_point::max());
    RemoveHostFolder(host, work, run);
  };
  a.Scratch = rcode;
  a.Accept = [listener] { return listener->Accept(base::Context::Background()); };
  a.CloseListener = [listener] { listener->Close(); };
  Launch l;
  for (const auto& db : Settings.Databases.List) {
    if (!db.Connect.empty()) l.Databases.push_back({db.Name, db.Connect, db.Aliases, ""});
  }
  l.ProbeDatabases = false;
  return Process::Adopt(ctx, std::move(a), l, *token, key);
}

base::Error Session::RunOnceRemote(const base::Context& caller, const std::string& member,
                                   base::json::Value request, const std::string& output_folder,
                                   OneShot* out) const {
  if (base::Error err = base::BeginWork(caller)) return err;
  auto [ctx, cancel] = base::WithTimeout(caller, Timeout);
  struct Cancel {
    base::CancelFunc& C;
    ~Cancel() { C(); }
  } cancel_at_end{cancel};
  if (base::Error err = Sync(ctx)) return err;
  auto library = InstallRemote(ctx);
  if (!library.ok()) return library.error();
  auto run = RemoteRunDir(ctx, {"tmp", "out"});
  if (!run.ok()) return run.error();
  // The request may hold database passwords: the run folder is removed however the run ends,
  // and before this returns, so that nothing is left on the host when the system ends.
  struct RemoveAtEnd {
    const Session& S;
    std::string Run;
    ~RemoveAtEnd() { S.RemoveRemote(Run); }
  } remove_at_end{*this, *run};
  if (!output_folder.empty()) request["output"] = *run + "/out";
  std::string request_file = *run + "/request.json";
  if (base::Error err = Host->Host->WriteFile(ctx, request_file, base::json::Dump(request))) {
    return err;
  }
  auto parameter_file = WriteParameterFile(ctx, *this, *run);
  if (!parameter_file.ok()) return parameter_file.error();
  // Bounded as a local run's output is: a program may print without end.
  auto output = std::make_shared<platform::BoundedOutput>(platform::kRunOutputLimit);
  auto started = RemoteProcess::Start(
      Host->Host, RemoteCommand(*library, member, request_file, *run, false, *parameter_file),
      [output](std::string_view d) { output->Write(d); });
  if (!started.ok()) return started.error();
  // Named copies, not a structured binding: clang 14 can't capture a binding in a lambda.
  std::shared_ptr<RemoteProcess> proc = std::move(started->first);
  // The input stays open while the run lasts: its end would kill the run (RemoteCommand).
  std::shared_ptr<remote::Input> input = std::move(started->second);
  {
    struct State {
      std::mutex Mu;
      std::condition_variable Cv;
      bool Woke = false;
    };
    auto st = std::make_shared<State>();
    auto wake = [st] {
      std::lock_guard lock(st->Mu);
      st->Woke = true;
      st->Cv.notify_all();
    };
    base::Subscription on_done = proc->Done().OnDone(wake);
    base::Subscription on_ctx = ctx.OnDone(wake);
    std::unique_lock lock(st->Mu);
    st->Cv.wait(lock, [&] { return st->Woke; });
  }
  bool timed_out = false;
  if (!proc->Done().Done()) {
    timed_out = ctx.Err().Is(base::ErrDeadlineExceeded());
    proc->Kill();
    proc->Done().WaitUntil(base::Clock::time_point::max());
  }
  out->Output = output->Text();
  auto [late, cancel_late] = base::WithTimeout(base::Context::Background(), 60s);
  if (!output_folder.empty()) {
    if (base::Error err = Host->Host->Download(late, *run + "/out", output_folder)) {
      base::log::Warn("copying a run's output from the host",
                      {{"folder", output_folder}, {"error", err}});
    }
  }
  auto answer_text = Host->Host->ReadFile(late, request_file + ".out");
  cancel_late();
  return TakeAnswer(answer_text, timed_out, "", out);
}

}  // namespace vexo::worker
