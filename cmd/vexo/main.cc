#include <cstdio>
#include <string>
#include <vector>

#include "cmd/vexo/cli.h"
#include "cmd/vexo/usage.h"
#include "internal/base/format.h"

namespace vexo::cli {

const std::vector<std::pair<std::string_view, Command>>& Commands() {
  static const std::vector<std::pair<std::string_view, Command>> commands = {};
  return commands;
}

int Main(const std::vector<std::string>& argv) {
  if (argv.size() < 2) {
    std::fputs(std::string(kUsage).c_str(), stderr);
    return 2;
  }
  const std::string& word = argv[1];
  std::vector<std::string> args(argv.begin() + 2, argv.end());
  if (word == "help" || word == "-h" || word == "--help") {
    std::fputs(std::string(kUsage).c_str(), stdout);
    return 0;
  }
  if (word == "version" || word == "--version") {
    std::printf("vexo %.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
    return 0;
  }
  for (const auto& [name, command] : Commands()) {
    if (name != word) continue;
    base::Context ctx = base::Context::Background();
    if (base::Error err = command.run(ctx, args, stdout)) {
      std::fprintf(stderr, "vexo: %s\n", err.message().c_str());
      return 1;
    }
    return 0;
  }
  std::fputs(base::Format("unknown command %q\n\n%s", word, kUsage).c_str(), stderr);
  return 2;
}

}  // namespace vexo::cli

int main(int argc, char** argv) {
  return vexo::cli::Main(std::vector<std::string>(argv, argv + argc));
}
