// The project's state folder `.vexo` and its state file `.vexo/project.json`.
//
// The state file is one JSON object, indented by two blanks with a final line end, members in
// this order: projectId (32 lower-case hex digits, made once), initializedAt and updatedAt
// (local time, whole seconds, RFC 3339), vexoVersion, packs (always a list). It is written whole
// to a temporary file and renamed over the target, so readers see the old or the new file.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/words.h"

namespace vexo::project {

/// The state texts of a project.
inline constexpr std::string_view kStateEnabled = "enabled";
inline constexpr std::string_view kStateConfigured = "configured, not initialized";
inline constexpr std::string_view kStateNotConfigured = "not configured";

/// One pack recorded in the state file.
struct Pack {
  std::string Name;
  std::string Version;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("name", &Pack::Name), json::Field("version", &Pack::Version)};
  }
};

/// The contents of the project state file.
struct Marker {
  std::string ProjectID;
  std::string InitializedAt;
  std::string UpdatedAt;
  std::string VexoVersion;
  std::vector<Pack> Packs;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("projectId", &Marker::ProjectID),
                      json::Field("initializedAt", &Marker::InitializedAt),
                      json::Field("updatedAt", &Marker::UpdatedAt),
                      json::Field("vexoVersion", &Marker::VexoVersion),
                      json::Field("packs", &Marker::Packs)};
  }
};

/// A project's set-up state, its marker when enabled, and why the state file failed to read.
struct ProjectState {
  std::string State;
  std::optional<project::Marker> Marker;
  /// Empty when the state file reads or simply does not exist.
  base::Error Err;
};

/// "enabled" with the marker when the state file reads correctly; otherwise "configured, not
/// initialized" when `.vexo.yaml` exists in the root (or leads out of it, which is not looked
/// at), else "not configured". `Err` carries the reason the state file failed to read, except
/// that it does not exist; for a `.vexo` that is a link, LinkedStateFolder's error (the file is
/// not read).
ProjectState State(const std::string& root);

/// ".vexo is a symbolic link (to %q), ...: ... Remove the link ..., then call vexo-init" (init
/// named in `words`) when `.vexo` in the root is a symbolic link, which would carry this
/// machine's files wherever a repository points it; no error otherwise.
base::Error LinkedStateFolder(const std::string& root, const base::Words& words = base::kToolWords);

/// The state file's marker. Errors: the file system's error when it can't be read;
/// ".vexo/project.json is invalid: %w" when it is not valid JSON for the record;
/// ".vexo/project.json has no projectId".
base::Result<Marker> ReadMarker(const std::string& root);

/// Creates or renews the state file: keeps the projectId and initializedAt of a valid one
/// (else makes a fresh id from the cryptographic random source), sets updatedAt, vexoVersion
/// and packs, makes `.vexo` through Dir and replaces the file atomically. Returns the marker
/// written, or the first failure; an earlier state file stays untouched on failure.
base::Result<Marker> WriteMarker(const std::string& root, const std::string& version,
                                 const std::vector<Pack>& packs);

/// WriteMarker with a given time instead of now (for tests).
base::Result<Marker> WriteMarkerAt(const std::string& root, const std::string& version,
                                   const std::vector<Pack>& packs,
                                   std::chrono::system_clock::time_point now);

/// `.vexo` in the root joined with `elements`, made with every missing parent (mode 0755), with
/// `.vexo/.gitignore` ("*" and a line end, mode 0644) written when it does not exist yet.
/// Returns the folder's path, or the error of making the folder or writing the file. Nothing is
/// made when `.vexo` is a link (LinkedStateFolder's error), nor in a folder whose real path
/// (links followed) is not inside the project's real path ("%s is outside the project") or lies
/// among git's own files (platform::RefuseGitWrite).
base::Result<std::string> Dir(const std::string& root,
                              const std::vector<std::string>& elements = {});

/// `.vexo/work` in the root: the former work folder, which set-up removes.
std::string OldWorkDir(const std::string& root);

/// The local time as RFC 3339 text with its offset ("Z" for UTC), cut to whole seconds.
std::string FormatRFC3339(std::chrono::system_clock::time_point t);

}  // namespace vexo::project
