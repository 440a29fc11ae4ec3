#include "internal/config/environment.h"

#include <re2/re2.h>

#include "internal/config/tree.h"
#include "internal/config/validate.h"
#include "internal/platform/contain.h"
#include "internal/platform/path.h"
#include "internal/project/root.h"

namespace vexo::config {
namespace {

using base::json::Value;

// Replaces ${DLC} alone, at any depth; every other reference stays as written.
Value ReplaceDLC(const Value& v, const std::string& dlc) {
  if (v.is_string()) {
    std::string text = v.get<std::string>();
    std::string out;
    for (size_t pos = 0;;) {
      size_t at = text.find("${DLC}", pos);
      out.append(text, pos, at == std::string::npos ? std::string::npos : at - pos);
      if (at == std::string::npos) break;
      out += dlc;
      pos = at + 6;
    }
    return out;
  }
  if (v.is_object()) {
    Value out = MapWithRoom(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) {
      AppendNew(out, it.key(), ReplaceDLC(it.value(), dlc));
    }
    return out;
  }
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& item : v) out.push_back(ReplaceDLC(item, dlc));
    return out;
  }
  return v;
}

}  // namespace

const Value& SettingDefaults() {
  static const Value defaults = Value::parse(R"({
    "graphicalMode": false,
    "policy": {"query": false, "run": false, "tests": false},
    "query": {"maxChars": 2000, "maxCount": 1000000, "timeoutSeconds": 10},
    "reference": {"source": "auto"},
    "runStartupProcedures": true,
    "runtime": "local",
    "workDir": ".vexo/${vexo:env}",
    "workingDirectory": "."
  })");
  return defaults;
}

base::Result<Settings> Environment::WithDLC(const std::string& dlc, const std::string& root) const {
  Value raw = ReplaceDLC(Raw, platform::ToSlash(dlc));
  auto settings = DecodeSettings(raw);
  if (!settings.ok()) return settings.error();
  settings->Origins = Settings.Origins;
  MarkUserPaths(*settings, UserPaths(raw, Unexpanded, Settings.Origins, root));
  return settings;
}

namespace {

void Take(const Value* written, const Value* from, const std::string& path, std::string_view key,
          const std::function<bool(const std::string&)>& take, Value& into) {
  if (from == nullptr) return;
  if (into.is_object()) {
    for (auto it = into.begin(); it != into.end(); ++it) {
      std::string p = path.empty() ? it.key() : path + "." + it.key();
      const Value* w = written == nullptr ? nullptr : Member(*written, it.key().c_str());
      Take(w, Member(*from, it.key().c_str()), p, it.key(), take, it.value());
    }
    return;
  }
  if (into.is_array()) {
    for (size_t i = 0; i < into.size(); ++i) {
      const Value* w = Item(written, i);
      std::string p = w == nullptr ? path : ItemPath(path, key, *w);
      Take(w, Item(from, i), p, key, take, into[i]);
    }
    return;
  }
  if (into.is_string() && from->is_string() && *from != into && take(path)) into = *from;
}

}  // namespace

void TakeTexts(const Value& unexpanded, const Value& from,
               const std::function<bool(const std::string&)>& take, Value& into) {
  Take(&unexpanded, &from, "", "", take, into);
}

void MarkUserPaths(Settings& settings, std::set<std::string> paths) {
  for (auto& db : settings.Databases.List) {
    db.UserSchemaFile = !db.SchemaFile.empty() && paths.count(db.SchemaFile) > 0;
  }
  settings.UserPaths = std::move(paths);
}

std::string PathHere(const std::string& text, const std::string& root) {
  std::string local = platform::FromWindowsText(project::HostPath(text));
  if (platform::IsForeignAbs(local)) return "";  // names nothing on this machine
  return platform::IsAbs(local) ? local : platform::Join(root, local);
}

bool InProject(const std::string& text, const std::string& root) {
  std::string here = PathHere(text, root);
  if (here.empty()) return false;
  std::string abs = platform::Clean(here);
  return platform::HasPathPrefix(abs, root) || platform::LeadsInto(abs, root);
}

std::set<std::string> UserPaths(const Value& raw, const Value& unexpanded, const Origins& origins,
                                const std::string& root) {
  std::set<std::string> out;
  auto take = [&](const Value* value, const std::string& path) {
    if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) {
      return;
    }
    const std::string& text = value->get_ref<const std::string&>();
    // A place in the project is the project's whoever names it: the user's `lib` or `tests`
    // leads where the project's own link there leads, which only trust lets it follow.
    if (origins.FromUser(path) && (!origins.Untrusted() || !InProject(text, root))) {
      out.insert(text);
    }
  };
  for (const char* key : {"testRoots", "runnableRoots", "propath"}) {
    const Value* list = Member(raw, key);
    if (list == nullptr || !list->is_array()) continue;
    for (size_t i = 0; i < list->size(); ++i) take(Item(list, i), key);
  }
  // The files read whole: class documentation (a text or an object's `file`) and the ADE
  // source.
  if (const Value* docs = Member(raw, "classDocumentation"); docs != nullptr && docs->is_array()) {
    for (size_t i = 0; i < docs->size(); ++i) {
      const Value* item = Item(docs, i);
      take(item != nullptr && item->is_object() ? Member(*item, "file") : item,
           "classDocumentation");
    }
  }
  take(Member(raw, "adeSource"), "adeSource");
  struct Keyed {
    const char* List;
    const char* Path;
  } keyed[] = {{"sourceRoots", "path"}, {"databases", "schemaFile"}};
  for (const auto& k : keyed) {
    const Value* list = Member(raw, k.List);
    if (list == nullptr || !list->is_array()) continue;
    for (size_t i = 0; i < list->size(); ++i) {
      const Value* item = Item(list, i);
      const Value* written = Item(Member(unexpanded, k.List), i);
      if (item == nullptr || written == nullptr) continue;
      take(Member(*item, k.Path), ItemPath(k.List, k.List, *written) + "." + k.Path);
    }
  }
  return out;
}

Settings Environment::Written() const {
  // Expansion changes texts only, so this decodes whenever `Raw` did.
  auto written = DecodeSettings(Shown);
  return written.ok() ? std::move(*written) : config::Settings{};
}

std::map<std::string, std::string> Environment::Unset(const base::Words& words) const {
  std::map<std::string, std::string> out;
  for (const auto& [key, description] : SettingDescriptions(words)) {
    if (!Raw.is_object() || !Raw.contains(key)) out[key] = description;
  }
  return out;
}

}  // namespace vexo::config
