// The lint rules, their texts, default severities and checks, and the severity of each rule for
// one run: the defaults, then the environment's `lint.rules` setting, then the rules a request
// names. The rule table is the one list of the rules: the lint tool's schema and description, the
// severity merge and the linter all read it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace vexo::lint {

/// One of "off", "info", "warning" and "error", written as its text.
using Severity = std::string;

/// The position of a severity in off, info, warning, error (0 to 3); -1 for any other text.
int Rank(std::string_view severity);

/// A text trimmed and lower-cased when it then names a severity. Error: "unknown severity %q:
/// off, info, warning or error" quoting the text as given.
base::Result<Severity> ParseSeverity(std::string_view text);

class FileRun;

/// One rule of the rule table.
struct RuleInfo {
  const char* Name;
  const char* Severity;  ///< the default
  const char* Description;
  const char* Fix;
  /// What it finds, in a few words: the lint tool's description gives it after the name.
  const char* Brief;
  /// The check over a whole compiled file; null for the rules that judge each record phrase with
  /// the search the cross-reference gives for it (Linter::CheckPhrase).
  void (*Check)(FileRun& run) = nullptr;
};

/// The rules, in their fixed order: the order of the names in messages and in the tool's texts.
const std::vector<RuleInfo>& RuleTable();

/// The rule of exactly that name, or null.
const RuleInfo* RuleByName(std::string_view name);

/// The rule names in table order joined by ", ".
std::string RuleNames();

/// The severity of every rule for one run. `configured` is the environment's `lint.rules`
/// (unknown keys ignored), `requested` the rules a request names (none: all). Errors:
/// "lint.rules.%s: %w" for a bad configured severity; "unknown rule %q; the rules are %s".
base::Result<std::map<std::string, Severity>> Severities(
    const std::map<std::string, std::string>& configured,
    const std::vector<std::string>& requested);

}  // namespace vexo::lint
