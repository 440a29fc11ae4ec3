// What the commands of the command line share: option parsing, result printing, the dispatch.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/flags.h"
#include "internal/base/json.h"
#include "internal/config/load_environment.h"
#include "internal/worker/session.h"

namespace vexo::cli {

/// Writes `v` as one JSON document, indented by two blanks, with a line end.
base::Error PrintJSON(std::FILE* out, const base::json::Value& v);

/// Writes `text` as it stands (PrintJSON's errors): for a result written as text by its maker.
base::Error PrintText(std::FILE* out, std::string_view text);

/// What a command ends with: an error, a wrong number of arguments included (status 1), or a
/// printed result that is not a success (status 1). Only a command word that is missing or
/// unknown and an option that can't be parsed end with status 2 (ParseOptions ends those).
struct Outcome {
  base::Error Err;
  bool IsUnsuccessful = false;
  Outcome() = default;
  Outcome(base::Error e) : Err(std::move(e)) {}  // NOLINT: an error is an outcome
  static Outcome Unsuccessful() {
    Outcome o;
    o.IsUnsuccessful = true;
    return o;
  }
};

/// Parses a command's options; the set is named after the command's words. On -h, -help or
/// --help it prints the command's synopsis, its description and its options (if any) on
/// standard output
/// and ends the process with status 0; on an option it cannot parse, the problem and the option
/// list on standard error, status 2. Returns the arguments after the options.
std::vector<std::string> ParseOptions(base::FlagSet& set, const std::vector<std::string>& args);

/// Whether an argument asks for help: -h, -help or --help.
bool IsHelp(const std::string& arg);

/// For a word that takes a second word (class, ref): the usage text's entries under it ("class
/// describe", ...) on standard output; the caller ends with status 0.
Outcome PrintEntries(std::FILE* out, std::string_view word);

/// One command word: whether it receives the signal context, what it runs, and whether it ends
/// its work in its own order after a signal, however long that takes (the server: its calls'
/// grace, then its pools); any other command is ended platform::kStopGrace after the signal,
/// whatever it waits on. `out` is where its result goes (standard output).
struct Command {
  bool TakesContext = false;
  std::function<Outcome(const base::Context& ctx, const std::vector<std::string>& args,
                        std::FILE* out)>
      Run;
  bool StopsInOrder = false;
};

/// The session of the commands that work through OpenEdge: the project found from `project`, its
/// configuration (every problem line printed on standard error, then the remedy of those that say
/// what an untrusted project's files may not do, once), the environment `env` (empty: the default
/// one) and the installation forced by `dlc`. The session has no pool; its messages speak the
/// command line's words (base::kCommandWords). With `gated`, for a command that starts an
/// OpenEdge client whatever it is given, a project whose clients the gate refuses gives the
/// refusal alone, without the problem lines.
base::Result<std::shared_ptr<worker::Session>> NewSession(const std::string& project,
                                                          const std::string& env,
                                                          const std::string& dlc,
                                                          bool gated = true);

/// The project found from `project` and its configuration with the environment `env` (empty:
/// the default one) resolved, for the commands that need no session: of the problem lines only
/// the environment's restrictions (what trust took from it) are printed on standard error, then
/// their remedy once, and none stops the command.
base::Result<config::LoadedEnvironment> LoadEnvironment(const std::string& project,
                                                        const std::string& env);

/// The three options that recur with the same meaning.
std::string* ProjectOption(base::FlagSet& set);
std::string* EnvOption(base::FlagSet& set);
std::string* DlcOption(base::FlagSet& set);

/// The command words and their commands; the words of commands not built in this version are
/// absent from it.
using CommandTable = std::vector<std::pair<std::string_view, Command>>;
const CommandTable& Commands();

// Each area of commands adds its own words, in its own file.
void AddServerCommands(CommandTable& table);  // stdio
void AddSetupCommands(CommandTable& table);   // status, init, show-config, upgrade
void AddRemoteCommands(CommandTable& table);  // ssh-trust
void AddCodeCommands(CommandTable& table);    // check-syntax, preprocess, xref, listing, run, test
void AddDatabaseCommands(CommandTable& table);    // query
void AddNavigationCommands(CommandTable& table);  // dependents, impact, usages, web-routes
void AddLintCommands(CommandTable& table);        // lint
void AddClassCommands(CommandTable& table);       // class, class-docs, procedure
void AddReferenceCommands(CommandTable& table);   // ref

/// The process's entry: dispatch on the first argument, exit status as the result.
int Main(const std::vector<std::string>& argv);

}  // namespace vexo::cli
