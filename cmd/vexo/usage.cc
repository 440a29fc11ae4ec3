/*
 * Holds the command line's usage text, laid out by hand, and reads it back. FindUsageEntry walks
 * it line by line to pull out one command's entry, cutting each line at a fixed column into
 * synopsis and description. OptionPlaceholders scans that synopsis, then the whole text, for
 * options followed by a capitalised word. EntriesUnder finds two-word commands with a regular
 * expression. All three depend on the layout: entry lines begin with two blanks and "vexo ",
 * continuation lines have no text before the description column, and an empty line ends the list.
 */
#include "cmd/vexo/usage.h"

#include <re2/re2.h>

namespace vexo::cli {

// Edits must keep the layout the readers below parse. Descriptions start at column 58 on every
// line of an entry. No continuation line may begin with two blanks and "vexo ". An empty line
// follows the last entry.
const std::string_view kUsage =
    R"(VE-XO - MCP server and command line for Progress OpenEdge ABL projects

Usage:
  vexo stdio [--project DIR] [--dlc DIR]                  serve MCP over standard input and output
  vexo status [--project DIR] [--env NAME] [--check]      the project's state, environments and next
                                                          steps; --check also starts OpenEdge and
                                                          times it
  vexo init [--project DIR] [--share] [--agent-rules B]   enable VE-XO in a project from detected
            [--claude-import] [--pf FILE]                 settings
  vexo show-config [--project DIR] [--env NAME]           the effective configuration and where each
                                                          value comes from
  vexo ssh-trust [--project DIR] [--env NAME]             show an SSH environment's host key
                 [--fingerprint TEXT]                     fingerprint; with --fingerprint (checked),
                                                          add it to known_hosts
  vexo check-syntax [--project DIR] [--env NAME] FILE...  check the syntax of ABL files
  vexo preprocess [--project DIR] [--env NAME] FILE       the preprocessed source of a file
  vexo xref [--project DIR] [--env NAME] [--types A,B]    the compiler's cross-reference of a file
            [--object TEXT] [--limit N] FILE
  vexo listing [--project DIR] [--env NAME] [--lines N]   the compile listing of a file: blocks,
               FILE                                       transactions and buffer scopes
  vexo dependents [--project DIR] [--env NAME]            the files that depend on a file or class
                  [--depth N] [--limit N] FILE|CLASS
  vexo impact [--project DIR] [--env NAME] [--changed]    compile what a change can break and check
              [--since REF] [--max-files N] FILE...       the RUN calls of changed procedures;
                                                          --changed takes the git working tree; exit
                                                          status 1 if anything fails
  vexo lint [--project DIR] [--env NAME] [--changed]      lint files and folders; exit status 1 on
            [--since REF] [--rules A,B]                   findings at or above --min-severity or
            [--min-severity LEVEL] [--max-files N]        files that do not compile
            [--fresh] PATH...
  vexo usages [--project DIR] [--env NAME] [--use A,B]    where a table, field, program, class or
              [--in TEXT] [--limit N] TARGET              member is used, from the project's usage
                                                          index, built first
  vexo query [--project DIR] [--env NAME] [--where TEXT]  read rows read-only (NO-LOCK) when the
             [--fields A,B] [--by A,B] [--limit N]        environment's policy.query allows it
             [--offset N] [--count] TABLE
  vexo web-routes [--project DIR] [--env NAME]            the PASOE web routes the project declares,
                  [--path TEXT] [--handler TEXT]          with the code that serves them
                  [--limit N] [--follow]
                  [--include-ignored]
  vexo class describe [--project DIR] [--env NAME]        describe a class (members, signatures, doc
                      [--member NAME] [--inherited]       comments), from the source, a page
                      [--offset N] [--limit N] CLASS      of members at a time
  vexo class search [--project DIR] [--env NAME]          search classes, from the source
                    [--member NAME] [--openedge]
                    [--limit N] QUERY...
  vexo class-docs [--project DIR] [--env NAME]            write the class documentation files (PCT
                  [--dir DIR] [--add-keys] [--dry-run]    JsonDocumentation) of the PROPATH folders
                                                          for the VS Code ABL extension; --add-keys
                                                          adds the new ones to openedge-project.json
  vexo procedure [--project DIR] [--env NAME]             describe a procedure's parameters, internal
                 [--member NAME] FILE                     procedures, functions and temp-tables
  vexo ref search [--kinds A,B] [--limit N] QUERY...      search the ABL reference
  vexo ref show ID|TITLE|NAME                             show a reference entry (Markdown)
  vexo ref message NUMBER...|TEXT...                      explain OpenEdge messages
  vexo run [--project DIR] [--env NAME] [--timeout D]     run a .p from a runnable root
           FILE
  vexo test [--project DIR] [--env NAME] [--timeout D]    run ABLUnit tests (files, folders,
            [--all] [--list] TEST...                      file#method; all when none given); --list
                                                          only lists them
  vexo upgrade [--check] [--version V]                    install the latest release (or the one
                                                          given) in place of the executable after
                                                          checking its signature and SHA-256;
                                                          --check only says whether one is out
  vexo version                                            print the version

--dlc DIR (or the VEXO_DLC environment variable) forces the OpenEdge installation of local
environments, overriding the configuration.
)";

}  // namespace vexo::cli

namespace vexo::cli {
namespace {

// Where the entries' second column, the description, begins.
constexpr size_t kDescriptionColumn = 58;

// Appends a piece of a wrapped column, one blank between pieces.
void AddPiece(std::string& to, std::string_view piece) {
  while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
  while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
  // A piece that is all blanks adds nothing, so no double blank appears. An example is the
  // synopsis half of a line that only continues a description.
  if (piece.empty()) return;
  if (!to.empty()) to += ' ';
  to += piece;
}

// Adds the options that `text` writes with a word for their value ("--name WORD", the word in
// capitals, "," allowed), each option's first word kept.
void AddPlaceholders(std::string_view text, std::map<std::string, std::string>& to) {
  // Names run over lowercase letters and hyphens, and placeholder words over capitals and commas.
  // So "--types A,B" gives types: A,B, while "--check]" or "--changed takes" in a description
  // gives nothing.
  auto is_name = [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; };
  auto is_word = [](char c) { return (c >= 'A' && c <= 'Z') || c == ','; };
  for (size_t at = text.find("--"); at != std::string_view::npos; at = text.find("--", at)) {
    size_t end = at + 2;
    while (end < text.size() && is_name(text[end])) ++end;
    std::string_view name = text.substr(at + 2, end - at - 2);
    // The scan resumes after the name whether or not a word follows, so each "--" is looked at
    // once.
    at = end;
    // There must be exactly one blank and then at least one placeholder character; the end + 1
    // bound keeps text[end + 1] inside the text.
    if (name.empty() || end + 1 >= text.size() || text[end] != ' ' || !is_word(text[end + 1])) {
      continue;
    }
    size_t word_end = end + 1;
    while (word_end < text.size() && is_word(text[word_end])) ++word_end;
    // emplace leaves an existing key alone, so the first word seen for a name wins.
    to.emplace(name, text.substr(end + 1, word_end - end - 1));
  }
}

}  // namespace

std::map<std::string, std::string> OptionPlaceholders(std::string_view words) {
  std::map<std::string, std::string> out;
  // The command's own synopsis goes first so that its words win; the whole text then adds the
  // rest, such as dlc: DIR from the closing paragraph. A command with no entry still gets the
  // whole text's placeholders.
  if (auto entry = FindUsageEntry(words)) AddPlaceholders(entry->Synopsis, out);
  AddPlaceholders(kUsage, out);
  return out;
}

std::optional<UsageEntry> FindUsageEntry(std::string_view words) {
  // The trailing blank keeps a word from matching the front of a longer first word, such as
  // "class" against "class-docs".
  const std::string head = "  vexo " + std::string(words) + " ";
  std::optional<UsageEntry> entry;
  std::string_view text = kUsage;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a final newline, the rest of the text is the last line and is consumed whole, so the
    // loop ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (entry) {
      // The entry goes on over the lines that neither start another entry nor end the list.
      if (line.empty() || line.substr(0, 7) == "  vexo ") break;
    } else if (line.substr(0, head.size()) == head) {
      // The matching line falls through and is split like its continuation lines.
      entry.emplace();
    } else {
      continue;
    }
    // Each line of the entry is cut at the description column. For status, the continuation lines
    // have all-blank synopsis halves, and the description pieces join as "the project's state,
    // environments and next steps; --check also starts OpenEdge and times it". Leading blanks are
    // trimmed, so Synopsis begins "vexo status".
    AddPiece(entry->Synopsis, line.substr(0, kDescriptionColumn));
    if (line.size() > kDescriptionColumn) {
      AddPiece(entry->Description, line.substr(kDescriptionColumn));
    }
  }
  return entry;
}

std::vector<std::string> EntriesUnder(std::string_view word) {
  // This matches only entry lines whose second token is a bare lowercase word followed by a blank.
  // A bracket as in "[--project", or the column blanks after "vexo version", stops the match, so
  // one-word commands are never picked up.
  static const RE2 kEntry(R"((?m)^  vexo ([a-z-]+) ([a-z-]+) )");
  std::vector<std::string> out;
  re2::StringPiece rest(kUsage.data(), kUsage.size());
  std::string first, second;
  // FindAndConsume moves rest past each match, so entries come in the text's order. For example,
  // "ref" gives "ref search", "ref show" and "ref message".
  while (RE2::FindAndConsume(&rest, kEntry, &first, &second)) {
    if (first == word) out.push_back(first + " " + second);
  }
  return out;
}

}  // namespace vexo::cli
