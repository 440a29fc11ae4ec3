#include "internal/worker/session.h"

#include <cctype>
#include <cstring>
#include <filesystem>

#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/sha256.h"
#include "internal/base/strings.h"
#include "internal/config/model.h"
#include "internal/config/origin.h"
#include "internal/oe/layout.h"
#include "internal/platform/contain.h"
#include "internal/platform/dirs.h"
#include "internal/platform/env.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/platform/private_dir.h"
#include "internal/platform/process.h"
#include "internal/project/root.h"
#include "internal/worker/command_line.h"
#include "internal/worker/library.h"
#include "internal/worker/probe.h"
#include "internal/worker/timing.h"

namespace vexo::worker {
namespace {

// "killed", "aborted", "segmentation fault": the system's name of a signal in lower case.
std::string SignalName(int sig) {
  const char* name = ::strsignal(sig);
  return base::Lower(name ? name : base::Format("signal %d", sig));
}

// What a folder outside an untrusted project needs to count, and the remedy of trust.
std::string OutsideFolderRule(const config::Origins& origins) {
  return std::string(config::kOutsideFolderRule) + "; " + origins.Remedy();
}

}  // namespace

void FolderList::Add(std::string folder) {
  if (keys_.insert(platform::PathKey(folder)).second) Entries.push_back(std::move(folder));
}

std::vector<std::string> LocalPropath(const std::string& root, const config::Settings& s) {
  FolderList out;
  if (!s.Propath.empty()) {
    for (const auto& p : s.Propath) out.Add(AbsAgainst(root, p));
  } else {
    for (const auto& r : s.SourceRoots) out.Add(AbsAgainst(root, r.Path));
  }
  out.Add(s.WorkingDirectory.empty() ? platform::Clean(root)
                                     : AbsAgainst(root, s.WorkingDirectory));
  return std::move(out.Entries);
}

std::vector<std::string> TextRoots(const std::string& root, const config::Settings& settings,
                                   const std::string& dlc) {
  // The user answers for what a trusted project's files lead the compiler to.
  if (!settings.Origins.Untrusted()) return {"/"};
  std::vector<std::string> out = {platform::Clean(root)};
  if (!dlc.empty()) out.push_back(AbsAgainst(root, dlc));
  for (const auto& p : settings.UserPaths) out.push_back(AbsAgainst(root, p));
  return out;
}

std::vector<std::string> Session::TextRoots() const {
  return worker::TextRoots(Root, Settings, Host ? "" : Installation.DLC);
}

base::Result<std::shared_ptr<Session>> NewSession(const std::string& root,
                                                  const config::Environment& env,
                                                  const std::string& forced_dlc,
                                                  const oe::Places& places) {
  const config::Settings written = env.Written();
  const std::string& dlc = env.Settings.DLC;  // a relative one is already the project's
  if (env.Settings.Origins.Untrusted()) {
    // No client starts for it (ClientRefusal), so no host is dialled and no installation is
    // needed: vexo's own readers get the one the user's sources choose, when there is one,
    // whatever release the project's files ask for.
    auto inst = oe::Resolve(forced_dlc, oe::kFromFlag, dlc, config::InstalledVersion(env.Settings),
                            places, {written.DLC, written.OEVersion});
    return MakeSession(root, env, inst.ok() ? std::move(*inst) : oe::Installation{});
  }
  const std::string& runtime = env.Settings.Runtime;
  if (runtime == "ssh") return NewRemoteSession(root, env);
  if (runtime != "local") {
    return base::Errorf("environment %q: runtime %q is not supported (local or ssh)", env.Name,
                        runtime);
  }
  auto inst = oe::Resolve(forced_dlc, oe::kFromFlag, dlc, env.Settings.OEVersion, places,
                          {written.DLC, written.OEVersion});
  if (!inst.ok()) return base::Errorf("environment %q: %w", env.Name, inst.error());
  auto s = MakeSession(root, env, std::move(*inst));
  if (!s.ok()) return s.error();
  // A session on an SSH host writes the host's paths instead (RemotePropath).
  if (std::string refusal = PropathRefusal((*s)->Root, (*s)->Settings); !refusal.empty()) {
    return base::Errorf("environment %q: %s", env.Name, refusal);
  }
  if (auto pf = platform::ReadRegularFile(oe::StartupFile((*s)->Installation.DLC),
                                          platform::FileKind::kSettings);
      pf.ok()) {
    (*s)->InstallationCodePage = StartupCodePage(*pf);
  }
  return s;
}

base::Result<std::shared_ptr<Session>> MakeSession(const std::string& root,
                                                   const config::Environment& env,
                                                   oe::Installation inst) {
  auto settings = env.WithDLC(inst.DLC, platform::Clean(root));
  if (!settings.ok()) return settings.error();
  auto s = std::make_shared<Session>();
  s->Root = platform::Clean(root);
  s->Environment = env.Name;
  s->Settings = std::move(*settings);
  s->Installation = std::move(inst);
  return s;
}

base::Error ClientRefusal(const std::string& root, const config::Settings& settings) {
  return TrustGate(root, settings.Origins.TrustAsked(), settings.Origins.NoOpenEdge());
}

base::Error Session::ClientRefusal() const { return worker::ClientRefusal(Root, Settings); }

std::string Session::Client() const {
  // There is no graphical client on this platform (nor on a host): graphicalMode runs the batch
  // client too.
  return oe::ClientPath(Installation.DLC);
}

std::vector<std::string> Session::SessionParameters() const {
  return worker::SessionParameters(Settings.Charset, Settings.StartupParameters,
                                   InstallationCodePage);
}

std::string Session::WorkingDir() const {
  return Settings.WorkingDirectory.empty() ? Root : AbsAgainst(Root, Settings.WorkingDirectory);
}

std::vector<std::string> Session::PropathEntries() const { return LocalPropath(Root, Settings); }

std::string Session::Propath() const {
  if (Host) return RemotePropath();
  std::string out;
  for (const auto& e : PropathEntries()) {
    std::string text = PropathText(WorkingDir(), e);
    // MakeSession refused a session with an entry that can't be written.
    if (!text.empty()) out += (out.empty() ? "" : ",") + text;
  }
  return out;
}

std::string PropathText(const std::string& working_dir, const std::string& entry) {
  std::string shown = platform::ToSlash(entry);
  if (shown.find(',') == std::string::npos) return shown;
  // The client runs in the working folder, so a folder under it is the same folder written
  // from there, without the "," of the folders above.
  auto rel = platform::Rel(working_dir, entry);
  if (!rel.ok() || rel->find(',') != std::string::npos) return "";
  return platform::ToSlash(*rel);
}

std::string PropathRefusal(const std::string& root, const config::Settings& settings) {
  std::string working = settings.WorkingDirectory.empty()
                            ? platform::Clean(root)
                            : AbsAgainst(root, settings.WorkingDirectory);
  for (const auto& e : LocalPropath(root, settings)) {
    if (!PropathText(working, e).empty()) continue;
    return base::Format(
        "the PROPATH entry %s holds a \",\", which ends an entry for OpenEdge and can't be "
        "escaped there: rename that folder, or move it into the working folder %s (a folder "
        "there goes on the PROPATH relative to it)",
        platform::ToSlash(e), platform::ToSlash(working));
  }
  return "";
}

std::string AbsAgainst(const std::string& root, const std::string& path) {
  std::string p = platform::FromWindowsText(project::HostPath(path));
  if (platform::IsAbs(p) || platform::IsForeignAbs(p)) return platform::Clean(p);
  return platform::Join({root, p});
}

std::string Session::Abs(const std::string& path) const {
  // A caller may name a file through a link to the project: it is the project's own file.
  return project::UnderRoot(Root, AbsAgainst(Root, path));
}

std::vector<std::string> Session::ConfiguredSourceRoots() const {
  std::vector<std::string> roots;
  for (const auto& r : Settings.SourceRoots) roots.push_back(r.Path);
  if (roots.empty()) roots.push_back(".");
  return roots;
}

bool Session::Lies(const std::string& path, const std::vector<std::string>& dirs) const {
  // Whether a path leads out is told from its text and the project's links: in an untrusted
  // project nothing past what its readers may read is looked at, not even to resolve a link.
  if (Settings.Origins.Untrusted() && !platform::MayLook(path, TextRoots())) return false;
  return platform::ResolvesInside(path, dirs);
}

bool Session::CountsForCallers(const std::string& folder) const {
  return Lies(Abs(folder), {Root}) || Settings.UserPaths.count(folder) > 0;
}

std::vector<std::string> Session::CallerSourceRoots() const {
  std::vector<std::string> out;
  for (const auto& r : ConfiguredSourceRoots()) {
    if (CountsForCallers(r)) out.push_back(Abs(r));
  }
  return out;
}

base::Error Session::PolicyRefusal(std::string_view what, std::string_view key) const {
  if (base::Error refused = ClientRefusal()) return refused;
  const config::Policy& p = Settings.Policy;
  if (key == "run" ? p.Run : key == "tests" ? p.Tests : p.Query) return {};
  std::string setting = "policy." + std::string(key);
  std::string source = Settings.Origins.SourceOf(setting);
  if (source.empty() || source == "default") {
    return base::Errorf(
        "%s is false by default, so %s is refused for environment %q: set `policy: { %s: true "
        "}` for it in the user configuration file or the project's .vexo.yaml",
        setting, what, Environment, key);
  }
  return base::Errorf(
      "%s sets %s to false, so %s is refused for environment %q: set `policy: { %s: true }` "
      "there",
      source, setting, what, Environment, key);
}

std::vector<std::string> Session::CallerFolders() const {
  std::vector<std::string> out = {Root};
  for (const auto& r : ConfiguredSourceRoots()) {
    if (Settings.UserPaths.count(r) > 0) out.push_back(Abs(r));
  }
  for (const auto* list : {&Settings.TestRoots, &Settings.RunnableRoots}) {
    for (const auto& r : *list) {
      if (Settings.UserPaths.count(r) > 0) out.push_back(Abs(r));
    }
  }
  return out;
}

bool Session::MayName(const std::string& path) const { return Lies(Abs(path), CallerFolders()); }

std::string Session::OutsideRootNote(const std::string& path,
                                     const std::vector<std::string>& folders) const {
  std::string abs = Abs(path);
  for (const auto& f : folders) {
    // Only a folder that doesn't count lies outside an untrusted project, whose paths outside
    // are not looked at: the path's text places it.
    if (CountsForCallers(f) || !platform::HasPathPrefix(abs, Abs(f))) continue;
    return base::Format(" (%s lies outside the project, which isn't trusted: %s)", f,
                        OutsideFolderRule(Settings.Origins));
  }
  return "";
}

base::Result<std::string> Session::InsideFolders(const std::string& path,
                                                 const std::vector<std::string>& folders,
                                                 const std::string& refusal) const {
  std::string abs = Abs(path);
  std::vector<std::string> usable;
  for (const auto& f : folders) {
    if (CountsForCallers(f)) usable.push_back(Abs(f));
  }
  if (!Lies(abs, usable)) {
    if (base::Error unusable = platform::UnusableName(abs, path)) return unusable;
    return base::Error::New(refusal + OutsideRootNote(path, folders));
  }
  // OpenEdge would wait on a FIFO until the call's time limit, or read a device without end.
  if (auto info = platform::Stat(abs);
      info.ok() && info->Exists && !info->IsDir && !info->IsRegular) {
    return base::Error::Wrap(base::Format("%s is not a regular file (a FIFO, device or socket): "
                                          "only regular files are compiled or run",
                                          path),
                             platform::ErrNotRegular());
  }
  return abs;
}

base::Result<std::string> Session::SourcePath(const std::string& path) const {
  return InsideFolders(
      path, ConfiguredSourceRoots(),
      base::Format("%s is outside the project's source roots", base::Bounded(path)));
}

bool Session::IsSource(const std::string& path, std::string* reason) const {
  auto abs = SourcePath(path);
  // Such a file still lies in the roots: the compile that is given it refuses it.
  if (!abs.ok() && abs.error().Is(platform::ErrNotRegular())) return true;
  if (!abs.ok() && reason) *reason = abs.error().message();
  return abs.ok();
}

base::Result<std::string> Session::Within(const std::string& path,
                                          const std::vector<std::string>& folders) const {
  std::string names;
  for (const auto& f : folders) names += (names.empty() ? "" : ", ") + f;
  return InsideFolders(path, folders, base::Format("%s is outside %s", base::Bounded(path), names));
}

base::Result<std::string> Session::ProjectPath(const std::string& path) const {
  std::string abs = Abs(path);
  if (Lies(abs, {Root})) return abs;
  return platform::NotInside(abs, path, "the project");
}

std::string Session::Display(const std::string& path) const {
  return platform::DisplayPath(Root, Abs(path));
}

std::string Session::WorkerKey() const {
  // Each value is written with its length, so that no two sets of values encode alike.
  std::string enc;
  auto put = [&](std::string_view v) {
    enc += std::to_string(v.size());
    enc.push_back(':');
    enc.append(v);
  };
  put(Client());
  auto params = SessionParameters();
  put(std::to_string(params.size()));
  for (const auto& p : params) put(p);
  put(WorkingDir());
  put(Installation.DLC);
  size_t connected = 0;
  for (const auto& db : Settings.Databases.List) connected += db.Connect.empty() ? 0 : 1;
  put(std::to_string(connected));
  for (const auto& db : Settings.Databases.List) {
    if (db.Connect.empty()) continue;
    put(db.Name);
    put(db.Connect);
    put(std::to_string(db.Aliases.size()));
    for (const auto& a : db.Aliases) put(a);
  }
  put(Remote());
  return base::Sha256Hex(enc);
}

namespace {

// The worker library for an OpenEdge version, installed in the user's cache folder.
base::Result<std::string> InstallFor(const std::string& version) {
  auto lib = WorkerLibrary(version);
  if (!lib.ok()) return lib.error();
  auto cache = platform::UserCacheDir(platform::ProcessEnviron());
  if (!cache.ok()) return cache.error();
  return worker::InstallLibrary(*lib, platform::Join({*cache, "vexo"}));
}

}  // namespace

base::Result<std::string> Session::InstallLibrary() const {
  return InstallFor(Installation.Version);
}

PoolTarget Session::Target() const {
  PoolTarget t;
  t.Root = Root;
  t.Environment = Environment;
  t.DLC = Installation.DLC;
  t.Remote = Remote();
  t.Key = WorkerKey();
  t.Words = Words;
  std::vector<ConnectEntry> dbs;
  for (const auto& db : Settings.Databases.List) {
    if (!db.Connect.empty()) dbs.push_back({db.Name, db.Connect, db.Aliases, ""});
  }
  Launch l;
  l.Client = Client();
  l.SessionParameters = SessionParameters();
  l.WorkingDir = WorkingDir();
  l.DLC = Installation.DLC;
  l.Databases = dbs;
  std::string version = Installation.Version;
  std::string key = t.Key;
  t.Refusal = [root = Root, asked = Settings.Origins.TrustAsked(),
               own = Settings.Origins.NoOpenEdge()] { return TrustGate(root, asked, own); };
  if (Host) {
    // A copy without the pool, which owns the workers this start makes.
    auto self = std::make_shared<Session>(*this);
    self->Workers.reset();
    t.Start = [self, key](const base::Context& ctx) { return self->StartRemoteProcess(ctx, key); };
  } else {
    t.Start = [l, version,
               key](const base::Context& ctx) mutable -> base::Result<std::shared_ptr<Process>> {
      auto library = InstallFor(version);
      if (!library.ok()) return library.error();
      l.Library = *library;
      return Process::Start(ctx, l, key);
    };
  }
  auto address_of = [dbs](const std::string& name) -> std::optional<std::optional<std::string>> {
    for (const auto& db : dbs) {
      if (base::EqualFold(db.Name, name)) return ServerAddress(db.Connect);
    }
    return std::nullopt;
  };
  // The probe runs from this machine, which says nothing of what an SSH host reaches.
  t.CanCheck = [address_of, remote = t.Remote](const std::vector<std::string>& missing) {
    if (!remote.empty()) return false;
    for (const auto& m : missing) {
      auto found = address_of(m);
      if (found && !*found) return false;
    }
    return true;
  };
  t.ServersAnswer = [address_of](const base::Context& ctx,
                                 const std::vector<std::string>& missing) {
    for (const auto& m : missing) {
      auto found = address_of(m);
      if (found && *found && !ProbeServer(ctx, **found).empty()) return false;
    }
    return true;
  };
  return t;
}

PoolLease::PoolLease(const Session& s)
    : pool_(s.Workers ? s.Workers : NewPool()), private_(!s.Workers) {}

PoolLease::~PoolLease() {
  if (private_) pool_->Close();
}

base::Result<base::json::Value> Session::Call(const base::Context& ctx, base::json::Value request,
                                              std::chrono::nanoseconds limit, Mirror mirror,
                                              const AnswerReader& read) const {
  if (Host && mirror == Mirror::kSync) {
    auto [sync_ctx, cancel] = base::WithTimeout(ctx, Timeout);
    base::Error err = Sync(sync_ctx);
    cancel();
    if (err) return err;
  }
  PoolLease pool(*this);
  return pool->Do(ctx, Target(), std::move(request), limit, read);
}

void SweepTemporaryFolders(const platform::Environ& env) {
  for (std::string_view prefix : {"vexo-", "vexo-worker-", "vexo-tests-"}) {
    platform::SweepPrivateDirs(env, prefix);
  }
  // A test run lasts at most its time limit; a folder untouched for a day has no run behind it.
  platform::SweepAgedDirs(env, "vexo-tests-", std::chrono::hours(24));
}

base::Error Session::RunOnce(const base::Context& ctx, const std::string& member,
                             base::json::Value request, const std::string& output_folder,
                             OneShot* out) const {
  auto began = base::Clock::now();
  struct AddTime {
    const base::Context& Ctx;
    base::Clock::time_point Began;
    ~AddTime() { AddOpenEdge(Ctx, base::Clock::now() - Began); }
  } add_time{ctx, began};
  if (base::Error refused = ClientRefusal()) return refused;
  if (Host) return RunOnceRemote(ctx, member, std::move(request), output_folder, out);
  if (!output_folder.empty()) request["output"] = platform::ToSlash(output_folder);
  auto library = InstallLibrary();
  if (!library.ok()) return library.error();
  // The request holds the databases' connection parameters, passwords included: it lives only in
  // this run's private folder, which a later run sweeps away should this process be killed.
  auto private_dir = platform::PrivateDir::Make(platform::ProcessEnviron(), "vexo-");
  if (!private_dir.ok()) return private_dir.error();
  const std::string& dir = (*private_dir)->path();
  std::string request_file = platform::Join({dir, "request.json"});
  if (base::Error err = base::WriteFileAtomic(request_file, base::json::Dump(request), 0600)) {
    return err;
  }
  std::vector<std::string> parameters = SessionParameters();
  std::string parameter_file;
  if (!parameters.empty()) {
    // The startup parameters may hold passwords: in a file only the owner reads, not in argv.
    parameter_file = platform::Join({dir, "client.pf"});
    if (base::Error err =
            base::WriteFileAtomic(parameter_file, ParameterFileText(parameters), 0600)) {
      return err;
    }
  }
  platform::Command cmd;
  cmd.Path = Client();
  cmd.Args = ClientArguments(parameters, *library, member, request_file, dir, parameter_file);
  cmd.Env = platform::EnvironWith({"DLC=" + Installation.DLC, "TERM=vt100"});
  cmd.Dir = WorkingDir();
  platform::RunOptions opts;
  opts.MergeOutput = true;
  opts.Timeout = Timeout;
  auto run = platform::Run(ctx, cmd, opts);
  out->Output = run.ok() ? run->Output.Text : "";
  std::string ended;
  if (!run.ok()) {
    ended = run.error().message();
  } else if (!run->TimedOut && !run->Success()) {
    ended = run->Signal ? "signal: " + SignalName(run->Signal)
                        : base::Format("exit status %d", run->ExitCode);
  }
  return TakeAnswer(platform::ReadFile(request_file + ".out"), run.ok() && run->TimedOut, ended,
                    out);
}

base::Error Session::TakeAnswer(const base::Result<std::string>& answer_text, bool timed_out,
                                std::string_view ended, OneShot* out) const {
  if (!answer_text.ok()) {
    std::string output(base::TrimSpace(out->Output));
    std::string detail = output;
    if (timed_out) {
      detail = base::Format("timed out after %s\n%s", Timeout, output);
    } else if (!ended.empty()) {
      detail = base::TrimSpace(std::string(ended) + "\n" + output);
    }
    return base::Errorf("%w: %s", base::ErrNoResult(), detail);
  }
  auto parsed = base::json::Parse(*answer_text);
  if (!parsed.ok()) return parsed.error();
  out->Answer = std::move(*parsed);
  return {};
}

}  // namespace vexo::worker
