/*
 * Decides whether a newer release exists, keeping the answer in a small per-user JSON cache.
 * Refresh fetches latest.json at most once a day under a short time limit and writes the cache
 * even when the fetch fails. Available only reads the cache and compares versions with Newer,
 * which accepts only three-part numeric versions. ReadCache and WriteCache carry the check time
 * through FormatTime and ParseTime, as an RFC 3339 text with an optional fraction.
 */
#include "internal/update/release.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/config/model.h"
#include "internal/platform/dirs.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::update {
namespace {

// Body limit for latest.json, passed to the transport's Get.
constexpr int64_t kLatestLargest = 65536;
constexpr auto kCheckEvery = std::chrono::hours(24);
// Time limit for one check, applied on top of the caller's own context.
constexpr auto kCheckLimit = std::chrono::seconds(15);

// "<", ">" and "&" as \u003c, \u003e and \u0026: the record's JSON form. They can only stand
// inside strings, so replacing them everywhere is safe.
std::string EscapeHTML(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Returns false when the span runs past the end, so callers may check digits before checking
// length.
bool Digits(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return false;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// No checks of its own: call it only on a span that Digits accepted.
int Num(std::string_view s, size_t pos, size_t n) {
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

}  // namespace

std::optional<std::array<uint64_t, 3>> Parse(std::string_view version) {
  std::array<uint64_t, 3> out{};
  size_t part = 0;
  size_t start = 0;
  while (true) {
    size_t dot = version.find('.', start);
    // With no dot left, the length npos takes the rest of the text.
    std::string_view p = version.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Rejects a fourth part, an empty part ("1..0") and a leading zero ("1.04.0"). A single "0" is
    // allowed.
    if (part >= 3 || p.empty() || (p.size() > 1 && p[0] == '0')) return std::nullopt;
    uint64_t v = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return std::nullopt;
      uint64_t d = static_cast<uint64_t>(c - '0');
      // Stops before v * 10 + d could exceed UINT64_MAX.
      if (v > (UINT64_MAX - d) / 10) return std::nullopt;
      v = v * 10 + d;
    }
    out[part++] = v;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // "1.4" has only two parts, so it is refused.
  if (part != 3) return std::nullopt;
  return out;
}

// Compares numerically part by part, so "1.10.0" is newer than "1.9.0". Equal versions, or a
// version that fails to parse, give false.
bool Newer(std::string_view a, std::string_view b) {
  auto x = Parse(a);
  auto y = Parse(b);
  if (!x || !y) return false;
  for (int i = 0; i < 3; ++i) {
    if ((*x)[i] != (*y)[i]) return (*x)[i] > (*y)[i];
  }
  return false;
}

std::string Base(const platform::Environ& env) {
  std::string url = env.Value("VEXO_UPDATE_URL");
  if (url.empty()) return std::string(kBuiltinBase);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

bool Enabled(const Deps& deps) {
  if (!IsRelease(deps.Version)) return false;
  std::string mode = deps.Env->Value("VEXO_UPDATES");
  // The environment overrides the user's configuration, and only "off" disables updates.
  if (mode.empty()) mode = config::UserUpdatesMode(*deps.Env);
  return mode != "off";
}

std::optional<Notice> Available(const Deps& deps) {
  if (!Enabled(deps)) return std::nullopt;
  Cache c = ReadCache(*deps.Env);
  if (!c.Latest || !Newer(c.Latest->Version, deps.Version)) return std::nullopt;
  Notice n;
  n.Current = deps.Version;
  n.Latest = c.Latest->Version;
  n.Date = c.Latest->Date;
  return n;
}

void Refresh(const base::Context& ctx, const Deps& deps) {
  if (!Enabled(deps)) return;
  Cache c = ReadCache(*deps.Env);
  auto now = deps.now();
  // Skips when the last check is under 24 hours old. A check time later than now does not count as
  // recent, so a clock set back still gets a check.
  if (now - c.CheckedAt < kCheckEvery && c.CheckedAt <= now) return;
  auto [limited, cancel] = base::WithTimeout(ctx, kCheckLimit);
  auto latest = FetchLatest(limited, deps.http(), Base(*deps.Env));
  // Releases the timeout as soon as the fetch returns.
  cancel();
  Cache next;
  next.CheckedAt = now;
  // A failed fetch keeps the previous answer but still stamps the time, so the next attempt waits
  // another day.
  next.Latest = latest.ok() ? std::optional<Info>(*latest) : c.Latest;
  WriteCache(*deps.Env, next);
}

base::Result<Info> FetchLatest(const base::Context& ctx, httpclient::Transport& http,
                               const std::string& base) {
  auto body = http.Get(ctx, base + "/latest.json", kLatestLargest);
  if (!body.ok()) return body.error();
  auto v = base::json::Parse(*body);
  if (!v.ok()) return base::Errorf("latest.json: %w", v.error());
  auto info = base::json::Decode<Info>(*v);
  if (!info.ok()) return base::Errorf("latest.json: %w", info.error());
  if (!IsRelease(info->Version)) {
    return base::Errorf("latest.json: %q is not a release version", info->Version);
  }
  return info;
}

std::string CacheFile(const platform::Environ& env) {
  auto dir = platform::UserCacheDir(env);
  // Without a user cache folder there is no cache: ReadCache returns the default and WriteCache
  // does nothing.
  if (!dir.ok()) return "";
  return platform::Join({*dir, "vexo", "update.json"});
}

// Each field is read on its own. A missing file, invalid JSON, a bad time or an undecodable record
// leaves that part at Cache's default.
Cache ReadCache(const platform::Environ& env) {
  Cache c;
  std::string path = CacheFile(env);
  if (path.empty()) return c;
  auto text = platform::ReadFile(path);
  if (!text.ok()) return c;
  auto v = base::json::Parse(*text);
  if (!v.ok() || !v->is_object()) return c;
  if (const auto* at = base::json::FindKey(*v, "checkedAt"); at && at->is_string()) {
    if (auto t = ParseTime(at->get<std::string>())) c.CheckedAt = *t;
  }
  if (const auto* latest = base::json::FindKey(*v, "latest"); latest && latest->is_object()) {
    auto info = base::json::Decode<Info>(*latest);
    if (info.ok()) c.Latest = *info;
  }
  return c;
}

void WriteCache(const platform::Environ& env, const Cache& cache) {
  std::string path = CacheFile(env);
  if (path.empty()) return;
  std::string dir = path.substr(0, path.rfind('/'));
  // A truthy result from MakeDirs ends the write without touching the file. The folder is created
  // with mode 0700 and the file with 0600.
  if (platform::MakeDirs(dir, 0700)) return;
  base::json::Value v = base::json::Value::object();
  v["checkedAt"] = FormatTime(cache.CheckedAt);
  if (cache.Latest) v["latest"] = base::json::Encode(*cache.Latest);
  (void)base::WriteFileAtomic(path, EscapeHTML(base::json::Dump(v)), 0600);
}

std::string FormatTime(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Division truncates toward zero, so a negative remainder is moved into the fraction. For ns =
  // -1, that gives secs -1 and frac 999999999.
  int64_t secs = ns / 1000000000;
  int64_t frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (frac != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(frac));
    std::string f = digits;
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  // Uses the local offset from localtime_r. For 19800 seconds, that prints "+05:30".
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return out + buf;
}

// Accepts "T" or "t" and "Z" or "z". There must be at least 20 characters: 19 for date and time,
// plus a zone.
std::optional<std::chrono::system_clock::time_point> ParseTime(std::string_view s) {
  // 2006-01-02T15:04:05[.999999999](Z|+07:00)
  if (!Digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2) || s[7] != '-' ||
      !Digits(s, 8, 2) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2) || s[13] != ':' ||
      !Digits(s, 14, 2) || s[16] != ':' || !Digits(s, 17, 2)) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = Num(s, 0, 4) - 1900;
  tm.tm_mon = Num(s, 5, 2) - 1;
  tm.tm_mday = Num(s, 8, 2);
  tm.tm_hour = Num(s, 11, 2);
  tm.tm_min = Num(s, 14, 2);
  tm.tm_sec = Num(s, 17, 2);
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60) {
    return std::nullopt;
  }
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    size_t n = pos - start;
    if (n == 0 || n > 9) return std::nullopt;
    nanos = Num(s, start, n);
    // Scales the fraction to nanoseconds: ".5" becomes 500000000 and ".123" becomes 123000000.
    // More than 9 digits is refused.
    for (size_t i = n; i < 9; ++i) nanos *= 10;
  }
  int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    if (!Digits(s, pos + 1, 2) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2)) {
      return std::nullopt;
    }
    // "+07:00" gives 25200 seconds and "-02:30" gives -9000.
    offset = (Num(s, pos + 1, 2) * 3600 + Num(s, pos + 4, 2) * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Anything after the zone makes the text invalid.
  if (pos != s.size()) return std::nullopt;
  // timegm reads the fields as UTC, and subtracting the offset turns local time into UTC: 15:00 at
  // "+07:00" is 08:00 UTC.
  int64_t secs = static_cast<int64_t>(timegm(&tm)) - offset;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
}

}  // namespace vexo::update
