#include "internal/project/marker.h"

#include <ctime>
#include <filesystem>

#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/random.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::project {
namespace {

constexpr std::string_view kStateFile = "project.json";

base::Result<std::string> NewProjectID() {
  auto id = base::RandomHex(16);
  if (!id.ok()) return base::Error::New("the random source failed to make a project id");
  return id;
}

// Whether the project holds a .vexo.yaml. One that leads out of the project is not looked at
// (whether anything lies there must not show) and counts: the configuration says what is read.
bool Configured(const std::string& root) {
  std::string shared = platform::Join(root, ".vexo.yaml");
  return !platform::MayLook(shared, {root}) || platform::Exists(shared);
}

}  // namespace

std::string FormatRFC3339(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out = buf;
  long offset = local.tm_gmtoff;
  if (offset == 0) return out + "Z";
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return out + base::Format("%s%02d:%02d", std::string(1, sign), offset / 3600, offset / 60 % 60);
}

base::Error LinkedStateFolder(const std::string& root, const base::Words& words) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::path(root) / ".vexo";
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(dir, ec))) return {};
  std::filesystem::path target = std::filesystem::read_symlink(dir, ec);
  return base::Errorf(
      ".vexo is a symbolic link%s, as a repository may commit one: VE-XO keeps this machine's "
      "own files in the folder .vexo and never reads or writes them through a link. Remove the "
      "link (git rm --cached .vexo, and add .vexo/ to .gitignore, when git tracks it), then call "
      "%s",
      ec ? std::string() : base::Format(" (to %q)", target.string()), words.Init);
}

base::Result<Marker> ReadMarker(const std::string& root) {
  // A state file that leads out of the project is not even looked at: its error is the same
  // whether anything lies there or not.
  auto text = platform::ReadInsideOnly(platform::Join({root, ".vexo", kStateFile}), {root},
                                       platform::FileKind::kSettings);
  if (!text.ok()) return text.error();
  auto value = base::json::Parse(*text);
  if (!value.ok()) return base::Errorf(".vexo/%s is invalid: %w", kStateFile, value.error());
  auto marker = base::json::Decode<Marker>(*value);
  if (!marker.ok()) return base::Errorf(".vexo/%s is invalid: %w", kStateFile, marker.error());
  if (marker->ProjectID.empty()) return base::Errorf(".vexo/%s has no projectId", kStateFile);
  return marker;
}

ProjectState State(const std::string& root) {
  ProjectState out;
  if (base::Error linked = LinkedStateFolder(root)) {
    out.Err = linked;
    out.State = Configured(root) ? kStateConfigured : kStateNotConfigured;
    return out;
  }
  auto marker = ReadMarker(root);
  if (marker.ok()) {
    out.State = kStateEnabled;
    out.Marker = std::move(*marker);
    return out;
  }
  if (!marker.error().Is(platform::ErrNotExist())) out.Err = marker.error();
  out.State = Configured(root) ? kStateConfigured : kStateNotConfigured;
  return out;
}

base::Result<std::string> Dir(const std::string& root, const std::vector<std::string>& elements) {
  std::string dir = platform::Join(root, ".vexo");
  for (const std::string& e : elements) dir = platform::Join(dir, e);
  // A committed link (.vexo/cache -> elsewhere) or an element that climbs must not carry the
  // state folder's writes out of the project: the folder's real path decides, before anything
  // is made and again once it is there.
  if (base::Error linked = LinkedStateFolder(root)) return linked;
  std::string abs_root = platform::Absolute(root), abs_dir = platform::Absolute(dir);
  auto refusal = [&]() -> base::Error {
    if (!platform::ResolvesInside(abs_dir, abs_root)) {
      return base::Errorf("%s is outside the project", dir);
    }
    return platform::RefuseGitWrite(abs_dir, abs_root, dir);
  };
  if (base::Error err = refusal()) return err;
  if (base::Error err = platform::MakeDirs(dir, 0755)) return err;
  if (base::Error err = refusal()) return err;
  std::string ignore = platform::Join({root, ".vexo", ".gitignore"});
  // Only a file that is known to be absent is written; a failure to look is passed over.
  if (auto info = platform::Stat(ignore); info.ok() && !info->Exists) {
    if (base::Error err = base::WriteFileAtomic(ignore, "*\n", 0644)) return err;
  }
  return dir;
}

std::string OldWorkDir(const std::string& root) { return platform::Join({root, ".vexo", "work"}); }

base::Result<Marker> WriteMarkerAt(const std::string& root, const std::string& version,
                                   const std::vector<Pack>& packs,
                                   std::chrono::system_clock::time_point now) {
  std::string stamp = FormatRFC3339(std::chrono::floor<std::chrono::seconds>(now));
  auto existing = ReadMarker(root);
  Marker marker;
  if (existing.ok()) {
    marker = std::move(*existing);
  } else {
    auto id = NewProjectID();
    if (!id.ok()) return id.error();
    marker.ProjectID = *id;
    marker.InitializedAt = stamp;
  }
  marker.UpdatedAt = stamp;
  marker.VexoVersion = version;
  marker.Packs = packs;
  auto dir = Dir(root);
  if (!dir.ok()) return dir.error();
  std::string text = base::json::DumpIndented(base::json::Encode(marker));
  if (base::Error err = base::WriteFileAtomic(platform::Join(*dir, kStateFile), text, 0644)) {
    return err;
  }
  return marker;
}

base::Result<Marker> WriteMarker(const std::string& root, const std::string& version,
                                 const std::vector<Pack>& packs) {
  return WriteMarkerAt(root, version, packs, std::chrono::system_clock::now());
}

}  // namespace vexo::project
