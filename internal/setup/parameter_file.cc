#include "internal/setup/parameter_file.h"

#include <algorithm>
#include <map>

#include "internal/base/format.h"
#include "internal/config/parameters.h"
#include "internal/config/path_aliases.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::setup {
namespace {

constexpr int kMaxNesting = 10;

// The options of a database connection (begun by the last -db), and whether each takes a value.
const std::map<std::string, bool, std::less<>>& DatabaseOptions() {
  static const std::map<std::string, bool, std::less<>> options = {{"-db", true},
                                                                   {"-ld", true},
                                                                   {"-H", true},
                                                                   {"-S", true},
                                                                   {"-N", true},
                                                                   {"-U", true},
                                                                   {"-P", true},
                                                                   {"-trig", true},
                                                                   {"-cache", true},
                                                                   {"-ct", true},
                                                                   {"-Mm", true},
                                                                   {"-dt", true},
                                                                   {"-keyalias", true},
                                                                   {"-keyaliaspasswd", true},
                                                                   {"-ipver", true},
                                                                   {"-1", false},
                                                                   {"-RO", false},
                                                                   {"-ssl", false},
                                                                   {"-nohostverify", false},
                                                                   {"-nosessionreuse", false},
                                                                   {"-Passphrase", false}};
  return options;
}

// Options kept out of the session parameters: those of the application's start, its logging and
// batch mode. -cpinternal becomes the charset.
const std::map<std::string, bool, std::less<>>& KeptOutOptions() {
  static const std::map<std::string, bool, std::less<>> options = {
      {"-p", true},         {"-param", true},        {"-T", true},
      {"-clientlog", true}, {"-logginglevel", true}, {"-logentrytypes", true},
      {"-ininame", true},   {"-basekey", true},      {"-icfparam", true},
      {"-b", false},        {"-cpinternal", true}};
  return options;
}

// A path named in a parameter file or by the caller: "\\" read as a separator, relative paths
// taken from the project root. The name is not cleaned: the system resolves it, ".." after the
// links before it, when it is read.
std::string UnderRoot(const std::string& root, std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return config::IsAbsolutePath(name) ? name : root + "/" + name;
}

// The text of a parameter file, read only when the file, with its links followed, lies in the
// project (or `anywhere`): its text is written into the configuration, so a file that an
// untrusted project's files or the caller name must not bring in any other file of the machine,
// nor tell whether one is there. In a project the user `trusted` a link is followed wherever it
// leads, so one that leaves the project and comes back is the project's file; in an untrusted
// one nothing past the project is looked at.
base::Result<std::string> ReadIn(const std::string& root, const std::string& name, bool trusted,
                                 bool anywhere = false) {
  const std::string path = UnderRoot(root, name);
  // A name no file can have is no file outside the project.
  if (base::Error unusable = platform::UnusableName(path, name)) return unusable;
  auto outside = [&] {
    return base::Error::Wrap(base::Bounded(name) + " is outside the project",
                             platform::ErrOutside());
  };
  if (!anywhere && !platform::LiesIn(path, root, trusted)) return outside();
  auto text = platform::ReadInside(path, {anywhere ? "/" : root}, platform::FileKind::kSettings);
  if (!text.ok() && text.error().Is(platform::ErrOutside())) return outside();
  return text;
}

// One argument of a connection being assembled: a text, or the place of a password (its value
// is never kept).
struct Arg {
  std::string Text;
  const char* PasswordSuffix = nullptr;  // "_PASSWORD" or "_KEYALIAS_PASSWORD"
};

struct Connection {
  std::string Name;
  std::vector<Arg> Args;
};

}  // namespace

std::string JoinArgs(const std::vector<std::string>& tokens) {
  std::string out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) out += ' ';
    const std::string& t = tokens[i];
    if (t.empty() || t.find_first_of(" \t") != std::string::npos) {
      out += "\"" + t + "\"";
    } else {
      out += t;
    }
  }
  return out;
}

std::string EnvName(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += c;
    } else {
      out += '_';
    }
  }
  return out;
}

base::Result<std::vector<std::string>> PfTokens(const std::string& root, const std::string& path,
                                                int depth, bool trusted,
                                                std::vector<std::string>* left_out) {
  if (depth > kMaxNesting) {
    return base::Errorf("%s: -pf nested too deeply", UnderRoot(root, path));
  }
  // The first file is the project's, whoever names it. A trusted project's parameter files speak
  // for the user: the files they include are read wherever they are.
  auto text = ReadIn(root, path, trusted, depth > 0 && trusted);
  if (!text.ok()) return text.error();
  std::vector<std::string> tokens = config::ParameterFileWords(*text);
  std::vector<std::string> out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == "-pf" && i + 1 < tokens.size()) {
      auto nested = PfTokens(root, tokens[++i], depth + 1, trusted, left_out);
      if (!nested.ok() && !trusted && left_out != nullptr &&
          nested.error().Is(platform::ErrOutside())) {
        left_out->push_back(tokens[i]);
        continue;
      }
      if (!nested.ok()) return nested.error();
      for (auto& t : *nested) out.push_back(std::move(t));
      continue;
    }
    out.push_back(std::move(tokens[i]));
  }
  return out;
}

base::Result<ParameterFile> ReadParameterFile(const std::string& root, const std::string& rel,
                                              bool trusted) {
  std::vector<std::string> left_out;
  auto tokens = PfTokens(root, rel, 0, trusted, &left_out);
  if (!tokens.ok()) return tokens.error();
  ParameterFile out;
  for (const std::string& name : left_out) {
    out.Notes.push_back(base::Format(
        "%s: -pf %s is left out: it lies outside the project, which isn't trusted, so only the "
        "project's own files are read",
        rel, name));
  }
  std::vector<std::string> session;
  std::vector<Connection> connections;
  const auto& db_options = DatabaseOptions();
  const auto& kept_out = KeptOutOptions();
  const std::vector<std::string>& t = *tokens;
  for (size_t i = 0; i < t.size(); ++i) {
    const std::string& tok = t[i];
    auto db = db_options.find(tok);
    auto out_opt = kept_out.find(tok);
    if (db == db_options.end() && out_opt == kept_out.end()) {
      session.push_back(tok);
      continue;
    }
    bool takes_value = db != db_options.end() ? db->second : out_opt->second;
    std::string value;
    if (takes_value && i + 1 < t.size()) value = t[++i];
    if (tok == "-cpinternal") {
      out.Charset = value;
      continue;
    }
    if (out_opt != kept_out.end()) continue;
    if (tok == "-db") {
      std::string name = value;
      std::replace(name.begin(), name.end(), '\\', '/');
      name = platform::BaseName(name);
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".db") == 0) {
        name.resize(name.size() - 3);
      }
      connections.push_back({name, {{"-db"}, {value}}});
      continue;
    }
    if (connections.empty()) {
      out.Notes.push_back(base::Format("%s: %s before any -db, ignored", rel, tok));
      continue;
    }
    Connection& c = connections.back();
    if (tok == "-ld") {
      c.Name = value;
      c.Args.push_back({tok});
      c.Args.push_back({value});
    } else if (tok == "-P") {
      c.Args.push_back({tok});
      c.Args.push_back({"", "_PASSWORD"});
    } else if (tok == "-keyaliaspasswd") {
      c.Args.push_back({tok});
      c.Args.push_back({"", "_KEYALIAS_PASSWORD"});
    } else {
      c.Args.push_back({tok});
      if (takes_value) c.Args.push_back({value});
    }
  }
  for (const auto& c : connections) {
    std::vector<std::string> args;
    bool uses[2] = {false, false};
    for (const auto& a : c.Args) {
      if (a.PasswordSuffix == nullptr) {
        args.push_back(a.Text);
        continue;
      }
      bool keyalias = std::string_view(a.PasswordSuffix) == "_KEYALIAS_PASSWORD";
      uses[keyalias ? 1 : 0] = true;
      args.push_back("${env:VEXO_DB_" + EnvName(c.Name) + a.PasswordSuffix + "}");
    }
    if (uses[0]) out.PasswordVariables.push_back("VEXO_DB_" + EnvName(c.Name) + "_PASSWORD");
    if (uses[1]) {
      out.PasswordVariables.push_back("VEXO_DB_" + EnvName(c.Name) + "_KEYALIAS_PASSWORD");
    }
    out.Databases.push_back({c.Name, JoinArgs(args)});
  }
  out.StartupParameters = JoinArgs(session);
  return out;
}

base::Result<ParameterFileChoice> ChooseParameterFile(const std::string& root,
                                                      const std::vector<std::string>& pf_files,
                                                      const std::string& named, bool trusted,
                                                      std::string_view named_as) {
  ParameterFileChoice out;
  if (!named.empty()) {
    std::string p = named;
    std::replace(p.begin(), p.end(), '\\', '/');
    auto text = ReadIn(root, p, trusted);
    if (text.ok()) {
      out.Chosen = p;
      return out;
    }
    if (!text.error().Is(platform::ErrNotExist())) return text.error();
    return base::Errorf("%s %s: not found in the project", named_as, p);
  }
  std::vector<std::string> candidates;
  std::vector<std::string> included;
  for (const auto& f : pf_files) {
    std::string path = UnderRoot(root, f);
    std::vector<std::string> left_out;  // said when the chosen file is read
    auto tokens = PfTokens(root, path, 0, trusted, &left_out);
    if (!tokens.ok()) continue;
    if (std::find(tokens->begin(), tokens->end(), "-db") != tokens->end()) {
      candidates.push_back(f);
    }
    auto text = ReadIn(root, path, trusted);
    if (!text.ok()) continue;
    std::vector<std::string> own = config::ParameterFileWords(*text);
    for (size_t i = 0; i + 1 < own.size(); ++i) {
      if (own[i] != "-pf") continue;
      auto rel = platform::Rel(root, platform::Clean(UnderRoot(root, own[i + 1])));
      if (rel.ok()) included.push_back(platform::ToSlash(*rel));
    }
  }
  for (const auto& c : candidates) {
    bool is_included = std::any_of(included.begin(), included.end(),
                                   [&](const std::string& i) { return platform::SamePath(i, c); });
    if (!is_included) out.Candidates.push_back(c);
  }
  if (out.Candidates.size() == 1) {
    out.Chosen = out.Candidates[0];
    out.Candidates.clear();
  }
  return out;
}

}  // namespace vexo::setup
