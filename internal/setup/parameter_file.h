// OpenEdge parameter files (.pf): the databases an application connects, its code page and its
// session parameters, read into VE-XO's settings with every password replaced by a reference to
// an environment variable, so that no password is ever copied.
//
// A parameter file is text: options and values separated by blanks, tabs or carriage returns;
// "#" outside quotes starts a comment to the end of the line; a value may be quoted with double
// or single quotes; "-pf <file>" includes another parameter file in place (names relative to the
// project root), at most 10 levels below the file read first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace vexo::setup {

/// One database a parameter file connects: its logical name and its connection parameters, in
/// which "-P" and "-keyaliaspasswd" are followed by "${env:VEXO_DB_<NAME>_PASSWORD}" and
/// "${env:VEXO_DB_<NAME>_KEYALIAS_PASSWORD}" instead of their values.
struct PfDatabase {
  std::string Name;
  std::string Connect;
};

/// What one parameter file gave.
struct ParameterFile {
  std::vector<PfDatabase> Databases;
  std::string Charset;            ///< the value of -cpinternal
  std::string StartupParameters;  ///< the session parameters, joined
  std::vector<std::string> PasswordVariables;
  std::vector<std::string> Notes;
};

/// The tokens joined by blanks, each empty token or one holding a blank or a tab put between
/// double quotes.
std::string JoinArgs(const std::vector<std::string>& tokens);

/// A database name as an environment-variable name: a-z upper-cased, A-Z and 0-9 kept, every
/// other character (each byte of a non-ASCII one) "_".
std::string EnvName(std::string_view name);

/// The tokens of the parameter file `path` (relative to the root, or absolute) with every "-pf"
/// include expanded in place (`depth` is 0 for the first file). The file is read only when,
/// resolved as the system resolves it (links followed, ".." after them), it is a regular file of
/// the project; so is each file it includes, unless `trusted` (the user trusts the project: its
/// parameter files speak for the user, and what they include is read wherever it is). Once
/// trusted, a link that leaves the project and comes back leads to a file of it; before, it is
/// not looked past (platform::ReadInsideOnly). In an untrusted project an included file outside
/// the project is left out, its name as written added to `left_out`, when that is given. Errors:
/// "%s: -pf nested too deeply" past 10 levels; "%s is outside the project" (wrapping
/// platform::ErrOutside()); another read error as it is.
base::Result<std::vector<std::string>> PfTokens(const std::string& root, const std::string& path,
                                                int depth, bool trusted = false,
                                                std::vector<std::string>* left_out = nullptr);

/// Reads the parameter file `rel` (relative to the root, or absolute), as PfTokens reads it; a
/// note says which included file outside an untrusted project was left out.
base::Result<ParameterFile> ReadParameterFile(const std::string& root, const std::string& rel,
                                              bool trusted);

/// The application's parameter file among the project's `.pf` files (relative with "/"): the one
/// the caller named (error "%s %s: not found in the project" with `named_as`, how the caller's
/// interface names the argument, when it doesn't exist; "%s is outside the project" when it
/// doesn't lie in the project, its links followed once the user `trusted` the project, else told
/// without looking past the project), else the only file that connects a database ("-db") and
/// that no other file includes (its includes read as PfTokens reads them). When there is no such
/// single file, the choice is empty and `candidates` holds those that connect a database and are
/// not included.
struct ParameterFileChoice {
  std::string Chosen;
  std::vector<std::string> Candidates;
};
base::Result<ParameterFileChoice> ChooseParameterFile(const std::string& root,
                                                      const std::vector<std::string>& pf_files,
                                                      const std::string& named, bool trusted,
                                                      std::string_view named_as);

}  // namespace vexo::setup
