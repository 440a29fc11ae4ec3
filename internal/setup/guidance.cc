// The guidance text of the managed block in AGENTS.md, addressed to coding agents.
#include <string_view>

namespace vexo::setup {

// Namespace-scope const objects have internal linkage in C++. Declaring kGuidance extern first
// gives the definition below external linkage, so other files can name it through their own extern
// declaration. Without this line the definition stays private to this file, and any other file
// that refers to it fails to link. The view points at a string literal, which has static storage,
// so it stays valid for the whole program and never dangles.
extern const std::string_view kGuidance;

// The md delimiter means only )md" ends the literal, so the Markdown can hold parentheses and
// quotes freely. The text starts with a newline right after the opening delimiter and ends with
// one before the closing one, so it opens on a blank line and ends on a line break; everything
// between is taken verbatim. The table relies on each row keeping three pipe-separated cells that
// match the To | Use | Not header, and a row with a missing or extra pipe breaks its Markdown
// rendering. The numbered steps at the end are ordered: impact check, then lint, then tests.
const std::string_view kGuidance = R"md(
## VE-XO (Progress OpenEdge ABL tools)

This project uses the VE-XO MCP server for its OpenEdge ABL code (`.p`, `.w`, `.cls`, `.i`). The `vexo-*`
MCP tools are the way to explore, compile, run and test this code: they use the project's PROPATH, databases
and OpenEdge version, and resolve include files, classes and preprocessor names as the compiler does.

- Use a `vexo-*` tool first whenever one answers the question. Read or search files only for what the tools
  don't cover (comments, string literals, non-ABL files) or to read the code they point to.
- Don't run the OpenEdge compiler, `prowin`, `_progres`, `mpro` or `bpro`, or the `vexo` command line from the
  shell: call the MCP tools.
- When the `vexo-*` tools aren't available in this session, tell the user instead of working around them.
- Call `vexo-status` at the start of a session and follow its `nextSteps`.

| To | Use | Not |
|---|---|---|
| find what uses a file or class | `vexo-find-dependents` | grepping for its name |
| find who reads or writes a field, uses a table, runs a program or calls a method | `vexo-find-usages` | grepping for the name |
| see what a file reads, writes, runs and calls | `vexo-xref` | reading the file and all its includes |
| see a file as the compiler sees it | `vexo-preprocess` | opening include files by hand |
| see transaction and buffer scope | `vexo-listing` | inferring scope from the layout |
| learn a class's members and signatures, built-in classes included | `vexo-class-describe`, `vexo-class-search` | guessing, or reading the source |
| learn a procedure's parameters, internal procedures and functions | `vexo-procedure-describe` | reading the source |
| see the rows behind a problem, when the environment allows it | `vexo-db-query` | writing a display program |
| find tables, fields, indexes and relations | `vexo-db-search`, `vexo-db-get-table`, `vexo-db-find-relations` | guessing names, or reading `.df` files |
| list a database's tables with their labels | `vexo-db-list`, `vexo-db-list-tables` | reading `.df` files |
| compare two schemas | `vexo-db-compare` | diffing `.df` files by hand |
| get the incremental `.df` between schemas | `vexo-db-delta-df` | writing a `.df` file by hand |
| find the PASOE web routes and the code serving them | `vexo-web-routes` (`follow: true` follows each route into what it calls) | reading route files |
| create a procedure, class, ABLUnit test or dataset | `vexo-generate` | writing it from scratch |
| see the queries and call tree of a run | `vexo-run` with `trace` | adding MESSAGE statements |
| write the class documentation files of the VS Code ABL extension | `vexo-refresh-class-docs` | running PCT's JsonDocumentation |
| look up ABL syntax, built-ins and error numbers | `vexo-ref-search`, `vexo-ref-show`, `vexo-ref-message` | answering from memory |
| find what a change breaks | `vexo-check-impact` | checking only the edited file |
| find flaws the compiler accepts | `vexo-lint` | reviewing by eye |
| compile a file | `vexo-check-syntax` | running the compiler by hand |
| run a procedure | `vexo-run` | running an OpenEdge client by hand |
| find and run ABLUnit tests | `vexo-list-tests`, `vexo-run-tests` | running ABLUnit by hand |

`vexo-status`, `vexo-init`, `vexo-show-config`, `vexo-list-environments` and `vexo-db-refresh-schema` set up and
inspect VE-XO itself. When your client shows only part of the tool catalog, fetch the `vexo-*` tool schemas by
name instead of assuming a tool doesn't exist.

To read related records, find the join fields with `vexo-db-find-relations` (its candidates come from field
names, so check them with `vexo-db-get-table`), then fetch the records together with one `vexo-db-query` and its
`joins`. Write an explicit `where` for a relation on several fields or an ambiguous one, and query independent
one-to-many collections separately so that their rows don't multiply.

After editing ABL files:

1. Run `vexo-check-impact` on the changed files (or with `changed: true`): it also compiles the files that
   include or use them and checks the RUN calls of changed procedures. Fix every failure and RUN mismatch it
   reports except those marked `failedBefore`.
2. Run `vexo-lint` on the same files and fix its findings. Suppress one only when the code is meant to be that
   way, with a comment `/* vexo-lint-ignore rule: why */` on its line or the line before.
3. Run the related tests with `vexo-run-tests` when the environment allows it.
)md";

}  // namespace vexo::setup
