// The usage text of the command line.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/version.h"

namespace vexo::cli {

/// The fixed usage text, printed as it stands by `help` and on a missing or unknown command.
extern const std::string_view kUsage;

/// One command's entry in the usage text, each part joined into one line.
struct UsageEntry {
  std::string Synopsis;     // "vexo status [--project DIR] ..."
  std::string Description;  // what the command does
};

/// The entry of the command `words` ("status", "class describe"); none when the text has none.
std::optional<UsageEntry> FindUsageEntry(std::string_view words);

/// The word the usage text writes after each option that takes a value ("--limit N" gives
/// limit: N), the entry of the command `words` first, then the rest of the text (--dlc DIR).
std::map<std::string, std::string> OptionPlaceholders(std::string_view words);

/// The words of the entries under a word that takes a second one, in the text's order: "class"
/// gives "class describe" and "class search".
std::vector<std::string> EntriesUnder(std::string_view word);

using base::kVersion;

}  // namespace vexo::cli
