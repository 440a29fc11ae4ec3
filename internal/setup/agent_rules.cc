#include "internal/setup/agent_rules.h"

#include <re2/re2.h>

#include <cctype>

#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/platform/contain.h"
#include "internal/platform/file_io.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::setup {

extern const std::string_view kGuidance;

namespace {

constexpr const char* kAgentsFile = "AGENTS.md";

// The patterns are compiled once, on first use, and shared read-only: compiled while the
// program started they cost every run of vexo about a millisecond, most runs for nothing.
const RE2& BlockPattern() {
  static const RE2 re(R"((?s)\n?<!-- vexo:begin v(\d+)[^>]*-->.*?<!-- vexo:end -->\n?)");
  return re;
}

const RE2& ImportPattern() {
  static const RE2 re(R"((?mi)^\s*@\.?/?AGENTS\.md\s*$)");
  return re;
}

struct Match {
  size_t Begin = 0, End = 0;
  std::string Version;
};

// Every match of the block pattern, in order.
std::vector<Match> Blocks(std::string_view text) {
  std::vector<Match> out;
  size_t pos = 0;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[2];
  while (pos <= text.size() &&
         BlockPattern().Match(input, pos, text.size(), RE2::UNANCHORED, groups, 2)) {
    Match m;
    m.Begin = static_cast<size_t>(groups[0].data() - text.data());
    m.End = m.Begin + groups[0].size();
    m.Version = std::string(groups[1]);
    out.push_back(m);
    pos = m.End > m.Begin ? m.End : m.End + 1;
  }
  return out;
}

// Every match replaced by `with`, literally.
std::string ReplaceBlocks(std::string_view text, const std::vector<Match>& blocks,
                          std::string_view with) {
  std::string out;
  size_t pos = 0;
  for (const auto& m : blocks) {
    out.append(text.substr(pos, m.Begin - pos));
    out.append(with);
    pos = m.End;
  }
  out.append(text.substr(pos));
  return out;
}

// "outdated" when the version is below ours; a number too long to read is newer.
std::string StateOf(const std::string& version) {
  if (version.size() > 9) return "current";
  return std::stoi(version) < kBlockVersion ? "outdated" : "current";
}

std::string AgentsPath(const std::string& root) { return platform::Join(root, kAgentsFile); }

// The file a path of the project names, its links followed, which is what is read and written:
// a link to another file of the project is kept and that file changed, while one that leads out
// of the project, or into git's own files, is neither read through (no outside text is copied
// in) nor written through. The file need not exist. Errors: "%s is outside the project",
// platform::RefuseGitWrite's.
base::Result<std::string> FileInside(const std::string& root, const std::string& path,
                                     bool trusted) {
  // In an untrusted project where a link leads is told without looking past the project.
  const std::string abs = platform::Absolute(path), abs_root = platform::Absolute(root);
  auto real = platform::LiesIn(abs, abs_root, trusted)
                  ? platform::RealPath(abs)
                  : base::Result<std::string>(platform::ErrOutside());
  if (!real.ok() || !platform::ResolvesInside(*real, abs_root)) {
    return base::Errorf("%s is outside the project", platform::ToSlash(path));
  }
  if (base::Error err = platform::RefuseGitWrite(*real, abs_root, platform::ToSlash(path))) {
    return err;
  }
  return *real;
}

// The text of FileInside's file: a regular file of the project, read within the settings limit.
base::Result<std::string> ReadProjectFile(const std::string& root, const std::string& file) {
  auto text = platform::ReadInside(file, {platform::Absolute(root)}, platform::FileKind::kSettings);
  if (!text.ok() && text.error().Is(platform::ErrOutside())) {
    return base::Errorf("%s is outside the project", platform::ToSlash(file));
  }
  return text;
}

}  // namespace

const std::string& AgentRulesBlock() {
  static const std::string block = [] {
    std::string_view body = kGuidance;
    while (!body.empty() && body.front() == '\n') body.remove_prefix(1);
    return base::Format(
        "<!-- vexo:begin v%d \xE2\x80\x94 managed by VE-XO: edits inside this block are "
        "overwritten when VE-XO updates it -->\n%s<!-- vexo:end -->\n",
        kBlockVersion, body);
  }();
  return block;
}

AgentRules AgentRulesState(const std::string& root, bool trusted) {
  AgentRules r;
  auto text = ReadProjectFile(root, AgentsPath(root));
  if (text.ok()) {
    auto blocks = Blocks(*text);
    if (!blocks.empty()) r.State = StateOf(blocks[0].Version);
  }
  r.Claude = ClaudeFiles(root, trusted);
  return r;
}

base::Result<AgentRules> WriteAgentRules(const std::string& root, bool trusted) {
  AgentRules r = AgentRulesState(root, trusted);
  auto path = FileInside(root, AgentsPath(root), trusted);
  if (!path.ok()) return path.error();
  auto text = ReadProjectFile(root, *path);
  const std::string& block = AgentRulesBlock();
  std::string content;
  if (!text.ok()) {
    if (!text.error().Is(platform::ErrNotExist())) return text.error();
    content = block;
    r.Change = "created AGENTS.md with the VE-XO block";
  } else if (auto blocks = Blocks(*text); !blocks.empty()) {
    if (r.State == "current" && text->find(block) != std::string::npos) {
      r.Change = "already up to date";
      return r;
    }
    content = ReplaceBlocks(*text, blocks, "\n" + block);
    if (!content.empty() && content[0] == '\n' && (text->empty() || (*text)[0] != '\n')) {
      content.erase(0, 1);
    }
    r.Change = "replaced the VE-XO block in AGENTS.md";
  } else {
    content = *text;
    if (!content.empty() && content.back() != '\n') content += '\n';
    content += "\n" + block;
    r.Change = "appended the VE-XO block to AGENTS.md";
  }
  if (base::Error err = base::WriteFileAtomic(*path, content, 0644)) return err;
  r.State = "current";
  r.Content = block;
  return r;
}

base::Result<AgentRules> RemoveAgentRules(const std::string& root, bool trusted) {
  AgentRules r = AgentRulesState(root, trusted);
  auto path = FileInside(root, AgentsPath(root), trusted);
  base::Result<std::string> text =
      path.ok() ? ReadProjectFile(root, *path) : base::Result<std::string>(path.error());
  std::vector<Match> blocks;
  if (text.ok()) blocks = Blocks(*text);
  if (blocks.empty()) {
    r.Change = "no VE-XO block to remove";
    return r;
  }
  std::string_view first =
      std::string_view(*text).substr(blocks[0].Begin, blocks[0].End - blocks[0].Begin);
  while (!first.empty() && std::isspace(static_cast<unsigned char>(first.front()))) {
    first.remove_prefix(1);
  }
  while (!first.empty() && std::isspace(static_cast<unsigned char>(first.back()))) {
    first.remove_suffix(1);
  }
  std::string content = ReplaceBlocks(*text, blocks, "\n");
  content.erase(0, content.find_first_not_of('\n') == std::string::npos
                       ? content.size()
                       : content.find_first_not_of('\n'));
  if (base::Error err = base::WriteFileAtomic(*path, content, 0644)) return err;
  r.Content = std::string(first) + "\n";
  r.State = "absent";
  r.Change = "removed the VE-XO block from AGENTS.md";
  return r;
}

std::vector<ClaudeFile> ClaudeFiles(const std::string& root, bool trusted) {
  std::vector<ClaudeFile> out;
  std::string start = platform::Absolute(root);
  std::string folder = start;
  while (true) {
    for (const char* name : {"CLAUDE.md", ".claude/CLAUDE.md", "CLAUDE.local.md"}) {
      std::string path = platform::Join(folder, name);
      // A file of the project that links out of it counts as one above it: never changed.
      const bool leads_out = folder == start && !platform::LiesIn(path, start, trusted);
      if (leads_out && !trusted) {
        // An untrusted project's is never read through either, and where it leads is not
        // looked at: the link itself counts, and a file in a folder that leads out is not
        // looked for.
        if (!platform::MayLook(platform::Join(path, ".."), {start})) continue;
        auto st = platform::Lstat(path);
        if (!st.ok() || !st->Exists) continue;
        out.push_back({.File = platform::ToSlash(path), .Outside = true});
        continue;
      }
      // Only looked at for an import line, and never blocking: a FIFO or device is refused, in
      // the project or above it (where the same clone, or the user's own files, may lie).
      const bool above = folder != start || leads_out;
      auto text = above ? platform::ReadRegularFile(path, platform::FileKind::kSettings)
                        : platform::ReadInside(path, {start}, platform::FileKind::kSettings);
      if (!text.ok()) continue;
      ClaudeFile f;
      f.Outside = above;
      f.File = f.Outside ? platform::ToSlash(path) : name;
      f.Imports = RE2::PartialMatch(*text, ImportPattern());
      out.push_back(std::move(f));
    }
    std::string parent = platform::Clean(folder + "/..");
    if (parent == folder) break;
    folder = parent;
  }
  return out;
}

base::Result<std::vector<ClaudeFile>> AddClaudeImports(const std::string& root,
                                                       std::vector<ClaudeFile> files,
                                                       bool trusted) {
  for (auto& f : files) {
    if (f.Imports || f.Outside) continue;
    auto path = FileInside(root, platform::Join(root, f.File), trusted);
    if (!path.ok()) return path.error();
    auto text = ReadProjectFile(root, *path);
    if (!text.ok()) return text.error();
    if (base::Error err = base::WriteFileAtomic(*path, "@AGENTS.md\n\n" + *text, 0644)) {
      return err;
    }
    f.Imports = true;
    f.Imported = true;
  }
  return files;
}

}  // namespace vexo::setup
