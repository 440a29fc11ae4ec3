// The check of generated code: files the generator produced but did not write into the project
// are compiled in a scratch folder put in front of PROPATH, under the names they will have, and
// the results are reported against their paths in the project.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/config/settings.h"
#include "internal/worker/compile.h"
#include "internal/worker/session.h"

namespace vexo::worker {

/// One generated file to check.
struct GeneratedFile {
  std::string Path;      ///< the absolute path it will have in the project
  std::string Content;   ///< its text
  bool Compile = false;  ///< compiled itself (an include file is not)
};

/// The name of `path` relative to the PROPATH entry that holds it (a source root first, then
/// the longest entry), with "/" separators, and true; "" and false when no entry holds it.
std::pair<std::string, bool> PropathRel(const std::string& root, const std::string& path,
                                        const config::Settings& settings);

/// Compiles generated files in a scratch PROPATH folder of the session's work folder, removed
/// afterwards whatever the outcome. `check` (may be empty) is an extra program placed as
/// "vexo_generated_check.p" and always compiled; its messages are reported under `check_path`.
/// Errors: "%s is not under any PROPATH entry of environment %s" (before anything is written),
/// the work folder's, "writing the generated files for the compile check: %w", "nothing to
/// compile", the pool's, "the worker returned %d results for %d files".
base::Result<CheckSyntaxResult> CheckGenerated(const base::Context& ctx, const Session& s,
                                               const std::vector<GeneratedFile>& files,
                                               const std::string& check,
                                               const std::string& check_path);

}  // namespace vexo::worker
