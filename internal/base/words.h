// The words of an interface: how a text that both the MCP tools and the command line print names
// an operation or one of its arguments. The layers below the two interfaces take the words from
// their caller, so that each text speaks the language of the interface that prints it: an MCP
// tool's name and arguments to an agent, a command and its options to a user at a terminal.
#pragma once

#include <string_view>

namespace vexo::base {

/// One interface's words. A plain value of constant texts, safe to share; kToolWords and
/// kCommandWords are the two there are.
struct Words {
  // Operations, as a sentence names them ("run %s", "%s writes it").
  std::string_view Init;               ///< enables VE-XO in a project
  std::string_view InitAgentRules;     ///< init asked to add or update the AGENTS.md block
  std::string_view InitClaudeImport;   ///< init asked to add the CLAUDE.md import lines
  std::string_view InitParameterFile;  ///< init run again with the chosen parameter file
  std::string_view StatusCheck;        ///< the status report with its timed health checks
  std::string_view ShowConfig;         ///< an environment's effective settings
  std::string_view Run;                ///< runs a procedure
  std::string_view RunTests;           ///< runs ABLUnit tests
  std::string_view Query;              ///< reads rows of a table
  /// Dumps a database's schema. Only the MCP tools have it: the command line names the tool.
  std::string_view RefreshSchema;
  std::string_view ClassDescribe;  ///< describes a class
  std::string_view ClassDocs;      ///< writes the class documentation files
  std::string_view Dependents;     ///< the files that depend on a file or class
  /// What answers otherwise until init has run: "(%s until then)".
  std::string_view BeforeInit;

  // Arguments, as a sentence names them.
  std::string_view Files;           ///< the files given, in parentheses: "give them (%s)"
  std::string_view FileArgument;    ///< how one more file is given: "pass it %s"
  std::string_view Changed;         ///< the git working tree, in parentheses
  std::string_view Since;           ///< the changes since a git ref, in parentheses
  std::string_view MaxFiles;        ///< the most files to compile
  std::string_view Inherited;       ///< a class description's inherited members
  std::string_view OpenEdge;        ///< a class search's library classes
  std::string_view UseFilters;      ///< the filters of a usage search, in parentheses
  std::string_view IncludeIgnored;  ///< the route files of folders git ignores
  std::string_view AddKeys;         ///< adds the documentation keys to openedge-project.json
  std::string_view ParameterFile;   ///< init's parameter file, the application's .pf file
  /// What each request does to name an environment when none is the default: "so %s".
  std::string_view PassEnv;

  /// Who reads the texts: an agent, which tells the user what only the user may do (the MCP
  /// tools), or the person at the terminal (the command line), who is told directly and reads an
  /// output whole, so that a remedy it needs is said once.
  bool Person = false;
};

/// The MCP tools' words: tool names and argument names.
inline constexpr Words kToolWords{
    .Init = "vexo-init",
    .InitAgentRules = "vexo-init with agentRules: true",
    .InitClaudeImport = "vexo-init with claudeImport: true",
    .InitParameterFile = "vexo-init again with parameterFile",
    .StatusCheck = "vexo-status with check: true",
    .ShowConfig = "vexo-show-config",
    .Run = "vexo-run",
    .RunTests = "vexo-run-tests",
    .Query = "vexo-db-query",
    .RefreshSchema = "vexo-db-refresh-schema",
    .ClassDescribe = "vexo-class-describe",
    .ClassDocs = "vexo-refresh-class-docs",
    .Dependents = "vexo-find-dependents",
    .BeforeInit = "the other vexo tools return not_initialized",
    .Files = "'files'",
    .FileArgument = "in 'files'",
    .Changed = "'changed'",
    .Since = "'since'",
    .MaxFiles = "maxFiles",
    .Inherited = "'inherited'",
    .OpenEdge = "'openedge'",
    .UseFilters = "'uses', 'inFile'",
    .IncludeIgnored = "includeIgnored",
    .AddKeys = "addKeys",
    .ParameterFile = "parameterFile",
    .PassEnv = "every tool call must pass env",
};

/// The command line's words: command words and options.
inline constexpr Words kCommandWords{
    .Init = "vexo init",
    .InitAgentRules = "vexo init --agent-rules true",
    .InitClaudeImport = "vexo init --claude-import",
    .InitParameterFile = "vexo init again with --pf",
    .StatusCheck = "vexo status --check",
    .ShowConfig = "vexo show-config",
    .Run = "vexo run",
    .RunTests = "vexo test",
    .Query = "vexo query",
    .RefreshSchema = "the MCP tool vexo-db-refresh-schema",
    .ClassDescribe = "vexo class describe",
    .ClassDocs = "vexo class-docs",
    .Dependents = "vexo dependents",
    .BeforeInit = "the MCP tools return not_initialized",
    .Files = "as arguments",
    .FileArgument = "as an argument",
    .Changed = "--changed",
    .Since = "--since",
    .MaxFiles = "--max-files",
    .Inherited = "--inherited",
    .OpenEdge = "--openedge",
    .UseFilters = "--use, --in",
    .IncludeIgnored = "--include-ignored",
    .AddKeys = "--add-keys",
    .ParameterFile = "--pf",
    .PassEnv = "every command must pass --env",
    .Person = true,
};

}  // namespace vexo::base
