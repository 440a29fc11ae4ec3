/*
 * Holds the guidance text the server gives the agent at initialize. It is ordered as a session
 * runs: status and init first, checks after edits, then the tools for reading code, schema and
 * data, running, reference and generating new files. The instructions test holds this text to the
 * registered tool list. Each registered tool must appear as a whole word, except
 * vexo-list-environments and vexo-show-config, and each vexo- word must be a registered tool. A
 * word ending in "-" counts as a prefix, and vexo-lint-ignore counts as the suppression comment.
 */
#include "internal/mcpserver/instructions.h"

namespace vexo::mcpserver {

// Adding, renaming or removing a tool means editing this text too, or the instructions test fails.
const std::string_view kInstructions =
    R"text(VE-XO gives you the OpenEdge ABL tooling of the current project. Prefer its tools to reading or searching
files by hand and to running the compiler or the command line from a shell: they use the project's PROPATH,
databases and OpenEdge version, and resolve include files and classes as the compiler does.

Start a session with vexo-status. When VE-XO is not enabled in the project, offer the user vexo-init (the other
tools answer "not_initialized" until then), and follow the status's nextSteps.

After editing ABL files, call vexo-check-impact on the changed files (or changed: true for the git working
tree); use vexo-check-syntax for quick checks of given files; then vexo-lint. Suppress a lint finding only where
the flagged code is meant to be so, with the comment the finding's description shows.

To understand code: vexo-preprocess (the source as the compiler sees it), vexo-xref (what a file reads, writes,
runs and calls), vexo-listing (blocks, transactions and buffer scopes), vexo-find-dependents (who includes,
runs or uses a file or class), vexo-web-routes (PASOE routes and the code that serves them; follow: true walks
each route's calls) and vexo-find-usages (where a table, field, program, class or member is used).
Classes: call vexo-class-describe and vexo-class-search before calling a class's members, built-in classes
included. Procedures: call vexo-procedure-describe before writing a RUN statement.

Database schema: use the vexo-db- tools instead of guessing names: vexo-db-list (databases), vexo-db-list-tables
(tables), vexo-db-get-table (fields and indexes), vexo-db-search (names and descriptions), vexo-db-find-relations
(join fields), vexo-db-compare and vexo-db-delta-df (schema differences), vexo-db-refresh-schema (a new dump).
Data: vexo-db-query reads rows read-only when the environment's policy allows it. Join related tables in one
query, give explicit WHERE clauses, and query independent one-to-many collections separately.

vexo-run runs a procedure; trace: queries, calls logs what it did. vexo-refresh-class-docs writes the class
documentation files for the VS Code ABL extension. For the ABL reference: vexo-ref-search, then vexo-ref-show;
vexo-ref-message explains OpenEdge error numbers such as "(468)" in a compiler message.
After a change, run the tests with vexo-run-tests (vexo-list-tests finds them).
Start every new procedure, class, test or dataset with vexo-generate.)text";

}  // namespace vexo::mcpserver
