// Releases of VE-XO: versions, the release server, the release-check record in the per-user
// cache folder, and the notice of a newer release.
//
// The record is the file "update.json" in the folder "vexo" of the user's cache folder: one
// compact JSON object {"checkedAt": RFC 3339 time with up to nine fractional digits,
// "latest": {"version": ..., "date": ...}} ("latest" absent until a check succeeds), written to
// a temporary file and renamed over the old one, so a reader sees the old or the new record.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/version.h"
#include "internal/httpclient/transport.h"
#include "internal/platform/env.h"

namespace vexo::update {

/// The release server's built-in base address (also the site whose download page messages
/// name) and the release-notes page. Deployment settings: a build for another site changes them.
inline constexpr std::string_view kBuiltinBase = "https://vexo.example";
inline constexpr std::string_view kReleaseNotes = "https://vexo.example/en/releases/";

/// What the release operations reach outside the process. The defaults are the real ones; tests
/// replace them. Not owned: the pointers must outlive the calls.
struct Deps {
  const platform::Environ* Env = &platform::ProcessEnviron();
  httpclient::Transport* Http = nullptr;  ///< null: httpclient::DefaultTransport()
  std::function<std::chrono::system_clock::time_point()> Now;  ///< empty: the system clock
  std::string Version = std::string(base::kVersion);           ///< the program's own version

  httpclient::Transport& http() const { return Http ? *Http : httpclient::DefaultTransport(); }
  std::chrono::system_clock::time_point now() const {
    return Now ? Now() : std::chrono::system_clock::now();
  }
};

/// The three numbers of a release version ("1.3.0": three decimal parts without sign or leading
/// zeros, each fitting 64 bits), or nothing for any other text.
std::optional<std::array<uint64_t, 3>> Parse(std::string_view version);

/// Whether `version` is a release version.
inline bool IsRelease(std::string_view version) { return Parse(version).has_value(); }

/// Whether `a` is a later release than `b`; false unless both are release versions.
bool Newer(std::string_view a, std::string_view b);

/// The latest release as latest.json gives it and the record keeps it.
struct Info {
  std::string Version;
  std::string Date;
  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("version", &Info::Version),
                      json::Field("date", &Info::Date).OmitEmpty()};
  }
};

/// A newer release is out.
struct Notice {
  std::string Current;
  std::string Latest;
  std::string Date;
  std::string Upgrade = "vexo upgrade";
  std::string Notes = std::string(kReleaseNotes);
  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{
        json::Field("current", &Notice::Current), json::Field("latest", &Notice::Latest),
        json::Field("date", &Notice::Date).OmitEmpty(), json::Field("upgrade", &Notice::Upgrade),
        json::Field("releaseNotes", &Notice::Notes)};
  }
};

/// The release-check record.
struct Cache {
  std::chrono::system_clock::time_point CheckedAt{};  ///< zero when never checked
  std::optional<Info> Latest;
};

/// The release server's base address: `VEXO_UPDATE_URL` without its trailing "/" when set and
/// not empty, else kBuiltinBase.
std::string Base(const platform::Environ& env = platform::ProcessEnviron());

/// Whether release checks and notices are on: never for a development build (a version that is
/// not a release version); else off only when the mode is exactly "off", the mode being
/// `VEXO_UPDATES` when set and not empty, else `updates.mode` of the user configuration.
bool Enabled(const Deps& deps = {});

/// The notice of a newer release when checks are on and the record names a release newer than
/// the program's own version. Reads only the record.
std::optional<Notice> Available(const Deps& deps = {});

/// When checks are on and the record's check is 24 hours old or more (or dated in the future, or
/// missing), fetches latest.json within 15 seconds and rewrites the record with the time the
/// check started and the release fetched, or the release the record held when the fetch failed.
/// Reports nothing.
void Refresh(const base::Context& ctx, const Deps& deps = {});

/// The latest release from "<base>/latest.json" (at most 65,536 bytes). Errors: the transport's
/// as they are; "latest.json: %w" when the body is not JSON of an Info; "latest.json: %q is not
/// a release version".
base::Result<Info> FetchLatest(const base::Context& ctx, httpclient::Transport& http,
                               const std::string& base);

/// The record's path; empty when the user's cache folder is unknown.
std::string CacheFile(const platform::Environ& env);
/// The record; a missing or unreadable one gives a zero time and no release.
Cache ReadCache(const platform::Environ& env);
/// Writes the record (folder 0700, file 0600); failures leave the old record and are not
/// reported.
void WriteCache(const platform::Environ& env, const Cache& cache);

/// The time as RFC 3339 in local time with its offset and up to nine fractional digits, trailing
/// zeros dropped ("2026-03-01T10:04:05.25+01:00").
std::string FormatTime(std::chrono::system_clock::time_point t);
/// The time of an RFC 3339 text (any offset, optional fraction); nothing when it does not parse.
std::optional<std::chrono::system_clock::time_point> ParseTime(std::string_view text);

}  // namespace vexo::update
