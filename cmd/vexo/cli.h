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

namespace vexo::cli {

/// Parses a command's options. On -h it prints the option list on standard error and ends the
/// process with status 0; on an option it cannot parse, the problem and the list, status 2.
/// Returns the arguments after the options.
std::vector<std::string> ParseOptions(base::FlagSet& set, const std::vector<std::string>& args);

/// Writes `v` as one JSON document, indented by two blanks, with a line end.
base::Error PrintJSON(std::FILE* out, const base::json::Value& v);

/// One command word: whether it receives the signal context, and what it runs. `out` is where
/// its result goes (standard output).
struct Command {
  bool takes_context = false;
  std::function<base::Error(const base::Context& ctx, const std::vector<std::string>& args,
                            std::FILE* out)>
      run;
};

/// The command words and their commands; the words of commands not built in this version are
/// absent from it.
const std::vector<std::pair<std::string_view, Command>>& Commands();

/// The process's entry: dispatch on the first argument, exit status as the result.
int Main(const std::vector<std::string>& argv);

}  // namespace vexo::cli
