// Self-upgrade: fetch a release, trust it only through its signed checksum file, prove that its
// executable runs here, and put it in place of the running one.
//
// Release files lie under "<base>/downloads/": "vexo_<V>_SHA256SUMS" (at most 64 KiB), its
// signature "vexo_<V>_SHA256SUMS.sig" (at most 4 KiB) and the archive
// "vexo_<V>_<os>_amd64.<zip|tar.gz>" (at most 256 MiB) whose top level holds the executable.
// Beside the executable: "<exe>.new" (the download until it is put in place), "<exe>.old" and
// "<exe>.<unix nanoseconds>.old" (moved aside on Windows, deleted by Cleanup).
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/update/release.h"

namespace vexo::update {

/// The operating system whose releases this build installs.
inline constexpr std::string_view kOS = "linux";

/// The request of an upgrade; empty members take their defaults.
struct UpgradeOptions {
  std::string Version;            ///< the release to install; empty: the latest
  bool Check = false;             ///< only say whether the release is out
  std::string Exe;                ///< empty: the running executable, links resolved
  std::string BaseURL;            ///< empty: Base()
  std::string OS;                 ///< empty: kOS
  std::vector<std::string> Keys;  ///< empty: TrustedKeys()
  std::string Current;            ///< empty: the program's own version
  bool NoRun = false;             ///< skip the test run of the new executable
};

/// What an upgrade did or found.
struct Result {
  std::string Current;
  std::string Target;
  bool Installed = false;
  std::string Exe;
  std::string Message;
  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("current", &Result::Current),
                      json::Field("target", &Result::Target),
                      json::Field("installed", &Result::Installed),
                      json::Field("executable", &Result::Exe).OmitEmpty(),
                      json::Field("message", &Result::Message)};
  }
};

/// Installs the release asked for (or the latest), or says there is nothing to do. Every failure
/// before the swap leaves the executable as it was. `deps` gives the transport, the environment
/// (for the base address and the release-check record) and the clock.
base::Result<Result> Upgrade(const base::Context& ctx, UpgradeOptions opts, const Deps& deps = {});

/// The archive of release `version` for `os`, after its checksum file's signature was verified
/// against `keys` and its SHA-256 matched the signed sum.
base::Result<std::string> Download(const base::Context& ctx, httpclient::Transport& http,
                                   const std::string& base, const std::string& version,
                                   const std::string& os, const std::vector<std::string>& keys);

/// Puts `fresh` in the place of `exe`. Not on Windows: one rename. On Windows: `exe` is first
/// moved aside to "<exe>.old" (or "<exe>.<unix ns>.old" when an earlier copy can't be deleted)
/// and moved back when `fresh` can't take its place. Errors: "can't move %s aside: %w", "can't
/// replace %s: %w"; nothing is changed on error.
base::Error Swap(const std::string& exe, const std::string& fresh, bool windows);

/// Deletes the copies an earlier upgrade moved aside beside the running executable (every file
/// named "<exe>.*old"). Failures are ignored.
void Cleanup();
/// Cleanup beside the executable `exe`.
void CleanupAt(const std::string& exe);

}  // namespace vexo::update
