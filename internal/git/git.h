// The files git reports as changed: the working tree's changed, unmerged and untracked files
// and, for a ref, the files changed on the current branch since it left that ref. git is the
// command-line client found on PATH, run as a child process whose machine-readable output is
// read here.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace vexo::git {

/// The changed files of the project as absolute, cleaned paths inside `root`, each once: the
/// status entries in git's order, then, when `ref` is not empty, the files changed since the
/// merge base with `ref`. Deleted files are included. Each git process runs until it ends or
/// `ctx` does: a large repository on a cold disk may take long, and only the request knows how
/// long it may wait. Errors: "git isn't on the PATH: %s"; "%s isn't in a git
/// repository (%v): %s", each ending with `instead`, what the caller can do without git ("give
/// the changed files instead ('files')"); "%q isn't a git ref" (a ref that begins with "-" or
/// holds white space, refused so that it can't be read as an option); "git %s: %s" /
/// "git %s: %w" for a failed status or diff. `git` names the client (found on PATH when it
/// holds no "/").
base::Result<std::vector<std::string>> GitChanges(const base::Context& ctx, const std::string& root,
                                                  const std::string& ref, std::string_view instead,
                                                  const std::string& git = "git");

/// The paths of the kept records of `git status --porcelain=v2 -z` output, in order: ordinary
/// ("1 "), unmerged ("u ") and untracked ("? ") entries.
std::vector<std::string> StatusPaths(std::string_view status);

/// The folders and files git ignores in the project at `root` (`git ls-files --others --ignored
/// --exclude-standard --directory`), as cleaned absolute paths; none when git is missing or
/// fails. Runs for at most 30 seconds.
std::set<std::string> IgnoredPaths(const std::string& root, const std::string& git = "git");

/// Runs `git -C folder args...` and gives its standard output. git gets the server's environment
/// without the variables that begin with GIT_ (GIT_DIR, GIT_WORK_TREE, GIT_INDEX_FILE would
/// point it at another repository than the folder's). Errors: "git %s: %s" with the
/// subcommand and git's standard error, or "git %s: %w" wrapping the process error. git has no
/// time limit here: it ends when it finishes or when `ctx` ends (the cause is then ctx's error).
base::Result<std::string> Git(const base::Context& ctx, const std::string& git,
                              const std::string& folder, const std::vector<std::string>& args);

}  // namespace vexo::git
