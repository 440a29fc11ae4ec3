/*
 * Runs the git command-line client as a child process and turns its NUL-separated output into
 * paths. Git runs `git -C folder` in an environment without GIT_ variables and turns each failure
 * into an error that names the subcommand. GitChanges calls it for rev-parse, for status and, with
 * a ref, for diff, then maps each path under the root and drops duplicates. IgnoredPaths lists
 * ignored entries under a 30-second limit and gives none on failure.
 */
#include "internal/git/git.h"

#include <chrono>
#include <set>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/platform/env.h"
#include "internal/platform/fs.h"
#include "internal/platform/look_path.h"
#include "internal/platform/path.h"
#include "internal/platform/process.h"

namespace vexo::git {
namespace {

// The listing of ignored folders only sharpens a walk, which goes on without it: it gets this
// long. The changed files are a request's answer: their git runs as long as the request does.
constexpr auto kIgnoredLimit = std::chrono::seconds(30);

std::vector<std::string_view> SplitNul(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // The loop runs while start <= size, so a trailing NUL yields one last empty piece and empty
  // input yields one empty piece; the callers skip empty entries.
  while (start <= s.size()) {
    size_t end = s.find('\0', start);
    if (end == std::string_view::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The field after `blanks` blanks of a record, when the record has that many.
bool FieldAfter(std::string_view record, int blanks, std::string* out) {
  size_t pos = 0;
  for (int i = 0; i < blanks; ++i) {
    pos = record.find(' ', pos);
    if (pos == std::string_view::npos) return false;
    ++pos;
  }
  *out = std::string(record.substr(pos));
  return true;
}

// The server's environment without git's own variables, which would override what -C says.
std::vector<std::string> GitEnviron() {
  std::vector<std::string> out;
  for (std::string& entry : platform::ProcessEnviron().List()) {
    if (!entry.starts_with("GIT_")) out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

std::vector<std::string> StatusPaths(std::string_view status) {
  std::vector<std::string> out;
  for (std::string_view rec : SplitNul(status)) {
    std::string path;
    bool kept = false;
    // The counts follow the porcelain v2 layouts: 8 fields before the path in an ordinary record,
    // 10 in an unmerged one, 1 in an untracked one. Other records, such as "#" headers and "!"
    // ignored entries, are skipped.
    if (rec.starts_with("1 ")) {
      kept = FieldAfter(rec, 8, &path);
    } else if (rec.starts_with("u ")) {
      kept = FieldAfter(rec, 10, &path);
    } else if (rec.starts_with("? ")) {
      kept = FieldAfter(rec, 1, &path);
    }
    if (kept) out.push_back(std::move(path));
  }
  return out;
}

base::Result<std::string> Git(const base::Context& ctx, const std::string& git,
                              const std::string& folder, const std::vector<std::string>& args) {
  platform::Command cmd{git, {"-C", folder}, GitEnviron()};
  cmd.Args.insert(cmd.Args.end(), args.begin(), args.end());
  const std::string sub = args.empty() ? "" : args[0];
  // Standard output is capped at 256 << 20 bytes, that is 256 MiB.
  auto r = platform::Run(ctx, cmd, {.OutputLimit = 256 << 20});
  if (!r.ok()) return base::Errorf("git %s: %w", sub, r.error());
  if (r->Success()) return std::move(r->Output.Text);
  // git's standard error, when there is any, is preferred over the exit status or the signal as
  // the reason.
  std::string stderr_text(base::Trim(r->ErrorOutput.Text, " \t\r\n"));
  if (!stderr_text.empty()) return base::Errorf("git %s: %s", sub, stderr_text);
  base::Error cause;
  // A canceled run reports the context's own error when it has one, so a deadline or the end of a
  // request shows as such.
  if (r->Canceled) {
    cause = ctx.Err() ? ctx.Err() : base::ErrCanceled();
  } else if (r->Signal != 0) {
    cause = base::Errorf("killed by signal %d", r->Signal);
  } else {
    cause = base::Errorf("exit status %d", r->ExitCode);
  }
  return base::Errorf("git %s: %w", sub, cause);
}

std::set<std::string> IgnoredPaths(const std::string& root, const std::string& git) {
  std::set<std::string> out;
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kIgnoredLimit);
  auto listed =
      Git(ctx, git, root,
          {"ls-files", "--others", "--ignored", "--exclude-standard", "--directory", "-z"});
  // Cancelled right after the one run, so that the timeout context is released.
  cancel();
  // A failure gives an empty set; the caller's walk goes on without it.
  if (!listed.ok()) return out;
  for (std::string_view entry : SplitNul(*listed)) {
    // --directory reports whole ignored folders with a trailing slash, which is removed here so
    // that the joined path names the folder itself.
    if (entry.ends_with("/")) entry.remove_suffix(1);
    if (!entry.empty()) out.insert(platform::Join(root, platform::FromWindowsText(entry)));
  }
  return out;
}

base::Result<std::vector<std::string>> GitChanges(const base::Context& ctx, const std::string& root,
                                                  const std::string& ref, std::string_view instead,
                                                  const std::string& git) {
  std::string exe = platform::LookPath(git);
  if (exe.empty()) return base::Errorf("git isn't on the PATH: %s", instead);
  // The prefix (the root's folder below the top of the working tree) places git's paths under
  // the root as given, also when the root is reached through a symbolic link.
  auto top = Git(ctx, exe, root, {"rev-parse", "--show-toplevel", "--show-prefix"});
  if (!top.ok()) {
    return base::Errorf("%s isn't in a git repository (%v): %s", root, top.error(), instead);
  }
  std::string prefix;
  // rev-parse prints the top and then the prefix, each on its own line. For example, "/r\nproj/\n"
  // gives the prefix "proj/", and a root at the top of the tree gives "".
  if (size_t nl = top->find('\n'); nl != std::string::npos) {
    prefix = top->substr(nl + 1);
    while (!prefix.empty() && (prefix.back() == '\n' || prefix.back() == '\r')) prefix.pop_back();
  }

  auto status = Git(ctx, exe, root,
                    {"status", "--porcelain=v2", "-z", "--untracked-files=all", "--no-renames"});
  if (!status.ok()) return status.error();
  std::vector<std::string> paths = StatusPaths(*status);

  if (!ref.empty()) {
    // Checked before any diff runs, so a value like "--output=x" never reaches git's arguments.
    if (ref[0] == '-' || ref.find_first_of(" \t\r\n") != std::string::npos) {
      return base::Errorf("%q isn't a git ref", ref);
    }
    auto diff =
        Git(ctx, exe, root, {"diff", "--name-only", "-z", "--no-renames", ref + "...", "--"});
    if (!diff.ok()) return diff.error();
    // The diff paths are appended after the status paths; duplicates are removed below.
    for (std::string_view p : SplitNul(*diff)) paths.emplace_back(p);
  }

  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& p : paths) {
    if (p.empty()) continue;
    std::string rel = platform::FromWindowsText(p);
    // git's paths are relative to the top of the working tree. With prefix "proj/", "proj/a.p"
    // becomes root/a.p, and "other/x.p" is dropped.
    if (!rel.starts_with(prefix)) continue;  // outside the project root
    std::string abs = platform::Join(root, rel.substr(prefix.size()));
    // Drops a joined path that lands outside the root, or on the root itself.
    if (!platform::HasPathPrefix(abs, root) || platform::SamePath(abs, root)) continue;
    // Keeps the first occurrence, so the status order comes before the diff order.
    if (seen.insert(abs).second) out.push_back(abs);
  }
  return out;
}

}  // namespace vexo::git
