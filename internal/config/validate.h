// The advisory check of one configuration file's keys: misplaced and misspelt keys become
// problem lines; nothing here stops loading.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"

namespace vexo::config {

/// The labels that name the configuration files in problem lines and sources.
inline constexpr std::string_view kUserLabel = "user config";
inline constexpr std::string_view kSharedLabel = ".vexo.yaml";
inline constexpr std::string_view kMachineLabel = ".vexo/config.yaml";

/// Checks the whole map read from one configuration file, named by its label, and returns its
/// problem lines ("warning: ..." and, for a `default` that is not a flag, "error: ..."), top-level
/// keys first, then `common`, then each environment, keys in byte order. It changes the map:
/// `extends` and `default` are taken out of `common`, and values of the wrong shape (a
/// `common` or `environments` that is not a map, an environment that is neither a map nor null)
/// are taken out after their warning, so that they take no part in the merge.
std::vector<std::string> UnknownKeys(base::json::Value& file, std::string_view label);

/// The user-only top-level keys: accepted only in the user configuration.
bool IsUserOnlyKey(std::string_view key);

}  // namespace vexo::config
