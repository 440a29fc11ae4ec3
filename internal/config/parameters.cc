#include "internal/config/parameters.h"

#include <algorithm>
#include <optional>

#include "internal/base/format.h"
#include "internal/platform/contain.h"
#include "internal/platform/file_io.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::config {
namespace {

// How deep "-pf" files may include each other, below the text given.
constexpr int kMaxNesting = 10;

// The words of one line of a parameter file.
std::vector<std::string> LineWords(std::string_view line) {
  std::vector<std::string> out;
  std::string word;
  bool started = false;
  char quote = 0;
  for (char c : line) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      started = true;
    } else if (c == '#') {
      break;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (started) {
        out.push_back(std::move(word));
        word.clear();
        started = false;
      }
    } else {
      word += c;
      started = true;
    }
  }
  if (started) out.push_back(std::move(word));
  return out;
}

const NamedParameter* FindNamed(std::string_view word) {
  for (const NamedParameter& p : NamedParameters()) {
    if (p.Name == word) return &p;
  }
  return nullptr;
}

// A name as the client takes it: "\" read as a separator (the project's files may come from
// Windows), relative names from the working folder. The name is not cleaned: the system
// resolves it, ".." after the links before it.
std::string Absolute(const std::string& dir, const std::string& name) {
  std::string p = platform::FromWindowsText(name);
  if (platform::IsAbs(p) || platform::IsForeignAbs(p)) return p;
  return dir + "/" + p;
}

// The real path of `name` when it names, inside `root`, something of the kind: a regular file,
// a folder, or nothing yet where the kind allows it. Else why not.
base::Result<std::string> CheckedName(const std::string& name, const std::string& root,
                                      const std::string& dir, NamedKind kind) {
  if (platform::HasControlCharacter(name)) {
    return base::Errorf("%q holds a control character", name);
  }
  std::string abs = Absolute(dir, name);
  if (!platform::IsAbs(abs)) return base::Errorf("%s names nothing on this machine", name);
  auto real = platform::RealPath(abs);
  if (!real.ok()) return real.error();
  if (!platform::ResolvesInside(*real, root)) {
    return base::Errorf("%s is outside the project", name);
  }
  auto info = platform::Lstat(*real);
  if (!info.ok()) return info.error();
  bool missing_ok = kind == NamedKind::kWriteFile || kind == NamedKind::kDatabase;
  if (!info->Exists) {
    if (missing_ok) return *real;
    return base::Errorf("%s does not exist", name);
  }
  bool fits = false;
  switch (kind) {
    case NamedKind::kReadFile:
    case NamedKind::kWriteFile:
      fits = info->Regular;
      break;
    case NamedKind::kFolder:
      fits = info->Dir;
      break;
    case NamedKind::kFolderOrFile:
    case NamedKind::kDatabase:
    case NamedKind::kParameterFile:
      fits = info->Regular || info->Dir;
      break;
  }
  if (!fits) {
    return base::Errorf("%s is not a %s", name,
                        kind == NamedKind::kFolder ? "folder"
                        : kind == NamedKind::kReadFile || kind == NamedKind::kWriteFile
                            ? "regular file"
                            : "regular file or folder");
  }
  return *real;
}

// The words of `words` with every "-pf" replaced by the words of its file, read from inside the
// project; the refusals of those that can't be read.
void ExpandParameterFiles(const std::vector<std::string>& words, const std::string& root,
                          const std::string& dir, int depth, std::vector<std::string>& out,
                          std::vector<RefusedParameter>& refused) {
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] != "-pf" || i + 1 >= words.size()) {
      out.push_back(words[i]);
      continue;
    }
    const std::string& name = words[++i];
    if (depth >= kMaxNesting) {
      refused.push_back(
          {"-pf " + name, base::Format("parameter files nest more than %d deep", kMaxNesting)});
      continue;
    }
    if (platform::HasControlCharacter(name)) {
      refused.push_back({base::Format("-pf %q", name), "it holds a control character"});
      continue;
    }
    std::string abs = Absolute(dir, name);
    if (!platform::IsAbs(abs)) {
      refused.push_back({"-pf " + name, "it names nothing on this machine"});
      continue;
    }
    // Read here, once, and only as a regular file of the project: the client gets the words read,
    // never the name, so a FIFO, a device or a file outside can't reach it.
    auto text = platform::ReadInside(abs, {root}, platform::FileKind::kSettings);
    if (!text.ok()) {
      std::string why = text.error().Is(platform::ErrOutside()) ? name + " is outside the project"
                                                                : text.error().message();
      refused.push_back({"-pf " + name, why});
      continue;
    }
    ExpandParameterFiles(ParameterFileWords(*text), root, dir, depth + 1, out, refused);
  }
}

}  // namespace

std::vector<std::string> SplitParameters(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else {
        word.push_back(c);
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ' ') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string QuoteParameter(const std::string& word) {
  bool plain = !word.empty() && word.find_first_of(" \t\r\n#\"'") == std::string::npos;
  if (plain) return word;
  if (word.find('"') == std::string::npos) return "\"" + word + "\"";
  if (word.find('\'') == std::string::npos) return "'" + word + "'";
  // Both quotes: double-quoted stretches, each double quote in a single-quoted one.
  std::string out;
  size_t start = 0;
  for (size_t dq = word.find('"'); dq != std::string::npos; dq = word.find('"', start)) {
    if (dq > start) out += "\"" + word.substr(start, dq - start) + "\"";
    out += "'\"'";
    start = dq + 1;
  }
  if (start < word.size()) out += "\"" + word.substr(start) + "\"";
  return out;
}

std::string JoinParameters(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + QuoteParameter(w);
  return out;
}

std::vector<std::string> ParameterFileWords(std::string_view text) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    for (auto& w : LineWords(text.substr(
             start, end == std::string_view::npos ? std::string_view::npos : end - start))) {
      words.push_back(std::move(w));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return words;
}

const std::vector<NamedParameter>& NamedParameters() {
  static const std::vector<NamedParameter> table = {
      {"-pf", NamedKind::kParameterFile},     // Parameter File
      {"-ininame", NamedKind::kReadFile},     // Initialization File
      {"-convmap", NamedKind::kReadFile},     // Conversion Map (convmap.cp)
      {"-cache", NamedKind::kReadFile},       // Schema Cache File
      {"-profile", NamedKind::kReadFile},     // Profiler configuration file
      {"-p", NamedKind::kReadFile},           // Startup Procedure
      {"-clientlog", NamedKind::kWriteFile},  // Client Logging
      {"-dslog", NamedKind::kWriteFile},      // DataServer Logging
      {"-T", NamedKind::kFolder},             // Temporary Directory
      {"-assemblies", NamedKind::kFolder},    // .NET assemblies folder
      {"-baseADE", NamedKind::kFolder},       // ADE source folder
      {"-trig", NamedKind::kFolderOrFile},    // Trigger Location: a folder or a library
      {"-db", NamedKind::kDatabase},          // Physical Database Name
  };
  return table;
}

ContainedParameters ContainParameters(std::string_view text, const std::string& root,
                                      const std::string& dir) {
  ContainedParameters out;
  std::vector<std::string> given = SplitParameters(text);
  std::vector<std::string> words;
  ExpandParameterFiles(given, root, dir, 0, words, out.Refused);

  // Whether the connection a database word (-db's value, or a bare word) begins names a server
  // (a host, or a service of this machine's): its database is the server's to open, not a file
  // here.
  auto served = [&](size_t at) {
    for (size_t j = at + 1; j < words.size(); ++j) {
      if (words[j] == "-db") return false;
      if (words[j] == "-H" || words[j] == "-S") return true;
    }
    return false;
  };
  std::vector<std::string> kept;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if ((word == "-P" || word == "-keyaliaspasswd") && i + 1 < words.size()) {
      // A password: no name, and never quoted in a refusal.
      kept.push_back(word);
      kept.push_back(words[++i]);
      continue;
    }
    const NamedParameter* named = FindNamed(word);
    if (named == nullptr || i + 1 >= words.size()) {
      // OpenEdge connects a word that is no parameter as a database.
      if (!word.starts_with("-") && !served(i)) {
        if (auto checked = CheckedName(word, root, dir, NamedKind::kDatabase); !checked.ok()) {
          out.Refused.push_back({word, checked.error().message()});
          continue;
        }
      }
      kept.push_back(word);
      continue;
    }
    const std::string& value = words[++i];
    if (named->Kind == NamedKind::kDatabase && served(i)) {
      kept.push_back(word);
      kept.push_back(value);
      continue;
    }
    auto checked = CheckedName(value, root, dir, named->Kind);
    if (!checked.ok()) {
      out.Refused.push_back({word + " " + value, checked.error().message()});
      continue;
    }
    kept.push_back(word);
    // A database keeps its name: its logical name is made from it.
    kept.push_back(named->Kind == NamedKind::kDatabase ? value : *checked);
  }
  out.Changed = kept != given;
  out.Text = out.Changed ? JoinParameters(kept) : std::string(text);
  return out;
}

}  // namespace vexo::config
