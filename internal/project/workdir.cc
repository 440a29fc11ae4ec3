#include "internal/project/workdir.h"

#include <filesystem>
#include <mutex>

#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/random.h"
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

namespace {

// The file in a work folder that names the root it belongs to.
constexpr const char* kRecordName = "project-root";
// The names a project tries: its own, then "-2" up to "-16".
constexpr int kNames = 16;

// The root made absolute and cleaned: what names the work folder and what its record holds.
std::string AbsoluteRoot(const std::string& root) {
  std::error_code ec;
  std::string abs = root;
  if (auto p = std::filesystem::absolute(root, ec); !ec) abs = p.string();
  return platform::Clean(abs);
}

// The n-th name (from 1) of the work folder of the root `abs` under `work_root`.
std::string NthName(const std::string& work_root, const std::string& abs, int n) {
  // Paths compare by exact bytes here, so the key keeps letter case: two folders that differ
  // only in case are two projects.
  std::string key = base::Sha256Hex(abs).substr(0, 8);
  std::string base_name = abs;
  if (size_t slash = abs.find_last_of('/'); slash != std::string::npos && abs != "/") {
    base_name = abs.substr(slash + 1);
  }
  std::string name = SafeBaseName(base_name) + "-" + key;
  if (n > 1) name += "-" + std::to_string(n);
  return platform::Join(work_root, name);
}

enum class Owner { kThisRoot, kFree, kOther };

// Whose the work folder is, for the root `abs`.
Owner OwnerOf(const std::string& folder, const std::string& abs) {
  auto info = platform::Stat(folder);
  if (!info.ok()) return Owner::kOther;  // what can't be looked at is not used
  if (!info->Exists) return Owner::kFree;
  if (!info->IsDir) return Owner::kOther;
  // Only a regular file is read, and no more of it than the root's path and a byte: a FIFO or a
  // device where the record lies would hold the read up or feed it without end.
  std::string path = platform::Join(folder, kRecordName);
  auto record = platform::ReadHeadInside(path, {path}, abs.size() + 1);
  if (record.ok()) return *record == abs ? Owner::kThisRoot : Owner::kOther;
  if (!record.error().Is(platform::ErrNotExist())) return Owner::kOther;
  std::error_code ec;
  return std::filesystem::is_empty(folder, ec) && !ec ? Owner::kFree : Owner::kOther;
}

// Makes `folder` the work folder of `abs`: a folder with the record, made beside it under a name
// no work folder has, renamed into place. The rename fails when a folder with anything in it is
// there by then (another claim came first); an empty one it replaces.
base::Error Claim(const std::string& folder, const std::string& abs) {
  auto unique = base::RandomHex(8);
  if (!unique.ok()) return unique.error();
  // A work folder's name ends in hex digits or a number, never in ".claim".
  std::string staging = folder + "." + *unique + ".claim";
  if (base::Error err = platform::MakeDirs(staging, 0755)) return err;
  base::Error err = base::WriteFileAtomic(platform::Join(staging, kRecordName), abs, 0644);
  std::error_code ec;
  if (!err) {
    std::filesystem::rename(staging, folder, ec);
    if (ec) err = base::Errorf("claiming %s: %s", folder, ec.message());
  }
  if (err) std::filesystem::remove_all(staging, ec);
  return err;
}

// The project's work folder under `work_root` (WorkFolder); with `claim`, a free one is claimed,
// and a claim lost to another project moves on to the next name.
base::Result<std::string> FindWorkFolder(const std::string& root, const std::string& work_root,
                                         bool claim) {
  const std::string abs = AbsoluteRoot(root);
  for (int n = 1; n <= kNames; ++n) {
    std::string folder = NthName(work_root, abs, n);
    Owner owner = OwnerOf(folder, abs);
    if (owner == Owner::kFree && claim) {
      base::Error err = Claim(folder, abs);
      owner = OwnerOf(folder, abs);
      // A claim that lost to another is no failure: one of this root serves as well, and one of
      // another root's sends it on to the next name.
      if (err && owner == Owner::kFree) return err;
    }
    if (owner != Owner::kOther) return folder;
  }
  return base::Errorf(
      "the work folders %s to %s all belong to other projects: remove those no longer used from "
      "the work root",
      NthName(work_root, abs, 1), NthName(work_root, abs, kNames));
}

}  // namespace

base::Result<std::string> WorkFolder(const std::string& root, const platform::Environ& env) {
  return FindWorkFolder(root, WorkRoot(env), false);
}

WorkDirResult WorkDir(const std::string& root, std::string_view name,
                      const platform::Environ& env) {
  WorkDirResult out;
  std::string work_root = WorkRoot(env);
  std::string fallback = TempFallbackFolder(env);
  if (platform::HasPathPrefix(work_root, fallback)) {
    if (base::Error err = platform::MakeDirs(fallback, 0700)) {
      out.Err = err;
      return out;
    }
  }
  // A work root that can't be made leaves the folder unclaimed, but still named.
  base::Error made = platform::MakeDirs(work_root, 0755);
  auto folder = FindWorkFolder(root, work_root, !made);
  if (!folder.ok()) {
    out.Err = folder.error();
    return out;
  }
  out.Path = platform::Join(*folder, name);
  if (made) {
    out.Err = made;
    return out;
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
