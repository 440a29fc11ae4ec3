// What resolving every environment of a configuration would make, bounded before any is
// resolved: each environment of a chain holds what every one above it added, and every
// environment what lies below them all, so that a file can make its environments hold the square
// of its size, and every tool that goes through them all (status, the environment list) work
// through that.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/config/lineage.h"

namespace vexo::config {

/// The entries (texts, numbers, flags and nulls, at any depth of maps and lists) that the
/// environments of a configuration may hold in all, once resolved.
inline constexpr int64_t kBudgetEntries = 100'000;
/// The bytes of their texts and keys, with the names of the environments that each extends, that
/// they may hold in all.
inline constexpr int64_t kBudgetBytes = int64_t{16} << 20;

/// What the budget is asked about.
struct BudgetInput {
  /// The environments' links; every environment whose chain ends is counted.
  std::shared_ptr<const Links> Found;
  /// The map of environments of the stacked files (null when none is configured).
  const base::json::Value* Environments = nullptr;
  /// What may lie below every environment's own settings, the largest of them counted setting by
  /// setting (the settings of openedge-project.json and of each of its profiles).
  std::vector<base::json::Value> Below;
  /// `common` of the stacked files, stacked on what lies below; null when none.
  const base::json::Value* Common = nullptr;
  /// The file that holds a setting of the stacked files ("environments.dev.propath"); empty when
  /// none does.
  std::function<std::string(const std::string& path)> SourceOf;
};

/// Past the budget: the problem line that names the setting that makes the most of it, and the
/// reason in short for each environment's refusal.
struct OverBudget {
  std::string Line;
  std::string Reason;
};

/// Empty (no Line) when the environments, resolved, would stay within kBudgetEntries and
/// kBudgetBytes. Counted from the files alone, in time linear in their size: an environment holds
/// at most what lies below it, then, for each setting, what its own layer gives (a list or a
/// value replaces what lies below, a map or a keyed list adds to it, list operations add their
/// `prepend` and `append` values, null takes it out), and the settings every environment is
/// given (SettingDefaults), so that each environment counts, one with nothing of its own too.
OverBudget CheckBudget(const BudgetInput& in);

}  // namespace vexo::config
