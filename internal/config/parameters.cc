#include "internal/config/parameters.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/platform/contain.h"
#include "internal/platform/file_io.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::config {
namespace {

// How deep "-pf" files may include each other, below the text given.
constexpr int kMaxNesting = 10;

// A word of a parameter text, and where a quote opened after a "-" that began it ("-pf'x'"),
// a form whose reading by OpenEdge can't be told: npos when none did.
struct Word {
  std::string Text;
  size_t GluedAt = std::string::npos;
};

// The words of a parameter text (`file` false: a blank alone separates, and no word is empty) or
// of a parameter file (`file` true: blanks, tabs and line ends separate, "#" outside quotes and
// an open quote end at the end of their line, and an empty pair of quotes is a word).
std::vector<Word> Words(std::string_view text, bool file) {
  std::vector<Word> out;
  Word word;
  bool started = false;
  bool comment = false;
  char quote = 0;
  auto end = [&] {
    if (started && (file || !word.Text.empty())) out.push_back(std::move(word));
    word = Word();
    started = false;
  };
  for (char c : text) {
    if (file && c == '\n') {
      quote = 0;
      comment = false;
      end();
      continue;
    }
    if (comment) continue;
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word.Text += c;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      if (word.Text.starts_with('-') && word.GluedAt == std::string::npos) {
        word.GluedAt = word.Text.size();
      }
      started = true;
    } else if (file && c == '#') {
      comment = true;
    } else if (c == ' ' || (file && (c == '\t' || c == '\r'))) {
      end();
    } else {
      word.Text += c;
      started = true;
    }
  }
  end();
  return out;
}

std::vector<std::string> Texts(std::vector<Word> words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (Word& w : words) out.push_back(std::move(w.Text));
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
  // A name that leads out is refused before anything there is looked at: the answer is the same
  // whether anything lies there or not. One that passes resolves inside the project.
  if (!platform::MayLook(abs, {root})) return base::Errorf("%s is outside the project", name);
  auto real = platform::RealPath(abs);
  if (!real.ok()) return real.error();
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

// Why OpenEdge might read `word` (which follows `previous`) otherwise than the checks here do,
// or empty: a quoted text glued to a parameter's name, a control character (a line end or a tab
// may separate words for OpenEdge), or a parameter that names a file spelled in other letter
// case. What such a text means can't be told, so none of it is used.
std::string UnknownForm(const Word& word, std::string_view previous) {
  const bool secret = previous == "-P" || previous == "-keyaliaspasswd";
  if (word.GluedAt != std::string::npos) {
    return base::Format("%s has a quoted text glued to it, a form that may name a file",
                        secret ? "a password" : word.Text.substr(0, word.GluedAt));
  }
  if (platform::HasControlCharacter(word.Text)) {
    return base::Format(
        "%s holds a line end, a tab or another control character, which OpenEdge may read as a "
        "separator",
        secret ? std::string("a password") : base::Format("%q", word.Text));
  }
  if (!secret && word.Text.starts_with('-') && word.Text.size() > 2) {
    for (const NamedParameter& p : NamedParameters()) {
      if (p.Name != word.Text && base::EqualFold(p.Name, word.Text)) {
        return base::Format("%s is %s spelled in other letter case, which may name a file",
                            word.Text, p.Name);
      }
    }
  }
  return "";
}

// The first UnknownForm of the words, or empty.
std::string UnknownForms(const std::vector<Word>& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    std::string why = UnknownForm(words[i], i > 0 ? words[i - 1].Text : "");
    if (!why.empty()) return why;
  }
  return "";
}

// The words of `words` with every "-pf" replaced by the words of its file, read from inside the
// project; the refusals of those that can't be read. A word of an unknown form, in the words or
// in a file, ends the expansion with its reason in `unknown`.
void ExpandParameterFiles(const std::vector<Word>& words, const std::string& root,
                          const std::string& dir, int depth, std::vector<std::string>& out,
                          std::vector<RefusedParameter>& refused, std::string& unknown) {
  unknown = UnknownForms(words);
  if (!unknown.empty()) return;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i].Text != "-pf") {
      out.push_back(words[i].Text);
      continue;
    }
    if (i + 1 >= words.size()) {
      // Left alone, OpenEdge would take the word after it, from wherever that comes, as its file.
      refused.push_back({"-pf", "no file name follows it"});
      continue;
    }
    const std::string& name = words[++i].Text;
    if (depth >= kMaxNesting) {
      refused.push_back(
          {"-pf " + name, base::Format("parameter files nest more than %d deep", kMaxNesting)});
      continue;
    }
    std::string abs = Absolute(dir, name);
    if (!platform::IsAbs(abs)) {
      refused.push_back({"-pf " + name, "it names nothing on this machine"});
      continue;
    }
    // Read here, once, and only as a regular file of the project: the client gets the words read,
    // never the name, so a FIFO, a device or a file outside can't reach it.
    auto text = platform::ReadInsideOnly(abs, {root}, platform::FileKind::kSettings);
    if (!text.ok()) {
      std::string why = text.error().Is(platform::ErrOutside()) ? name + " is outside the project"
                                                                : text.error().message();
      refused.push_back({"-pf " + name, why});
      continue;
    }
    ExpandParameterFiles(Words(*text, true), root, dir, depth + 1, out, refused, unknown);
    if (!unknown.empty()) return;
  }
}

}  // namespace

std::vector<std::string> SplitParameters(std::string_view text) {
  return Texts(Words(text, false));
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
  return Texts(Words(text, true));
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

std::string ContainedParameters::Why() const {
  std::string out;
  for (const RefusedParameter& r : Refused) {
    if (!out.empty()) out += "; ";
    out += r.Parameter.empty() ? r.Why : r.Parameter + " (" + r.Why + ")";
  }
  return out;
}

ContainedParameters ContainParameters(std::string_view text, const std::string& root,
                                      const std::string& dir) {
  ContainedParameters out;
  std::vector<Word> given = Words(text, false);
  std::vector<std::string> words;
  std::string unknown;
  ExpandParameterFiles(given, root, dir, 0, words, out.Refused, unknown);
  if (!unknown.empty()) {
    out.Refused = {{"", unknown}};
    out.Whole = true;
    out.Changed = !given.empty();
    return out;
  }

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
  // The last word kept is a parameter's name that may take the next word as its value.
  bool name_kept = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const bool after_name = std::exchange(name_kept, false);
    if ((word == "-P" || word == "-keyaliaspasswd") && i + 1 < words.size()) {
      // A password: no name, and never quoted in a refusal.
      kept.push_back(word);
      kept.push_back(words[++i]);
      continue;
    }
    const NamedParameter* named = FindNamed(word);
    if (named != nullptr && i + 1 >= words.size()) {
      // Left alone, it would take whatever follows the text as its name.
      out.Refused.push_back({word, "no name follows it"});
      continue;
    }
    if (named == nullptr) {
      // OpenEdge connects a word that is no parameter as a database.
      if (!word.starts_with("-") && !served(i)) {
        if (auto checked = CheckedName(word, root, dir, NamedKind::kDatabase); !checked.ok()) {
          // When the word is the value of the parameter before it, that goes too.
          std::string parameter = after_name ? kept.back() + " " + word : word;
          if (after_name) kept.pop_back();
          out.Refused.push_back({parameter, checked.error().message()});
          continue;
        }
      }
      kept.push_back(word);
      name_kept = word.starts_with("-");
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
  out.Changed = kept != Texts(given);
  out.Text = out.Changed ? JoinParameters(kept) : std::string(text);
  return out;
}

}  // namespace vexo::config
