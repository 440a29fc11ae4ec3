/*
 * Holds what the command words share: option parsing, where help and parse errors end the process,
 * result writing, and the two ways of loading a project. NewSession and LoadEnvironment both find
 * the project root through ProjectRoot, which refuses a linked state folder, and then load the
 * configuration. They differ in which problem lines reach standard error and when. Every result
 * goes through PrintText, which PrintJSON also uses, so a short write or a failed flush becomes
 * the command's error.
 */
#include "cmd/vexo/cli.h"

#include <cstdlib>

#include "cmd/vexo/usage.h"
#include "internal/config/model.h"
#include "internal/project/marker.h"
#include "internal/project/root.h"

namespace vexo::cli {

std::vector<std::string> ParseOptions(base::FlagSet& set, const std::vector<std::string>& args) {
  set.SetPlaceholders(OptionPlaceholders(set.name()));
  switch (set.Parse(args)) {
    case base::FlagSet::Outcome::kOk:
      return set.Args();
    case base::FlagSet::Outcome::kHelp: {
      std::string help;
      // Without a usage entry for the set's name, help holds only the option list, or nothing when
      // the set has no options.
      if (auto entry = FindUsageEntry(set.name())) {
        help = "Usage: " + entry->Synopsis + "\n\n" + entry->Description + "\n\n";
      }
      if (!set.Options().empty()) help += "Options:\n" + set.Options();
      std::fputs(help.c_str(), stdout);
      std::fflush(stdout);
      // Help ends the process here with status 0, so the command's own code never runs past
      // ParseOptions.
      std::exit(0);
    }
    case base::FlagSet::Outcome::kError:
      std::fputs(set.Message().c_str(), stderr);
      // A parse problem ends with status 2, the one status kept for unparseable options and
      // unknown command words.
      std::exit(2);
  }
  // Reached only if Parse returns a value outside the three cases.
  return {};
}

bool IsHelp(const std::string& arg) { return arg == "-h" || arg == "-help" || arg == "--help"; }

Outcome PrintEntries(std::FILE* out, std::string_view word) {
  std::string text = "Usage:\n";
  for (const auto& w : EntriesUnder(word)) {
    auto entry = FindUsageEntry(w);
    if (!entry) continue;
    text += "  " + entry->Synopsis + "\n      " + entry->Description + "\n";
  }
  text += "\nEach takes --help for its options.\n";
  // fputs reports failure with a negative value, and the flush is checked too, so an error still
  // held in the stream's buffer is not lost.
  if (std::fputs(text.c_str(), out) < 0 || std::fflush(out) != 0) {
    return base::Error::New("writing the result: short write");
  }
  return {};
}

base::Error PrintJSON(std::FILE* out, const base::json::Value& v) {
  return PrintText(out, base::json::DumpIndented(v));
}

base::Error PrintText(std::FILE* out, std::string_view text) {
  // A write count below text.size() means a partial write; the flush check catches a failure that
  // shows only when the buffer is emptied.
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    return base::Errorf("writing the result: %s", "short write");
  }
  return {};
}

namespace {

// Problem lines go to standard error so that standard output holds only the result.
void PrintLine(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The project found from `project`, refused as the MCP tools refuse it when its .vexo is a link:
// the files there would come from wherever a repository points it.
base::Result<std::string> ProjectRoot(const std::string& project) {
  auto root = project::ExistingRoot(project);
  if (!root.ok()) return root.error();
  // A non-empty error means the state folder is a link, and that error becomes the result.
  if (base::Error linked = project::LinkedStateFolder(*root, base::kCommandWords)) return linked;
  return root;
}

}  // namespace

base::Result<std::shared_ptr<worker::Session>> NewSession(const std::string& project,
                                                          const std::string& env,
                                                          const std::string& dlc, bool gated) {
  auto root = ProjectRoot(project);
  if (!root.ok()) return root.error();
  std::vector<std::string> lines;
  config::LoadPolicy policy;
  // Lines are collected rather than printed, so that a gate refusal below can return without them.
  policy.Report = [&](const std::string& line) { lines.push_back(line); };
  auto loaded = config::LoadEnvironment(*root, env, policy);
  base::Result<std::shared_ptr<worker::Session>> session =
      loaded.ok() ? worker::NewSession(loaded->Model.Root, loaded->Env, dlc)
                  : base::Result<std::shared_ptr<worker::Session>>(loaded.error());
  // The command line's words are set on every session, gated or not.
  if (session.ok()) (*session)->Words = base::kCommandWords;
  // A command that the gate refuses says so alone: what the configuration says of the settings
  // it would have used doesn't matter then.
  if (gated && session.ok()) {
    // Returning here skips the collected lines, so the refusal is printed alone.
    if (base::Error refused = (*session)->ClientRefusal()) return refused;
  }
  // The lines are printed even when loading or session creation failed, before that error is
  // returned.
  for (const std::string& line : lines) PrintLine(line);
  return session;
}

base::Result<config::LoadedEnvironment> LoadEnvironment(const std::string& project,
                                                        const std::string& env) {
  auto root = ProjectRoot(project);
  if (!root.ok()) return root.error();
  // The empty policy has no Report, so of the problem lines only the restrictions below get
  // printed.
  auto loaded = config::LoadEnvironment(*root, env, {});
  if (!loaded.ok()) return loaded.error();
  // What trust took from the environment concerns every command that works in it; its remedy
  // is said once after those lines.
  for (const config::Restriction& r : loaded->Env.Restrictions) PrintLine(r.Line);
  // With three restrictions, three lines are printed and then one remedy line; with none, nothing.
  if (!loaded->Env.Restrictions.empty()) PrintLine(loaded->Model.Trust.RemedyLine());
  return loaded;
}

std::string* ProjectOption(base::FlagSet& set) {
  return set.String("project", ".",
                    "project directory (default: the current directory, or the nearest parent "
                    "project)");
}

std::string* EnvOption(base::FlagSet& set) {
  return set.String("env", "", "environment (default: the project's default environment)");
}

std::string* DlcOption(base::FlagSet& set) {
  return set.Path("dlc",
                  "OpenEdge installation to use, overriding the configuration (default: "
                  "$VEXO_DLC)");
}

}  // namespace vexo::cli
