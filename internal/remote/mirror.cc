#include "internal/remote/mirror.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/random.h"
#include "internal/base/sha256.h"
#include "internal/base/strings.h"
#include "internal/platform/contain.h"
#include "internal/platform/file_io.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/remote/archive.h"
#include "internal/remote/sys.h"

namespace vexo::remote {
namespace {

namespace json = base::json;

constexpr int64_t kMaxFileSize = 20 * 1024 * 1024;
constexpr size_t kRemovalGroup = 200;
constexpr const char* kMarker = ".vexo-mirror";

struct ManifestData {
  std::string ID;
  std::map<std::string, FileStamp> Files;
  std::string Text;  // the file as read; empty when there was none
};

// Whether a manifest's name is a path that a scan could have given: relative, clean, below the
// folder.
bool InsideCopy(const std::string& name) {
  return !name.empty() && !platform::IsAbs(name) && platform::Clean(name) == name && name != "." &&
         name != ".." && !name.starts_with("../");
}

// Reads the manifest leniently: a missing or unreadable file, or parts that don't decode, are
// simply absent.
ManifestData ReadManifest(const std::string& path) {
  ManifestData m;
  auto text = platform::ReadFile(path);
  if (!text.ok()) return m;
  m.Text = *text;
  auto v = json::Parse(*text);
  if (!v.ok() || !v->is_object()) return m;
  if (const json::Value* id = json::FindKey(*v, "id"); id != nullptr && id->is_string()) {
    m.ID = id->get<std::string>();
  }
  const json::Value* files = json::FindKey(*v, "files");
  if (files == nullptr || !files->is_object()) return m;
  for (const auto& [name, stamp] : files->items()) {
    // The manifest lies in the project, so it is outside input: a name that isn't a plain path
    // below the copy ("../x", "/x", "a/../../x") would have the removal step delete it on the
    // host outside the copy.
    if (!InsideCopy(name)) continue;
    FileStamp fs;
    if (!json::DecodeInto(stamp, fs)) m.Files[name] = fs;
  }
  return m;
}

// Writes the manifest; a file that already holds exactly these bytes is left as it is, which
// spares an unchanged sync the synced write of the whole manifest.
base::Error WriteManifest(const std::string& path, const ManifestData& m,
                          const std::string& on_disk) {
  json::Value v = json::Value::object();
  v["id"] = m.ID;
  v["files"] = json::Encode(m.Files);
  std::string text = json::Dump(v);
  if (!on_disk.empty() && text == on_disk) return {};
  if (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
    if (base::Error err = platform::MakeDirs(path.substr(0, slash), 0755)) return err;
  }
  return base::WriteFileAtomic(path, text, 0644);
}

}  // namespace

std::string ManifestPath(const std::string& root, const std::string& environment,
                         const std::string& host, const std::string& remote_project) {
  std::string digits = base::Sha256Hex(host + remote_project).substr(0, 12);
  return platform::Join(
      {root, ".vexo", "cache", "ssh", base::SafeName(environment) + "-" + digits + ".json"});
}

std::vector<std::string> RemovalCommands(const std::string& remote,
                                         const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (size_t i = 0; i < paths.size(); i += kRemovalGroup) {
    std::string cmd = "cd " + Quote(remote) + " && rm -f --";
    for (size_t j = i; j < std::min(paths.size(), i + kRemovalGroup); ++j) {
      cmd += " " + Quote(paths[j]);
    }
    out.push_back(std::move(cmd));
  }
  return out;
}

std::map<std::string, FileStamp> ScanFiles(const std::string& root,
                                           const std::vector<std::string>& dirs) {
  std::map<std::string, FileStamp> files;
  for (const auto& dir : dirs) {
    std::string base = dir == "." ? root : platform::Join(root, dir);
    // The function returns no error, so neither does the walk: what can't be read is passed over.
    (void)platform::WalkDir(base, [&](const platform::DirEntry& e) -> base::Error {
      if (e.Error) return e.IsDir ? platform::ErrSkipDir() : base::Error();
      if (e.Path == base) return {};
      if (e.IsDir) return e.Name[0] == '.' ? platform::ErrSkipDir() : base::Error();
      if (e.IsSymlink || e.Name[0] == '.' || platform::Extension(e.Name) == ".r") return {};
      auto st = platform::Lstat(e.Path);
      if (!st.ok() || !st->Exists || !st->Regular || st->Size > kMaxFileSize) return {};
      auto rel = platform::Rel(root, e.Path);
      if (!rel.ok()) return {};
      files[*rel] = FileStamp{st->Size, st->MtimeNs};
      return {};
    });
  }
  return files;
}

Mirror::Mirror(std::shared_ptr<remote::Host> host, std::string local, std::string remote,
               std::vector<std::string> dirs, std::string manifest)
    : Host(std::move(host)),
      Local(std::move(local)),
      Remote(std::move(remote)),
      Dirs(std::move(dirs)),
      Manifest(std::move(manifest)) {}

namespace {

// One lock per manifest across the process: sessions of one environment each have their own
// Mirror of the same host folder, and two syncs of it at once would remake it under each other.
std::shared_ptr<std::mutex> ManifestLock(const std::string& manifest) {
  static std::mutex* mu = new std::mutex();
  static auto* locks = new std::map<std::string, std::shared_ptr<std::mutex>>();
  std::lock_guard lk(*mu);
  auto& l = (*locks)[manifest];
  if (!l) l = std::make_shared<std::mutex>();
  return l;
}

}  // namespace

base::Result<SyncResult> Mirror::Sync(const base::Context& ctx) {
  std::lock_guard lk(mu_);
  std::shared_ptr<std::mutex> shared = ManifestLock(Manifest);
  std::lock_guard shared_lk(*shared);
  auto start = std::chrono::steady_clock::now();
  SyncResult result;
  const std::string host = Host->config().String();
  // The copy is made anew with "rm -rf": never of the host's root or a relative folder.
  if (!platform::IsAbs(Remote) || platform::Clean(Remote) == "/") {
    return base::Errorf("preparing %s on %s: %w", Remote, host,
                        base::Error::New("the project folder on the host must be an absolute "
                                         "path below /"));
  }

  // A committed link under .vexo must lead neither the manifest's read nor its write out of the
  // project: what it would read there could name files to remove on the host.
  if (!platform::ResolvesInside(Manifest, Local)) {
    return base::Errorf("%s is outside the project", Manifest);
  }
  ManifestData old = ReadManifest(Manifest);
  const std::string on_disk = old.Text;
  // Read on every sync, so that a copy another machine made anew is noticed: one round trip to
  // a shell kept open on the connection, with no process started on the host.
  auto marker = Host->ReadLine(ctx, Remote + "/" + kMarker);
  if (!marker.ok() || old.ID.empty() || base::TrimSpace(*marker) != old.ID) {
    auto id = base::RandomHex(12);
    if (!id.ok()) return id.error();
    std::string q = Quote(Remote);
    RunOutput prep =
        Host->RunQuick(ctx, "rm -rf " + q + " && mkdir -p " + q + " && chmod 700 " + q);
    if (prep.Err) return base::Errorf("preparing %s on %s: %w", Remote, host, prep.Err);
    if (base::Error err = Host->WriteFile(ctx, Remote + "/" + kMarker, *id + "\n")) return err;
    result.Full = true;
    old = ManifestData{*id, {}, ""};
  }

  std::map<std::string, FileStamp> current = ScanFiles(Local, Dirs);
  std::vector<std::string> send, remove;
  for (const auto& [path, stamp] : current) {
    auto it = old.Files.find(path);
    if (it == old.Files.end() || !(it->second == stamp)) send.push_back(path);
  }
  for (const auto& [path, stamp] : old.Files) {
    if (!current.count(path)) remove.push_back(path);
  }

  if (!send.empty()) {
    auto archive = BuildArchive(Local, send);
    if (!archive.ok()) return archive.error();
    RunOutput copy = Host->Run(ctx, "tar -xzf - -C " + Quote(Remote), *archive);
    if (copy.Err) return base::Errorf("copying files to %s: %w", host, copy.Err);
    result.Bytes = static_cast<int64_t>(archive->size());
  }
  for (const auto& cmd : RemovalCommands(Remote, remove)) {
    RunOutput rm = Host->RunQuick(ctx, cmd);
    if (rm.Err) return base::Errorf("removing files on %s: %w", host, rm.Err);
  }
  result.Sent = static_cast<int>(send.size());
  result.Removed = static_cast<int>(remove.size());

  // Checked again: the folders may have changed while the host was busy.
  if (!platform::ResolvesInside(Manifest, Local)) {
    return base::Errorf("%s is outside the project", Manifest);
  }
  if (base::Error err =
          WriteManifest(Manifest, ManifestData{old.ID, std::move(current), ""}, on_disk)) {
    return err;
  }
  result.Duration =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  return result;
}

base::Error Host::Download(const base::Context& ctx, const std::string& remote_dir,
                           const std::string& local_dir) {
  if (base::Error err = platform::MakeDirs(local_dir, 0755)) return err;
  auto fd = sys::UnnamedFile(local_dir);
  if (!fd.ok()) return fd.error();
  // The stream goes to disk as it arrives, from the connection's threads: a host may send any
  // amount, and the connection's calls must not wait on this one. Late calls, after the
  // command's end, are dropped.
  struct Spool {
    std::mutex Mu;
    int FD = -1;
    int64_t Size = 0;
    base::Error Err;
    bool Closed = false;
    ~Spool() { sys::Close(FD); }
  };
  auto spool = std::make_shared<Spool>();
  spool->FD = *fd;
  base::Error err = RunInto(ctx, "tar -czf - -C " + Quote(remote_dir) + " .", std::nullopt,
                            [spool](std::string_view b) {
                              std::lock_guard lk(spool->Mu);
                              if (spool->Closed || spool->Err) return;
                              spool->Err = sys::WriteAt(spool->FD, b, spool->Size);
                              spool->Size += static_cast<int64_t>(b.size());
                            });
  base::Error spool_err;
  {
    std::lock_guard lk(spool->Mu);
    spool->Closed = true;
    spool_err = spool->Err;
  }
  if (err) return err;
  if (spool_err) {
    return base::Errorf("writing the download of %s: %s", remote_dir, spool_err.message());
  }
  // The descriptor's own offset is still at the start: the spool wrote at given offsets.
  return ExtractArchiveFile(spool->FD, local_dir);
}

}  // namespace vexo::remote
