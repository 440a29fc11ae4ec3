/*
 * Installs a release in place of the running program. Upgrade fills unset options from Deps and
 * picks the target, either given or fetched from latest.json. It then downloads, extracts,
 * trial-runs and swaps. Download verifies the signed SHA256SUMS against the trusted keys before it
 * fetches the archive, and returns the archive only when its SHA-256 matches the signed sum. The
 * new binary is written beside the executable as "<exe>.new" and then renamed over it. On Windows
 * the running one is first moved aside to an ".old" name, and CleanupAt removes those leftovers
 * later.
 */
#include "internal/update/upgrade.h"

#include <cstdio>
#include <filesystem>

#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/sha256.h"
#include "internal/base/strings.h"
#include "internal/platform/process.h"
#include "internal/platform/system.h"
#include "internal/update/archive.h"
#include "internal/update/verify.h"

namespace vexo::update {
namespace {

namespace fs = std::filesystem;

// Byte limits per download: 64 KiB for the sums, 4 KiB for the signature, 256 MiB for the archive.
constexpr int64_t kSumsLargest = 65536;
constexpr int64_t kSignatureLargest = 4096;
constexpr int64_t kArchiveLargest = int64_t{256} << 20;

std::string ArchiveName(const std::string& version, const std::string& os) {
  // For example, "1.4.0" and "linux" give "vexo_1.4.0_linux_amd64.tar.gz". "windows" gives a .zip.
  return base::Format("vexo_%s_%s_amd64.%s", version, os, os == "windows" ? "zip" : "tar.gz");
}

base::Error Rename(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return base::Errorf("rename %s %s: %s", from, to, ec.message());
  return {};
}

// How a test run ended, in the words of a process error: none for a clean exit.
std::string RunError(const platform::RunResult& r) {
  // Cancellation is checked before signal and exit code. An empty text means a clean exit.
  if (r.Canceled) return "context canceled";
  if (r.Signal != 0) return base::Format("signal: %d", r.Signal);
  if (r.ExitCode != 0) return base::Format("exit status %d", r.ExitCode);
  return "";
}

}  // namespace

base::Result<Result> Upgrade(const base::Context& ctx, UpgradeOptions opts, const Deps& deps) {
  if (opts.Current.empty()) opts.Current = deps.Version;
  if (opts.BaseURL.empty()) opts.BaseURL = Base(*deps.Env);
  if (opts.OS.empty()) opts.OS = std::string(kOS);
  if (opts.Keys.empty()) opts.Keys = TrustedKeys();
  Result res;
  res.Current = opts.Current;
  res.Target = opts.Version;

  // A given version skips both the fetch and the newer-than check, so an older release can be
  // installed. Only the same version counts as nothing to do, and the record is not touched.
  if (!opts.Version.empty()) {
    if (!IsRelease(opts.Version)) {
      return base::Errorf("%q is not a release version (major.minor.patch)", opts.Version);
    }
    if (opts.Version == opts.Current) {
      res.Message = base::Format("VE-XO %s is already installed: nothing to do", opts.Current);
      return res;
    }
  } else {
    auto latest = FetchLatest(ctx, deps.http(), opts.BaseURL);
    if (!latest.ok()) return base::Errorf("can't read the latest release: %w", latest.error());
    res.Target = latest->Version;
    // Newer is false when the current version is not a release. That is why the message can name a
    // development build.
    if (!Newer(latest->Version, opts.Current)) {
      res.Message =
          IsRelease(opts.Current)
              ? base::Format("VE-XO %s is the latest release: nothing to do", opts.Current)
              : base::Format(
                    "this is a development build (%s): give --version to install a "
                    "release",
                    opts.Current);
      return res;
    }
    // A successful fetch also renews the record, so Available agrees with what was just found.
    WriteCache(*deps.Env, Cache{deps.now(), *latest});
  }

  // Check mode stops once the target is known, before it needs keys, the executable or any
  // download.
  if (opts.Check) {
    res.Message =
        base::Format("VE-XO %s is available (installed: %s): run vexo upgrade to install it",
                     res.Target, opts.Current);
    return res;
  }
  // The keys are still empty after falling back to TrustedKeys, so nothing can be verified.
  if (opts.Keys.empty()) {
    return base::Errorf(
        "this build trusts no release signing key, so it can't verify a release: download the new "
        "release from %s/en/download/ instead",
        kBuiltinBase);
  }
  std::string exe = opts.Exe;
  if (exe.empty()) {
    auto self = platform::ExecutablePath();
    if (!self.ok()) return self.error();
    exe = *self;
  }
  res.Exe = exe;

  auto archive = Download(ctx, deps.http(), opts.BaseURL, res.Target, opts.OS, opts.Keys);
  if (!archive.ok()) return archive.error();
  bool zip = opts.OS == "windows";
  auto binary = Extract(*archive, zip, zip ? "vexo.exe" : "vexo");
  if (!binary.ok()) return binary.error();

  std::string fresh = exe + ".new";
  std::error_code ec;
  fs::remove(fresh, ec);  // a stale copy would keep its own mode
  if (base::Error err = base::WriteFileAtomic(fresh, *binary, 0755)) {
    return base::Errorf("can't write beside %s (%w): run vexo upgrade as a user who can change it",
                        exe, err);
  }
  if (!opts.NoRun) {
    // The trial run must exit cleanly and print the target version. Otherwise ".new" is removed,
    // and the installed executable is never touched.
    auto run = platform::Run(ctx, platform::Command{fresh, {"version"}}, {.MergeOutput = true});
    std::string why = run.ok() ? RunError(*run) : run.error().message();
    std::string output = run.ok() ? std::string(base::TrimSpace(run->Output.Text)) : "";
    if (!why.empty() || output.find(res.Target) == std::string::npos) {
      fs::remove(fresh, ec);
      return base::Errorf("the downloaded vexo %s doesn't run here (%s: %s): nothing changed",
                          res.Target, why.empty() ? "<nil>" : why, output);
    }
  }
  // On failure ".new" is removed. Swap has already restored the old executable where it could.
  if (base::Error err = Swap(exe, fresh, opts.OS == "windows")) {
    fs::remove(fresh, ec);
    return err;
  }
  res.Installed = true;
  res.Message = base::Format(
      "VE-XO %s installed in place of %s. Restart your MCP clients (or their VE-XO server) to use "
      "it: those running now keep %s until then",
      res.Target, opts.Current, opts.Current);
  return res;
}

base::Result<std::string> Download(const base::Context& ctx, httpclient::Transport& http,
                                   const std::string& base, const std::string& version,
                                   const std::string& os, const std::vector<std::string>& keys) {
  // Steps in order: sums, signature, verification, the archive's sum from the list, the archive,
  // and finally the hash comparison. Nothing unverified is returned.
  if (!IsRelease(version)) return base::Errorf("%q is not a release version", version);
  std::string name = ArchiveName(version, os);
  std::string dir = base + "/downloads/";
  std::string sums_name = base::Format("vexo_%s_SHA256SUMS", version);
  auto sums = http.Get(ctx, dir + sums_name, kSumsLargest);
  if (!sums.ok()) return base::Errorf("release %s: %w", version, sums.error());
  auto sig = http.Get(ctx, dir + sums_name + ".sig", kSignatureLargest);
  if (!sig.ok()) {
    return base::Errorf(
        "release %s isn't signed (%w): releases before self-update aren't; download it from "
        "%s/en/download/",
        version, sig.error(), kBuiltinBase);
  }
  if (base::Error err = Verify(*sums, *sig, keys)) {
    return base::Errorf("release %s: %w: nothing installed", version, err);
  }
  auto want = SumOf(*sums, name);
  if (!want.ok()) return base::Errorf("release %s: %w", version, want.error());
  auto archive = http.Get(ctx, dir + name, kArchiveLargest);
  if (!archive.ok()) return archive.error();
  // Archive bytes whose hash differs from the signed sum are refused here.
  if (base::Sha256(*archive) != *want) {
    return base::Errorf("%s doesn't match its SHA-256 in the signed SHA256SUMS: nothing installed",
                        name);
  }
  return archive;
}

base::Error Swap(const std::string& exe, const std::string& fresh, bool windows) {
  // Outside Windows, one rename replaces the executable. On Windows the running file is renamed
  // aside first, and the new one takes its name.
  if (!windows) {
    if (base::Error err = Rename(fresh, exe)) return base::Errorf("can't replace %s: %w", exe, err);
    return {};
  }
  std::string old = exe + ".old";
  std::error_code ec;
  fs::remove(old, ec);
  // If the stale ".old" could not be removed and still exists, a name with the current time in
  // nanoseconds is used instead. CleanupAt's pattern matches that name too.
  if (ec && fs::symlink_status(old).type() != fs::file_type::not_found) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    old = base::Format("%s.%d.old", exe, ns);
  }
  if (base::Error err = Rename(exe, old)) return base::Errorf("can't move %s aside: %w", exe, err);
  if (base::Error err = Rename(fresh, exe)) {
    (void)Rename(old, exe);
    return base::Errorf("can't replace %s: %w", exe, err);
  }
  return {};
}

void Cleanup() {
  auto exe = platform::ExecutablePath();
  if (exe.ok()) CleanupAt(*exe);
}

// Removes every entry in the executable's folder named "<exe>." ... "old", for example
// "vexo.exe.old" or "vexo.exe.123.old". Errors are ignored. The size check keeps "old" from
// overlapping the prefix.
void CleanupAt(const std::string& exe) {
  fs::path p(exe);
  std::string prefix = p.filename().string() + ".";
  std::error_code ec;
  fs::directory_iterator it(p.parent_path(), ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    // The pattern "<exe>.*old": the name, ".", anything, then "old".
    if (name.size() < prefix.size() + 3 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 3, 3, "old") != 0) {
      continue;
    }
    std::error_code rm;
    fs::remove(entry.path(), rm);
  }
}

}  // namespace vexo::update
