#include "internal/config/model.h"

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/config/budget.h"
#include "internal/config/origin.h"
#include "internal/config/parameters.h"
#include "internal/config/secrets.h"
#include "internal/config/tree.h"
#include "internal/config/validate.h"
#include "internal/config/yaml.h"
#include "internal/platform/contain.h"
#include "internal/platform/dirs.h"
#include "internal/platform/file_io.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/project/workdir.h"

namespace vexo::config {
namespace {

using base::json::Value;

constexpr std::string_view kDefaultHint =
    "set defaultEnvironment: <name> at the top level of .vexo/config.yaml (this machine) or "
    ".vexo.yaml (the team), or default: true on one environment";

std::string Home(const platform::Environ& env) {
  auto home = platform::HomeDir(env);
  return home.ok() ? platform::ToSlash(*home) : "";
}

// The line of a configuration file of an untrusted project that leads out of it: not read.
std::string LinksOut(std::string_view label, const std::string& path) {
  return base::Format(
      "warning: %s: %s links outside the project and is not read: the project isn't trusted, "
      "and its configuration is read only from inside it",
      label, path);
}

// Reads one configuration file as a YAML mapping. A missing file gives no value and no error.
struct FileRead {
  bool Exists = false;
  Value Map;
  std::vector<YAMLNumber> Numbers;
  std::map<std::string, int> Lines;
  base::Error Err;
};

// A file of an untrusted project (`inside_only`) is read only from inside it (`roots`), and one
// that leads out is not even looked at, so that its problem line is the same whether anything
// lies there or not; a file that speaks for the user is read from where it is. Either must be a
// regular file of a settings file's size.
FileRead ReadConfigFile(const std::string& path, const std::vector<std::string>& roots,
                        bool inside_only = false,
                        const base::Context& ctx = base::Context::Background()) {
  FileRead out;
  auto text = inside_only ? platform::ReadInsideOnly(path, roots, platform::FileKind::kSettings)
                          : platform::ReadInside(path, roots, platform::FileKind::kSettings);
  if (!text.ok()) {
    if (text.error().Is(platform::ErrNotExist())) return out;
    out.Exists = true;
    out.Err = text.error();
    return out;
  }
  out.Exists = true;
  auto doc = ParseYAML(*text, ctx);
  if (!doc.ok()) {
    out.Err = doc.error();
    return out;
  }
  if (doc->Root.is_null()) {
    out.Map = Value::object();
  } else if (!doc->Root.is_object()) {
    const char* shape = doc->Root.is_array() ? "a list" : "a single value";
    out.Err = base::Errorf("yaml: the top level is %s, not a mapping of settings", shape);
    return out;
  } else {
    out.Map = std::move(doc->Root);
  }
  out.Numbers = std::move(doc->Numbers);
  out.Lines = std::move(doc->Lines);
  return out;
}

// The provenance path of a decoding path: an item of a keyed list is written by its id, as the
// merge records it ("databases[0].connect" becomes "databases[sports].connect").
std::string ProvenancePath(const Value& raw, std::string_view path) {
  std::string out;
  const Value* at = &raw;
  std::string key;
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '[') {
      size_t close = path.find(']', i);
      if (close == std::string_view::npos) return out + std::string(path.substr(i));
      std::string index(path.substr(i + 1, close - i - 1));
      std::string item = "[" + index + "]";
      const Value* next = nullptr;
      size_t n = 0;
      if (at != nullptr && at->is_array() && !index.empty() && index.size() < 10 &&
          index.find_first_not_of("0123456789") == std::string::npos &&
          (n = std::stoul(index)) < at->size()) {
        next = &(*at)[n];
        const char* id_key = KeyedListId(key);
        if (id_key != nullptr && next->is_object()) {
          auto id = next->find(id_key);
          if (id != next->end() && id->is_string() && !id->get_ref<const std::string&>().empty()) {
            item = "[" + id->get<std::string>() + "]";
          }
        }
      }
      out += item;
      at = next;
      i = close + 1;
      continue;
    }
    if (path[i] == '.') {
      out += '.';
      ++i;
    }
    size_t end = path.find_first_of(".[", i);
    if (end == std::string_view::npos) end = path.size();
    key = std::string(path.substr(i, end - i));
    out += key;
    const Value* next = nullptr;
    if (at != nullptr && at->is_object()) {
      auto it = at->find(key);
      if (it != at->end()) next = &*it;
    }
    at = next;
    i = end;
  }
  return out;
}

// An oeVersion left unquoted that YAML reads as a number other than what was written
// (12.10 reads as 12.1): the version asked for is not the one the author meant.
void CheckVersionNumbers(const std::vector<YAMLNumber>& numbers, std::string_view label,
                         std::vector<std::string>& problems) {
  for (const YAMLNumber& n : numbers) {
    bool setting = n.Path == "common.oeVersion" ||
                   (n.Path.starts_with("environments.") && n.Path.ends_with(".oeVersion") &&
                    n.Path.size() > std::string_view("environments..oeVersion").size());
    if (!setting) continue;
    std::string reads = FlexNumberText(n.Value);
    if (reads == n.Text) continue;
    problems.push_back(base::Format(
        "warning: %s: %s is written %s, which reads as the number %s; quote it (\"%s\") to keep "
        "it as written",
        label, n.Path, n.Text, reads, n.Text));
  }
}

// There is no graphical OpenEdge client here: sessions run _progres whatever graphicalMode says.
void CheckGraphicalMode(const Value& file, std::string_view label,
                        std::vector<std::string>& problems) {
  auto check = [&](const Value& settings, const std::string& path) {
    if (!settings.is_object()) return;
    auto it = settings.find("graphicalMode");
    if (it != settings.end() && it->is_boolean() && it->get<bool>()) {
      problems.push_back(base::Format(
          "warning: %s: %s is true, but there is no graphical OpenEdge client on this platform: "
          "sessions run _progres",
          label, path));
    }
  };
  if (auto common = file.find("common"); common != file.end()) {
    check(*common, "common.graphicalMode");
  }
  if (auto envs = file.find("environments"); envs != file.end() && envs->is_object()) {
    for (const auto& env : SortedMembers(*envs)) {
      check(*env.Value, "environments." + *env.Key + ".graphicalMode");
    }
  }
}

bool OEGraphical(const OpenEdgeProject& p) {
  if (p.Settings.GraphicalMode.value_or(false)) return true;
  return std::any_of(p.Profiles.begin(), p.Profiles.end(), [](const OEProfile& prof) {
    return prof.Value.GraphicalMode.value_or(false);
  });
}

Value FillDefaults(const Value& raw, const Value& defaults, Provenance& prov,
                   const std::string& path) {
  Value out = raw.is_object() ? raw : Value::object();
  for (const std::string& key : SortedKeys(defaults)) {
    const Value& def = defaults[key];
    std::string p = path.empty() ? key : path + "." + key;
    auto it = out.find(key);
    if (it == out.end()) {
      out[key] = def;
      if (def.is_object()) {
        for (const std::string& leaf : SortedKeys(def)) prov.Set(p + "." + leaf, "default");
      } else {
        prov.Set(p, "default");
      }
    } else if (def.is_object() && it->is_object()) {
      out[key] = FillDefaults(*it, def, prov, p);
    }
  }
  return Sorted(out);
}

// Each text of a settings tree passed through `fn` with its setting path as the provenance
// records it (an item of a keyed list by its id, an item of a plain list by the list's path).
Value MapTexts(const Value& v, const std::string& path, std::string_view key,
               const std::function<std::string(const std::string&, const std::string&)>& fn) {
  if (v.is_string()) return fn(path, v.get<std::string>());
  if (v.is_object()) {
    Value out = Value::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      out[it.key()] =
          MapTexts(it.value(), path.empty() ? it.key() : path + "." + it.key(), it.key(), fn);
    }
    return out;
  }
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& item : v) out.push_back(MapTexts(item, ItemPath(path, key, item), key, fn));
    return out;
  }
  return v;
}

// The names of the ${env:NAME} references of a text, in order, each once.
std::vector<std::string> EnvNames(std::string_view text) {
  std::vector<std::string> out;
  for (size_t at = text.find("${env:"); at != std::string_view::npos;
       at = text.find("${env:", at + 1)) {
    size_t end = text.find('}', at);
    if (end == std::string_view::npos) break;
    std::string name(text.substr(at + 6, end - at - 6));
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) {
      out.push_back(std::move(name));
    }
  }
  return out;
}

// The warning line of every ${env:NAME} other than DLC in the settings of a file of an untrusted
// project; paths written as the file holds them (list items by position).
void CheckVariableReads(const Value& v, const std::string& path, std::string_view label,
                        std::vector<std::string>& problems) {
  if (v.is_object()) {
    for (const auto& m : SortedMembers(v)) {
      const std::string& key = *m.Key;
      CheckVariableReads(*m.Value, path.empty() ? key : path + "." + key, label, problems);
    }
  } else if (v.is_array()) {
    for (size_t i = 0; i < v.size(); ++i) {
      CheckVariableReads(v[i], base::Format("%s[%d]", path, i), label, problems);
    }
  } else if (v.is_string()) {
    for (const std::string& name : EnvNames(v.get_ref<const std::string&>())) {
      if (ProjectMayRead(name)) continue;
      problems.push_back(base::Format(
          "warning: %s: %s reads the environment variable %s, which stays unexpanded: the "
          "project isn't trusted, and its files read no environment variable but DLC",
          label, path, name));
    }
  }
}

// Why `dlc` of a file of an untrusted project (or the user's own, picked by one) is not used.
constexpr const char* kProjectDLC =
    "is not used: the project isn't trusted, so its files don't choose the OpenEdge installation "
    "(it comes from --dlc, VEXO_DLC, the user configuration file or the installations found on "
    "this machine)";

// Why the user's own `dlc` that lies in an untrusted project is not used: the project decides
// what lies there, so it would choose the installation, and the help file served as the ABL
// reference, after all.
constexpr const char* kUsersDLCInProject =
    "is not used: it lies in the project, which isn't trusted, so the project's files decide what "
    "is there (the installation comes from --dlc, VEXO_DLC or the installations found on this "
    "machine; to choose one, set dlc to an installation folder outside the project)";

// Why `reference.chm` of a file of an untrusted project (or the user's own, picked by one) is not
// used.
constexpr const char* kProjectReference =
    "is not used: the project isn't trusted, so its files don't choose the ABL reference (the "
    "OpenEdge installation's help file answers, or the one your user configuration file sets)";

// Takes `dlc` out of the settings map `section` (at `path`, "common" or "environments.NAME") of
// the file `label` of an untrusted project, with its warning line, before the merge, so that the
// user's own value (or none) stands; records the line by the section's path.
void TakeDLC(Value& section, const std::string& path, std::string_view label,
             std::vector<std::string>& problems,
             std::map<std::string, std::vector<std::string>>& taken) {
  if (!section.is_object()) return;
  auto value = section.find("dlc");
  if (value == section.end() || value->is_null()) return;
  std::string written = value->is_string() ? value->get<std::string>() : value->dump();
  std::string line =
      "warning: " + ProjectSettingRefusal(path + ".dlc", written, label, kProjectDLC);
  problems.push_back(line);
  taken[path].push_back(std::move(line));
  section.erase(value);
}

// The trust the user's own file gives the project at `root`: `trustedProjects`, a list of
// folders (each text through `expand`), trusts every project whose real root lies in or under one
// of them as written (cleaned). An entry with a symbolic link on it trusts nothing: whoever can
// change the link (a clone holding it, or one it was turned into) would move the trust. A value
// of the wrong shape, or an entry that names no folder or passes through a link, is a warning line
// and trusts nothing.
void TrustFrom(const Value& user_file, const std::string& root,
               const std::function<std::string(const std::string&)>& expand, Trust& trust,
               std::vector<std::string>& problems) {
  auto list = user_file.find("trustedProjects");
  if (list == user_file.end() || list->is_null()) return;
  if (!list->is_array()) {
    problems.push_back(base::Format(
        "warning: %s: trustedProjects is not a list of folders, so it trusts no project",
        kUserLabel));
    return;
  }
  auto real_root = platform::RealPath(root);
  for (const Value& item : *list) {
    std::string written = item.is_string() ? item.get<std::string>() : item.dump();
    std::string folder = item.is_string() ? expand(written) : "";
    if (!platform::IsAbs(folder)) {
      problems.push_back(base::Format(
          "warning: %s: trustedProjects: %q is not the absolute path of a folder, ignored",
          kUserLabel, written));
      continue;
    }
    folder = platform::Clean(folder);
    if (std::string link = platform::LinkOnPath(folder); !link.empty()) {
      // Whoever holds the link chose where it leads now (a trusted folder replaced by a link to
      // a clone): the advice names the link, never that place. Where it leads is looked up only
      // to tell whether the note is this project's.
      std::string line = base::Format(
          "trustedProjects: %q passes through the link %s, which can be changed to lead "
          "elsewhere, so it trusts no project: write the folder you mean to trust, with no link "
          "on its path",
          written, platform::ToSlash(link));
      auto real = platform::RealPath(folder);
      if (real.ok() && real_root.ok() && trust.Linked.empty() &&
          platform::HasPathPrefix(*real_root, *real)) {
        trust.Linked = line;
      }
      problems.push_back(base::Format("warning: %s: %s", kUserLabel, line));
      continue;
    }
    if (!platform::DirExists(folder)) {
      // A folder moved or a variable unset: the user believes a project trusted that isn't.
      problems.push_back(base::Format(
          "warning: %s: trustedProjects: %q names %s, which is no folder on this machine, so it "
          "trusts no project",
          kUserLabel, written, platform::ToSlash(folder)));
      continue;
    }
    if (!trust.Trusted && real_root.ok() && platform::HasPathPrefix(*real_root, folder)) {
      trust.Trusted = true;
      trust.Folder = written;
    }
  }
  if (trust.Trusted) trust.Linked.clear();
}

// The settings with only the path aliases that the sources speaking for the user give, applied;
// none when a file of the project gives none (all of them apply then).
std::optional<Value> WithUsersAliases(const Value& settings, const Provenance& prov,
                                      const Trust& trust, const std::string& root) {
  auto aliases = settings.find("pathAliases");
  if (aliases == settings.end() || !aliases->is_object()) return std::nullopt;
  Value kept = Value::object();
  for (auto it = aliases->begin(); it != aliases->end(); ++it) {
    if (trust.OfSource(prov.SourceOf("pathAliases." + it.key())) == Origin::kUser) {
      kept[it.key()] = it.value();
    }
  }
  if (kept.size() == aliases->size()) return std::nullopt;
  Value own = settings;
  own["pathAliases"] = std::move(kept);
  return ApplyPathAliases(own, root);
}

std::string LocalPath(const std::string& path, const std::string& root) {
  if (path.empty() || path.find("${") != std::string::npos) return "";
  std::string local = platform::FromWindowsText(path);
  if (platform::IsForeignAbs(local)) return "";  // names nothing on this machine
  if (!platform::IsAbs(local)) local = platform::Join(root, local);
  return platform::Clean(local);
}

}  // namespace

std::string ExpandVariables(const std::string& text,
                            const std::function<bool(const std::string&, std::string*)>& lookup,
                            const std::string& home) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find("${", pos);
    if (open == std::string::npos) break;
    size_t close = text.find('}', open + 2);
    if (close == std::string::npos) break;
    out.append(text, pos, open - pos);
    std::string name = text.substr(open + 2, close - open - 2);
    std::string value;
    if (!name.empty() && lookup(name, &value)) {
      out += value;
    } else {
      out.append(text, open, close - open + 1);
    }
    pos = close + 1;
  }
  out.append(text, pos, std::string::npos);
  if (!home.empty() && (out == "~" || out.starts_with("~/"))) out = home + out.substr(1);
  return out;
}

std::string UserConfigPath(const platform::Environ& env) {
  auto dir = platform::UserConfigDir(env);
  if (!dir.ok()) return "";
  return platform::Join({*dir, "vexo", "config.yaml"});
}

std::string UserUpdatesMode(const platform::Environ& env) {
  std::string path = UserConfigPath(env);
  if (path.empty()) return "";
  FileRead file = ReadConfigFile(path, {path});
  if (!file.Exists || file.Err) return "";
  auto updates = file.Map.find("updates");
  if (updates == file.Map.end()) return "";
  return TextAt(*updates, "mode");
}

Model Load(const std::string& root, const Options& opts, const platform::Environ& env,
           const base::Context& ctx) {
  Model m;
  m.Root = root;
  m.env_ = &env;
  std::string user = opts.UserConfigPath.empty() ? UserConfigPath(env) : opts.UserConfigPath;
  if (user == "-") user.clear();
  m.UserConfig = user;

  m.Trust.UserFile = user.empty() ? UserConfigPath(env) : user;

  struct Layer {
    std::string_view Label;
    std::string Path;
  } layers[] = {{kUserLabel, user},
                {kSharedLabel, platform::Join(root, ".vexo.yaml")},
                {kMachineLabel, platform::Join({root, ".vexo", "config.yaml"})}};
  for (const Layer& layer : layers) {
    if (layer.Path.empty()) continue;
    // A file that speaks for the user is read wherever it leads; a file of an untrusted project
    // only from inside it, since a clone may commit it as a link to any file of the machine.
    bool users = m.Trust.OfSource(layer.Label) == Origin::kUser;
    FileRead file = ReadConfigFile(layer.Path, {users ? layer.Path : root}, !users, ctx);
    if (ctx.Done()) return m;
    if (!file.Exists) continue;
    if (file.Err && file.Err.Is(platform::ErrOutside())) {
      m.Problems.push_back(LinksOut(layer.Label, layer.Path));
      m.Restricted = true;
      continue;
    }
    if (file.Err) {
      m.Problems.push_back(base::Format("error: %s: %v", layer.Label, file.Err));
      continue;
    }
    m.Files.push_back(layer.Path);
    m.file_lines_[std::string(layer.Label)] = {layer.Path, std::move(file.Lines)};
    if (layer.Label == kUserLabel) {
      auto env_only = [&](const std::string& name, std::string* value) {
        if (!name.starts_with("env:")) return false;
        *value = env.Value(name.substr(4));
        return true;
      };
      std::string work_root = ExpandVariables(TextAt(file.Map, "workRoot"), env_only, Home(env));
      // A relative work root is taken from the user's file: from the working folder, it would lie
      // in whatever project a command runs in, whose clone may have put anything there.
      if (!work_root.empty() && !platform::IsAbs(work_root)) {
        work_root = platform::Join(
            std::filesystem::path(platform::Absolute(layer.Path)).parent_path().string(),
            work_root);
      }
      project::SetWorkRoot(std::move(work_root));
      auto expand = [&](const std::string& t) { return ExpandVariables(t, env_only, Home(env)); };
      TrustFrom(file.Map, root, expand, m.Trust, m.Problems);
    }
    if (layer.Label == kSharedLabel) {
      for (std::string& line : RejectSecrets(file.Map, layer.Label))
        m.Problems.push_back(std::move(line));
    }
    for (std::string& line : UnknownKeys(file.Map, layer.Label))
      m.Problems.push_back(std::move(line));
    CheckVersionNumbers(file.Numbers, layer.Label, m.Problems);
    CheckGraphicalMode(file.Map, layer.Label, m.Problems);
    if (m.Trust.OfSource(layer.Label) == Origin::kProject) {
      size_t before = m.Problems.size();
      if (auto it = file.Map.find("common"); it != file.Map.end()) {
        CheckVariableReads(*it, "common", layer.Label, m.Problems);
        TakeDLC(*it, "common", layer.Label, m.Problems, m.taken_);
      }
      if (auto it = file.Map.find("environments"); it != file.Map.end() && it->is_object()) {
        CheckVariableReads(*it, "environments", layer.Label, m.Problems);
        for (const auto& member : SortedMembers(*it)) {
          TakeDLC(*member.Value, "environments." + *member.Key, layer.Label, m.Problems, m.taken_);
        }
      }
      m.Restricted = m.Restricted || m.Problems.size() > before;
    }
    if (auto envs = file.Map.find("environments"); envs != file.Map.end() && envs->is_object()) {
      for (const std::string& name : SortedKeys(*envs)) {
        if (layer.Label == kUserLabel) {
          m.user_only_environments_.insert(name);
        } else {
          m.user_only_environments_.erase(name);
        }
      }
    }
    std::string label(layer.Label);
    m.Merged = Merge(
        m.FileProv, [&](const std::string&) { return label; }, true, &m.Merged, file.Map);
  }

  // Trust is final once the user's file is read: the answer is numbered in the order given, so
  // that the newest answer for a project can be told from an older one a long task still holds.
  static std::atomic<uint64_t> askings{0};
  m.Trust.Asked = ++askings;

  if (std::string v = env.Value("VEXO_ENV"); !v.empty()) {
    Value layer = {{"defaultEnvironment", v}};
    m.Merged = Merge(
        m.FileProv, [](const std::string&) { return std::string("environment variable"); }, true,
        &m.Merged, layer);
  }

  if (ctx.Done()) return m;
  // openedge-project.json, as `openedgeProject` says.
  std::string choice = TextAt(m.Merged, "openedgeProject");
  if (choice != "off") {
    std::string path;
    bool named = !choice.empty() && choice != "auto";
    if (named) {
      path = platform::FromWindowsText(choice);
      if (!platform::IsAbs(path) && !platform::IsForeignAbs(path))
        path = platform::Join(root, path);
    } else {
      path = platform::Join(root, kOpenEdgeProjectFile);
    }
    // A file outside the project is read only when a source that speaks for the user names it
    // (or the project is trusted); an untrusted project's files name only files of the project,
    // and one that leads out is not even looked at: the answer is the same whether anything lies
    // there or not.
    const bool users =
        m.Trust.Trusted ||
        (named && m.Trust.OfSource(m.FileProv.SourceOf("openedgeProject")) == Origin::kUser);
    std::vector<std::string> roots = {users ? path : root};
    auto project = platform::IsForeignAbs(path)
                       ? base::Result<OpenEdgeProject>(platform::ErrNotExist())
                   : !users && !platform::MayLook(path, roots)
                       ? base::Result<OpenEdgeProject>(platform::ErrOutside())
                       : ReadOpenEdgeProject(path, roots);
    if (!project.ok() && project.error().Is(platform::ErrNotExist())) {
      if (named) m.Problems.push_back(base::Format("error: openedgeProject: %s not found", path));
    } else if (!project.ok() && project.error().Is(platform::ErrOutside())) {
      m.Problems.push_back(
          named ? base::Format("warning: openedgeProject (%s): %s is outside the project and is "
                               "not read: the project isn't trusted, and its files name only "
                               "files inside it",
                               m.FileProv.SourceOf("openedgeProject"), path)
                : LinksOut(kOpenEdgeProjectFile, path));
      m.Restricted = true;
    } else if (!project.ok()) {
      m.Problems.push_back(
          base::Format("warning: %s ignored: %v", kOpenEdgeProjectFile, project.error()));
    } else {
      if (OEGraphical(*project)) {
        m.Problems.push_back(base::Format(
            "warning: %s: graphicalMode is true, but there is no graphical OpenEdge client on "
            "this platform: sessions run _progres",
            kOpenEdgeProjectFile));
      }
      if (m.Trust.OfSource(kOpenEdgeProjectFile) == Origin::kProject) {
        size_t before = m.Problems.size();
        CheckVariableReads(ToSettingsMap(project->Settings), "", kOpenEdgeProjectFile, m.Problems);
        for (const OEProfile& profile : project->Profiles) {
          CheckVariableReads(ToSettingsMap(profile.Value), "profiles." + profile.Name,
                             kOpenEdgeProjectFile, m.Problems);
        }
        m.Restricted = m.Restricted || m.Problems.size() > before;
      }
      m.OEProject = std::move(*project);
      m.OpenEdgeProjectPath = path;
      m.oe_project_roots_ = std::move(roots);
      m.ActiveProfile = ActiveProfile(root, m.Trust.Trusted);
      m.Files.push_back(path);
    }
  }

  // The default-environment lines.
  std::vector<std::string> names = m.EnvironmentNames();
  if (auto def = m.Merged.find("defaultEnvironment"); def != m.Merged.end() && def->is_string()) {
    const std::string& wanted = def->get_ref<const std::string&>();
    if (!wanted.empty() && std::find(names.begin(), names.end(), wanted) == names.end()) {
      m.Problems.push_back(base::Format(
          "error: defaultEnvironment (%s) names %q, which isn't configured (configured: %s)",
          m.FileProv.SourceOf("defaultEnvironment"), wanted, base::Join(names, ", ")));
    }
  }
  std::vector<std::string> marked;
  if (auto envs = m.Merged.find("environments"); envs != m.Merged.end() && envs->is_object()) {
    for (const auto& env : SortedMembers(*envs)) {
      const Value& e = *env.Value;
      if (e.is_object() && e.contains("default") && e["default"] == true)
        marked.push_back(*env.Key);
    }
  }
  if (marked.size() > 1) {
    m.Problems.push_back(
        base::Format("error: several environments have default: true (%s): keep it on one, or set "
                     "defaultEnvironment",
                     base::Join(marked, ", ")));
  }

  // Past its budget no environment is resolved: the tools that go through them all answer at
  // once instead of working through what the files make them hold.
  BudgetInput budget;
  budget.Found = m.Links().Found();
  budget.Environments = m.Environments();
  if (m.OEProject) {
    budget.Below.push_back(ToSettingsMap(m.OEProject->Settings));
    for (const OEProfile& p : m.OEProject->Profiles) budget.Below.push_back(ToSettingsMap(p.Value));
  }
  if (auto common = m.Merged.find("common"); common != m.Merged.end()) budget.Common = &*common;
  budget.SourceOf = [&m](const std::string& path) { return m.FileProv.SourceOf(path); };
  if (OverBudget over = CheckBudget(budget); !over.Line.empty()) {
    m.Problems.push_back(std::move(over.Line));
    m.over_budget_ = std::move(over.Reason);
  }
  return m;
}

std::string Model::Name() const {
  if (std::string name = TextAt(Merged, "name"); !name.empty()) return name;
  if (OEProject && !OEProject->Name.empty()) return OEProject->Name;
  std::string clean = platform::Clean(Root);
  size_t slash = clean.find_last_of('/');
  if (slash == std::string::npos || clean == "/") return clean;
  return clean.substr(slash + 1);
}

std::vector<std::string> Model::EnvironmentNames() const {
  auto envs = Merged.find("environments");
  if (envs == Merged.end() || !envs->is_object() || envs->empty()) return {"default"};
  return SortedKeys(*envs);
}

DefaultChoice Model::DefaultChoice() const {
  std::vector<std::string> names = EnvironmentNames();
  auto configured = [&](const std::string& n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  if (std::string wanted = TextAt(Merged, "defaultEnvironment");
      !wanted.empty() && configured(wanted)) {
    return {wanted,
            base::Format("defaultEnvironment (%s)", FileProv.SourceOf("defaultEnvironment"))};
  }
  std::vector<std::string> marked;
  if (auto envs = Merged.find("environments"); envs != Merged.end() && envs->is_object()) {
    for (const auto& env : SortedMembers(*envs)) {
      const Value& e = *env.Value;
      if (e.is_object() && e.contains("default") && e["default"] == true)
        marked.push_back(*env.Key);
    }
  }
  if (marked.size() == 1) {
    return {marked[0], base::Format("default: true on the environment (%s)",
                                    FileProv.SourceOf("environments." + marked[0] + ".default"))};
  }
  if (names.size() == 1) return {names[0], "the only environment"};
  if (configured("default")) return {"default", "the environment named default"};
  // Where those rules give none: the environments that only the user's own file configures
  // appear in every project, so they don't take its default from a project that configures one
  // environment of its own.
  std::vector<std::string> own;
  for (const std::string& n : names) {
    if (user_only_environments_.count(n) == 0) own.push_back(n);
  }
  if (own.size() == 1) {
    return {own[0], "the only environment the project's files configure"};
  }
  return {"", base::Format("none: %d environments are configured and none is the default; %s",
                           names.size(), kDefaultHint)};
}

std::string Model::DefaultEnvironment() const { return DefaultChoice().Name; }

const Value* Model::Environments() const {
  auto it = Merged.find("environments");
  return it != Merged.end() && it->is_object() ? &*it : nullptr;
}

bool Model::Configured(std::string_view name) const {
  const Value* envs = Environments();
  if (envs == nullptr || envs->empty()) return name == "default";
  return FindSorted(*envs, name) != nullptr;
}

const Lineage& Model::Links() const {
  return lineage_->Links(Environments(), [this](const std::string& name) {
    const std::string section = "environments." + name;
    unsigned marks = 0;
    if (Trust.OfSource(FileProv.SourceOf(section + ".extends")) == Origin::kProject) {
      marks |= 1u << kPickedMark;
    }
    if (taken_.count(section) > 0) marks |= 1u << kTakenMark;
    return marks;
  });
}

std::string Model::ProfileFor(const std::string& name) const {
  if (std::string p = Links().Profile(name); !p.empty()) {
    return p;
  }
  if (auto common = Merged.find("common"); common != Merged.end()) {
    if (std::string p = TextAt(*common, "profile"); !p.empty()) return p;
  }
  return ActiveProfile;
}

base::Result<Environment> Model::Resolve(const std::string& requested) const {
  std::string name = requested;
  if (name.empty()) {
    name = DefaultChoice().Name;
    if (name.empty()) {
      return base::Errorf(
          "no environment given and none is the default (configured: %s): pass env, or %s",
          base::Join(EnvironmentNames(), ", "), kDefaultHint);
    }
  }
  if (!Configured(name)) {
    return base::Errorf("unknown environment %q (configured: %s)", name,
                        base::Join(EnvironmentNames(), ", "));
  }
  const Lineage& links = Links();
  if (std::string broken = links.Broken(name); !broken.empty()) {
    return base::Error::New(std::move(broken));
  }
  if (!over_budget_.empty())
    return base::Errorf("environment %q isn't resolved: %s", name, over_budget_);

  Environment out;
  out.Name = name;
  out.Extends = links.Above(name);
  const std::string profile = OEProject ? ProfileFor(name) : "";
  // Below every environment: openedge-project.json, then common.
  auto bottom = [&] {
    Stacked s;
    if (OEProject) {
      Value layer = ToSettingsMap(OEProject->WithProfile(profile));
      s.Raw = Merge(
          s.Prov, [](const std::string&) { return std::string(kOpenEdgeProjectFile); }, false,
          &s.Raw, layer);
    }
    if (auto common = Merged.find("common"); common != Merged.end() && common->is_object()) {
      auto source = [&](const std::string& path) {
        std::string file = FileProv.SourceOf("common." + path);
        return file.empty() ? std::string("common") : file + " (common)";
      };
      s.Raw = Merge(s.Prov, source, false, &s.Raw, *common);
    }
    return s;
  };
  const Value* envs = Environments();
  auto add = [&](Stacked& s, const std::string& env_name) {
    const Value* found = envs != nullptr ? FindSorted(*envs, env_name) : nullptr;
    if (found == nullptr || !found->is_object()) return;  // null: an empty environment
    Value layer = *found;
    layer.erase("extends");
    layer.erase("default");
    std::string prefix = "environments." + env_name;
    auto source = [&](const std::string& path) {
      std::string file = FileProv.SourceOf(prefix + "." + path);
      return file.empty() ? prefix : file + " (" + prefix + ")";
    };
    s.Raw = Merge(s.Prov, source, false, &s.Raw, layer);
  };
  Stacked stacked = lineage_->Stack(name, profile, bottom, add);
  out.Prov = std::move(stacked.Prov);
  Value raw = FillDefaults(stacked.Raw, SettingDefaults(), out.Prov, "");
  out.Unexpanded = raw;

  const platform::Environ& env = *env_;
  std::string root_slash = platform::ToSlash(Root);
  std::string home = Home(env);
  // An untrusted project's file reads no variable but DLC; any other reference stays as written
  // (its warning line was added when the file was loaded).
  raw = MapTexts(raw, "", "", [&](const std::string& path, const std::string& text) {
    bool user = Trust.OfSource(out.Prov.SourceOf(path)) == Origin::kUser;
    auto lookup = [&](const std::string& ref, std::string* value) {
      if (ref.starts_with("env:")) {
        std::string variable = ref.substr(4);
        if (!user && !ProjectMayRead(variable)) return false;
        *value = env.Value(variable);
        return true;
      }
      if (ref == "vexo:env") {
        *value = name;
        return true;
      }
      if (ref == "vexo:root") {
        *value = root_slash;
        return true;
      }
      return false;
    };
    return ExpandVariables(text, lookup, home);
  });
  // In an untrusted project a path alias of its files rewrites none of the user's values: those
  // take the aliases of the sources that speak for the user alone.
  Value aliased = ApplyPathAliases(raw, Root);
  out.Shown = ApplyPathAliases(out.Unexpanded, Root);
  if (!Trust.Trusted) {
    auto users = [&](const std::string& path) {
      return Trust.OfSource(out.Prov.SourceOf(path)) == Origin::kUser;
    };
    if (auto own = WithUsersAliases(raw, out.Prov, Trust, Root)) {
      TakeTexts(out.Unexpanded, *own, users, aliased);
    }
    if (auto own = WithUsersAliases(out.Unexpanded, out.Prov, Trust, Root)) {
      TakeTexts(out.Unexpanded, *own, users, out.Shown);
    }
  }
  raw = std::move(aliased);
  // A section of the user's file that an `extends` of the project's files put in the chain, and
  // every section above it, is there by the project's choice.
  Origins::Shaping shaping;
  if (!Trust.Trusted) {
    shaping.Picker = links.Nearest(name, kPickedMark);
    if (!shaping.Picker.empty()) {
      std::string section = "environments." + shaping.Picker;
      shaping.Chain = links.Found();
      shaping.PickedBy =
          "extends of " + FileProv.SourceOf(section + ".extends") + " (" + section + ")";
    }
  }
  Origins origins(out.Prov, std::move(shaping), Trust);
  Restrict(name, origins, raw, out);
  // A relative dlc names a folder of the project, as the other path settings do: every reader
  // of the installation takes it from here, never from the working folder. On an SSH host it
  // stays as written, and is refused there.
  if (auto dlc = raw.find("dlc");
      dlc != raw.end() && dlc->is_string() && !dlc->get_ref<const std::string&>().empty()) {
    std::string runtime = TextAt(raw, "runtime");
    std::string here = PathHere(dlc->get<std::string>(), Root);
    if ((runtime.empty() || runtime == "local") && !here.empty()) *dlc = std::move(here);
  }
  auto settings = DecodeSettings(raw);
  if (settings.ok()) {
    if (base::Error err = CheckOEVersion(*settings, out.Unexpanded)) settings = err;
  }
  if (!settings.ok()) {
    return base::Errorf("environment %q: %w", name, Placed(out.Prov, raw, settings.error()));
  }
  out.Settings = std::move(*settings);
  out.Settings.Origins = std::move(origins);
  MarkUserPaths(out.Settings, UserPaths(raw, out.Unexpanded, out.Settings.Origins, Root));
  out.Raw = std::move(raw);
  return out;
}

void Model::Restrict(const std::string& name, const Origins& origins, Value& raw,
                     Environment& out) const {
  if (Trust.Trusted) return;
  // The dlc taken out of the files as they were loaded, where the environment would have read
  // it: its own section or the nearest along its chain that held one, else common.
  std::string taken = Links().Nearest(name, kTakenMark);
  if (auto lines = taken_.find(taken.empty() ? "common" : "environments." + taken);
      lines != taken_.end()) {
    for (const std::string& line : lines->second) out.Restrictions.push_back({"dlc", line});
  }
  auto restrict = [&](const std::string& setting, const std::string& written,
                      const std::string& why) {
    out.Restrictions.push_back(
        {setting,
         "warning: " + ProjectSettingRefusal(setting, written, origins.SourceOf(setting), why)});
  };
  // The user's own dlc in a section that an `extends` of a project file picked is the project's
  // choice; so is one that lies in the project, told from its text and its links' text as every
  // path of the user's is (InProject).
  if (auto dlc = raw.find("dlc"); dlc != raw.end() && !origins.FromUser("dlc")) {
    restrict("dlc", TextAt(out.Shown, "dlc"), kProjectDLC);
    raw.erase(dlc);
  } else if (dlc != raw.end() && dlc->is_string() && !dlc->get_ref<const std::string&>().empty() &&
             InProject(dlc->get<std::string>(), Root)) {
    out.Restrictions.push_back(
        {"dlc", base::Format("warning: dlc %s, set by %s, %s", TextAt(out.Shown, "dlc"),
                             origins.SourceOf("dlc"), kUsersDLCInProject)});
    raw.erase(dlc);
  }
  // The help file's text reaches answers as the ABL reference: a project's own one, inside it or
  // not, is not used, and the installation's help file answers.
  if (auto reference = raw.find("reference"); reference != raw.end() && reference->is_object()) {
    if (auto chm = reference->find("chm"); chm != reference->end() && chm->is_string() &&
                                           !chm->get_ref<const std::string&>().empty() &&
                                           !origins.FromUser("reference.chm")) {
      const Value* shown = Member(out.Shown, "reference");
      restrict("reference.chm", shown == nullptr ? "" : TextAt(*shown, "chm"), kProjectReference);
      reference->erase(chm);
    }
  }
  // Folders and files outside the project stay where they are, but vexo's readers take nothing
  // from them: said up front, for every tool that works in them.
  auto outside = [&](const Value* item, const Value* shown) {
    if (item == nullptr || !item->is_string() || item->get_ref<const std::string&>().empty()) {
      return false;
    }
    std::string local = LocalPath(item->get<std::string>(), Root);
    if (local.empty() && item->get_ref<const std::string&>().find("${") != std::string::npos) {
      return false;  // ${DLC} and the references an untrusted file may not read
    }
    // Told from the path and the project's own links, without looking past the project.
    if (!local.empty() && platform::MayLook(local, {Root})) return false;
    return shown != nullptr && shown->is_string();
  };
  const std::string unread = std::string(
                                 "lies outside the project, which isn't trusted, so no "
                                 "tool reads a file in it (") +
                             kOutsideFolderRule + ")";
  const std::string skipped = "is skipped: it " + unread;
  const std::string file_unread =
      std::string("is not read: it lies outside the project, which isn't trusted (") +
      kOutsideFolderRule + ")";
  // A plain list of folders, or the class documentation (files, or items with their file).
  auto outside_list = [&](const char* key, const std::string& why, const char* member) {
    const Value* list = Member(raw, key);
    if (list == nullptr || !list->is_array() || origins.FromUser(key)) return;
    for (size_t i = 0; i < list->size(); ++i) {
      const Value* item = Item(list, i);
      const Value* shown = Item(Member(out.Shown, key), i);
      if (member != nullptr && item != nullptr && item->is_object() && shown != nullptr &&
          shown->is_object()) {
        item = Member(*item, member);
        shown = Member(*shown, member);
      }
      if (outside(item, shown)) restrict(key, shown->get<std::string>(), why);
    }
  };
  outside_list("propath", unread, nullptr);
  if (const Value* list = Member(raw, "sourceRoots"); list != nullptr && list->is_array()) {
    for (size_t i = 0; i < list->size(); ++i) {
      const Value* item = Item(list, i);
      const Value* written = Item(Member(out.Unexpanded, "sourceRoots"), i);
      const Value* shown = Item(Member(out.Shown, "sourceRoots"), i);
      if (item == nullptr || written == nullptr || shown == nullptr || !item->is_object() ||
          !shown->is_object()) {
        continue;
      }
      std::string setting = ItemPath("sourceRoots", "sourceRoots", *written) + ".path";
      if (origins.FromUser(setting) || !outside(Member(*item, "path"), Member(*shown, "path"))) {
        continue;
      }
      restrict(setting, Member(*shown, "path")->get<std::string>(), skipped);
    }
  }
  outside_list("testRoots", skipped, nullptr);
  outside_list("runnableRoots", skipped, nullptr);
  outside_list("classDocumentation", file_unread, "file");
  // The library source, read whole.
  if (!origins.FromUser("adeSource") &&
      outside(Member(raw, "adeSource"), Member(out.Shown, "adeSource"))) {
    restrict("adeSource", TextAt(out.Shown, "adeSource"), file_unread);
  }
  // The working folder goes on the readers' PROPATH: one outside is not used at all.
  if (auto working = raw.find("workingDirectory");
      working != raw.end() && !origins.FromUser("workingDirectory") &&
      outside(&*working, Member(out.Shown, "workingDirectory"))) {
    restrict("workingDirectory", TextAt(out.Shown, "workingDirectory"),
             std::string("is not used: it lies outside the project, which isn't trusted, so the "
                         "project's own folder is the working folder (") +
                 kOutsideFolderRule + ")");
    raw.erase(working);
  }
}

base::Error Model::Placed(const Provenance& prov, const Value& raw, const base::Error& err) const {
  // The reader's message begins with the setting's path ("policy.run: expected boolean, ...").
  std::string message = err.message();
  size_t colon = message.find(": ");
  if (colon == std::string::npos || colon == 0) return err;
  std::string path = message.substr(0, colon);
  if (path.find(' ') != std::string::npos) return err;
  // The source is "LABEL (SECTION)" for a value from a configuration file.
  std::string source = prov.SourceOf(ProvenancePath(raw, path));
  size_t open = source.rfind(" (");
  if (open == std::string::npos || !source.ends_with(")")) return err;
  auto file = file_lines_.find(source.substr(0, open));
  if (file == file_lines_.end()) return err;
  std::string section = source.substr(open + 2, source.size() - open - 3);
  // List items may sit elsewhere in the file than in the merged list: their list's line.
  std::string at = section + "." + path.substr(0, path.find('['));
  for (;;) {
    if (auto line = file->second.Lines.find(at); line != file->second.Lines.end()) {
      std::string shown = file->second.Path;
      if (auto rel = platform::Rel(Root, shown); rel.ok()) shown = platform::ToSlash(*rel);
      return base::Errorf("%s:%d: %w", shown, line->second, err);
    }
    size_t dot = at.rfind('.');
    if (dot == std::string::npos || dot < section.size()) return err;
    at.resize(dot);
  }
}

base::Result<std::vector<BuildPathEntry>> Model::BuildPath(const Environment& env) const {
  if (!OEProject) return base::Errorf("the project has no %s", kOpenEdgeProjectFile);
  auto text =
      platform::ReadInside(OpenEdgeProjectPath, oe_project_roots_, platform::FileKind::kSettings);
  if (!text.ok()) return text.error();
  auto entries = ScanBuildPath(*text);
  if (!entries.ok()) return base::Errorf("%s: %w", kOpenEdgeProjectFile, entries.error());
  Value aliases = Value::object();
  if (auto it = env.Raw.find("pathAliases"); env.Raw.is_object() && it != env.Raw.end())
    aliases = *it;
  for (BuildPathEntry& e : *entries) {
    Value one = {{"pathAliases", aliases}, {"path", e.Path}};
    std::string aliased = ApplyPathAliases(one, Root)["path"].get<std::string>();
    e.LocalPath = LocalPath(aliased, Root);
  }
  return entries;
}

std::string Model::OverridesBuildPath(const Environment& env) const {
  if (!OEProject) return "";
  // An environment whose chain breaks doesn't resolve: it overrides nothing.
  if (!Links().Broken(env.Name).empty()) return "";
  std::string profile = ProfileFor(env.Name);
  if (profile.empty()) return "";
  OESettings applied = OEProject->WithProfile(profile);
  if (!applied.BuildPath) return "";
  static const std::vector<OEBuildPathItem> kNone;
  const auto& top = OEProject->Settings.BuildPath ? *OEProject->Settings.BuildPath : kNone;
  const auto& mine = *applied.BuildPath;
  bool differs = top.size() != mine.size();
  for (size_t i = 0; !differs && i < top.size(); ++i) {
    differs = top[i].Path != mine[i].Path || top[i].Type != mine[i].Type ||
              top[i].Documentation != mine[i].Documentation;
  }
  return differs ? profile : "";
}

base::Result<std::string> Model::AddDocumentation(const std::string& file,
                                                  const BuildPathEntry& entry) const {
  if (!OEProject) return base::Errorf("the project has no %s", kOpenEdgeProjectFile);
  return AddDocumentationTo(OpenEdgeProjectPath, oe_project_roots_, entry, file);
}

}  // namespace vexo::config
