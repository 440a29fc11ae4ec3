#include "internal/config/environment.h"

#include <re2/re2.h>

#include "internal/config/validate.h"
#include "internal/platform/path.h"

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
    Value out = Value::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = ReplaceDLC(it.value(), dlc);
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

base::Result<Settings> Environment::WithDLC(const std::string& dlc) const {
  std::string slashed = platform::ToSlash(dlc);
  Value raw = ReplaceDLC(Raw, slashed);
  auto settings = DecodeSettings(raw);
  if (!settings.ok()) return settings.error();
  MarkUserPaths(*settings, UserPaths(raw, ReplaceDLC(UserAliased, slashed), Unexpanded, Prov));
  return settings;
}

bool FromUserConfig(const Provenance& prov, const std::string& path) {
  std::string source = prov.SourceOf(path);
  return source == kUserLabel || source.starts_with(std::string(kUserLabel) + " (");
}

namespace {

// The member `key` of a map, or null.
const Value* Member(const Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// The item `i` of a list, or null.
const Value* Item(const Value* v, size_t i) {
  return v != nullptr && v->is_array() && i < v->size() ? &(*v)[i] : nullptr;
}

// The text of a map item's member, or empty.
std::string Text(const Value* item, const char* key) {
  const Value* v = item == nullptr ? nullptr : Member(*item, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : "";
}

}  // namespace

void MarkUserPaths(Settings& settings, std::set<std::string> paths) {
  for (auto& db : settings.Databases.List) {
    db.UserSchemaFile = !db.SchemaFile.empty() && paths.count(db.SchemaFile) > 0;
  }
  settings.UserPaths = std::move(paths);
}

std::set<std::string> UserPaths(const Value& raw, const Value& user_aliased,
                                const Value& unexpanded, const Provenance& prov) {
  std::set<std::string> out;
  // A path counts when the user's file gave it and reads the same with only that file's aliases.
  auto take = [&](const Value* value, const Value* user_value, const std::string& path) {
    if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) {
      return;
    }
    if (user_value == nullptr || *user_value != *value || !FromUserConfig(prov, path)) return;
    out.insert(value->get<std::string>());
  };
  for (const char* key : {"testRoots", "runnableRoots", "propath"}) {
    const Value* list = Member(raw, key);
    if (list == nullptr || !list->is_array()) continue;
    for (size_t i = 0; i < list->size(); ++i) {
      take(Item(list, i), Item(Member(user_aliased, key), i), key);
    }
  }
  // The files read whole: class documentation (a text or an object's `file`), the ADE source and
  // the help file.
  if (const Value* docs = Member(raw, "classDocumentation"); docs != nullptr && docs->is_array()) {
    const Value* user_docs = Member(user_aliased, "classDocumentation");
    for (size_t i = 0; i < docs->size(); ++i) {
      const Value* item = Item(docs, i);
      const Value* user_item = Item(user_docs, i);
      auto file = [](const Value* v) {
        return v != nullptr && v->is_object() ? Member(*v, "file") : v;
      };
      take(file(item), file(user_item), "classDocumentation");
    }
  }
  take(Member(raw, "adeSource"), Member(user_aliased, "adeSource"), "adeSource");
  const Value* reference = Member(raw, "reference");
  const Value* user_reference = Member(user_aliased, "reference");
  take(reference == nullptr ? nullptr : Member(*reference, "chm"),
       user_reference == nullptr ? nullptr : Member(*user_reference, "chm"), "reference.chm");
  struct Keyed {
    const char* List;
    const char* Id;
    const char* Path;
  } keyed[] = {{"sourceRoots", "path", "path"}, {"databases", "name", "schemaFile"}};
  for (const auto& k : keyed) {
    const Value* list = Member(raw, k.List);
    if (list == nullptr || !list->is_array()) continue;
    for (size_t i = 0; i < list->size(); ++i) {
      const Value* item = Item(list, i);
      const Value* user_item = Item(Member(user_aliased, k.List), i);
      std::string id = Text(Item(Member(unexpanded, k.List), i), k.Id);
      take(item == nullptr ? nullptr : Member(*item, k.Path),
           user_item == nullptr ? nullptr : Member(*user_item, k.Path),
           std::string(k.List) + "[" + id + "]." + k.Path);
    }
  }
  return out;
}

Settings Environment::Written() const {
  // Expansion changes texts only, so this decodes whenever `Raw` did.
  auto written = DecodeSettings(Unexpanded);
  return written.ok() ? std::move(*written) : config::Settings{};
}

std::map<std::string, std::string> Environment::Unset() const {
  std::map<std::string, std::string> out;
  for (const auto& [key, description] : SettingDescriptions()) {
    if (!Raw.is_object() || !Raw.contains(key)) out[key] = description;
  }
  return out;
}

std::vector<MissingPath> Environment::MissingPaths(const std::string& root) const {
  return config::MissingPaths(Settings, root);
}

}  // namespace vexo::config
