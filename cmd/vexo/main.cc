#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cmd/vexo/cli.h"
#include "cmd/vexo/usage.h"
#include "internal/base/format.h"
#include "internal/base/log.h"
#include "internal/platform/crash_report.h"
#include "internal/platform/process.h"
#include "internal/platform/signals.h"
#include "internal/update/release.h"

namespace vexo::cli {

namespace {

// The line that tells why a command failed.
std::string ErrorLine(const base::Error& err) { return "vexo: " + err.message() + "\n"; }

}  // namespace

int Main(const std::vector<std::string>& argv) {
  if (argv.size() < 2) {
    std::fputs(std::string(kUsage).c_str(), stderr);
    return 2;
  }
  // From here on the first interrupt or terminate signal cancels the commands' context.
  base::Context signals = platform::SignalContext(base::Context::Background());
  std::string word = argv[1];
  std::vector<std::string> args(argv.begin() + 2, argv.end());
  if (word == "help" || word == "-h" || word == "--help") {
    // `help WORD...` is that command's help: the command asked for it.
    if (args.empty() || IsHelp(args[0]) || args[0] == "help") {
      std::fputs(std::string(kUsage).c_str(), stdout);
      return 0;
    }
    word = args[0];
    args.erase(args.begin());
    args.push_back("--help");
  }
  if (word == "version" || word == "--version") {
    base::FlagSet set("version");
    ParseOptions(set, args);  // -h prints the entry; nothing else is taken
    std::printf("vexo %.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
    std::fflush(stdout);
    if (auto notice = update::Available()) {
      std::fputs(base::Format("VE-XO %s is available: run vexo upgrade (release notes: %s)\n",
                              notice->Latest, notice->Notes)
                     .c_str(),
                 stderr);
    }
    return 0;
  }
  for (const auto& [name, command] : Commands()) {
    if (name != word) continue;
    base::Context ctx = command.TakesContext ? signals : base::Context::Background();
    // Work held up in a system call never sees the context end: past the grace, the command ends
    // as a cancelled one does.
    if (!command.StopsInOrder) {
      platform::EndAfterSignal(platform::kStopGrace, ErrorLine(base::ErrCanceled()));
    }
    Outcome outcome;
    // An escaped exception (an allocation that failed, with a large input) ends the command as
    // the server ends a call: with an error line, not a core.
    try {
      outcome = command.Run(ctx, args, stdout);
    } catch (const std::exception& e) {
      outcome = base::Errorf("%s failed: %s", word, e.what());
    }
    platform::ReleaseSignals();
    if (outcome.Err) {
      std::fputs(ErrorLine(outcome.Err).c_str(), stderr);
      return 1;
    }
    return outcome.IsUnsuccessful ? 1 : 0;
  }
  std::fputs(base::Format("unknown command %q\n\n%s", word, kUsage).c_str(), stderr);
  return 2;
}

}  // namespace vexo::cli

int main(int argc, char** argv) {
  // A fatal signal writes what the program was doing (the server's calls in flight) and where.
  vexo::platform::InstallCrashReport();
  vexo::platform::IgnoreSigpipe();
  int status = vexo::cli::Main(std::vector<std::string>(argv, argv + argc));
  // OpenEdge children never outlive the program.
  vexo::platform::KillAllChildren();
  return status;
}
