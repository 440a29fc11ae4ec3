#include "cmd/vexo/cli.h"

#include <cstdlib>

namespace vexo::cli {

std::vector<std::string> ParseOptions(base::FlagSet& set, const std::vector<std::string>& args) {
  switch (set.Parse(args)) {
    case base::FlagSet::Outcome::kOk:
      return set.Args();
    case base::FlagSet::Outcome::kHelp:
      std::fputs(set.Message().c_str(), stderr);
      std::exit(0);
    case base::FlagSet::Outcome::kError:
      std::fputs(set.Message().c_str(), stderr);
      std::exit(2);
  }
  return {};
}

base::Error PrintJSON(std::FILE* out, const base::json::Value& v) {
  std::string text = base::json::DumpIndented(v);
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    return base::Errorf("writing the result: %s", "short write");
  }
  return {};
}

}  // namespace vexo::cli
