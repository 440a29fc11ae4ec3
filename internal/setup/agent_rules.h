// The agent-rule files: VE-XO's managed guidance block in AGENTS.md, and the CLAUDE.md files
// that Claude Code reads instead of it.
//
// The block is "<!-- vexo:begin v<N> — managed by VE-XO: ... -->\n", the guidance text, and
// "<!-- vexo:end -->\n". A block found in a file is outdated when its N is below kBlockVersion.
// Everything else in AGENTS.md and the CLAUDE.md files is the user's and kept byte for byte;
// files are replaced whole by rename, keeping their mode. A file that is a link to another file
// of the project is read and written there, so the link stays; one that links out of the
// project is never written. `trusted`: the user trusts the project, so its links are followed
// wherever they lead (one that leaves the project and comes back leads to a file of it, and a
// CLAUDE.md that leads elsewhere is read for its import line); else one that leaves the project
// on its way is taken as leading out, told without looking past the project, and not read.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace vexo::setup {

/// The version of this program's block.
inline constexpr int kBlockVersion = 8;

/// One CLAUDE.md file that Claude Code reads.
struct ClaudeFile {
  std::string File;       ///< inside the project: relative with "/"; above it: the full path
  bool Imports = false;   ///< it holds an import line for AGENTS.md
  bool Imported = false;  ///< this call added the import line
  bool Outside = false;   ///< it lies in a folder above the project root (never changed)
  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("file", &ClaudeFile::File),
                      json::Field("importsAgents", &ClaudeFile::Imports),
                      json::Field("importAdded", &ClaudeFile::Imported).OmitEmpty(),
                      json::Field("outsideProject", &ClaudeFile::Outside).OmitEmpty()};
  }
};

/// The state of the block, and what an operation did.
struct AgentRules {
  std::string File = "AGENTS.md";
  std::string State = "absent";  ///< "absent", "current" or "outdated"
  std::string Change;
  std::string Content;  ///< after a write: the block written; after a removal: the block removed
  std::vector<ClaudeFile> Claude;
  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("file", &AgentRules::File),
                      json::Field("state", &AgentRules::State),
                      json::Field("change", &AgentRules::Change).OmitEmpty(),
                      json::Field("content", &AgentRules::Content).OmitEmpty(),
                      json::Field("claude", &AgentRules::Claude).OmitEmpty()};
  }
};

/// This program's block: the begin line, the guidance text, the end line.
const std::string& AgentRulesBlock();

/// The state of the block in the root's AGENTS.md (an unreadable file counts as absent) and the
/// CLAUDE.md files found. Never fails.
AgentRules AgentRulesState(const std::string& root, bool trusted = false);

/// Creates AGENTS.md with the block, replaces every block in it, or appends the block; writes
/// nothing when the current block is already there. Errors: an existing file that can't be read
/// (it stays unchanged), a failed write.
base::Result<AgentRules> WriteAgentRules(const std::string& root, bool trusted = false);

/// Removes every block from AGENTS.md (the file stays, even empty). Errors: a failed write.
base::Result<AgentRules> RemoveAgentRules(const std::string& root, bool trusted = false);

/// The CLAUDE.md files Claude Code reads, from the root up to the top of the volume: in each
/// folder "CLAUDE.md", ".claude/CLAUDE.md" and "CLAUDE.local.md", those that can be read. One in
/// the root that links out of the project counts as one above it.
std::vector<ClaudeFile> ClaudeFiles(const std::string& root, bool trusted = false);

/// Puts "@AGENTS.md" and an empty line in front of each file of the list inside the project that
/// lacks an import line, marking it. The first read or write failure stops and is returned; files
/// changed before it stay changed.
base::Result<std::vector<ClaudeFile>> AddClaudeImports(const std::string& root,
                                                       std::vector<ClaudeFile> files,
                                                       bool trusted = false);

}  // namespace vexo::setup
