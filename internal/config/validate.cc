/*
 * Checks one configuration file's parsed map against a schema built from the settings records' own
 * field lists, turning unknown or misplaced keys into warning lines and a non-flag `default` into
 * an error line. Each record type's TypeInfo is built once by Describe and shared through static
 * pointers. Checker walks a value against a TypeInfo, records and list items recursively, and
 * collects lines under the file's label. UnknownKeys checks the top-level keys first, then
 * `common`, then each environment, and erases values of the wrong shape so the caller's map no
 * longer holds them.
 */
#include "internal/config/validate.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "internal/base/format.h"
#include "internal/config/settings.h"
#include "internal/config/tree.h"

namespace vexo::config {
namespace {

using base::json::Value;

// The settings schema: for each record type, its members' JSON names with their types, taken
// from the records' own field lists so that the check can never drift from the decoding.
struct TypeInfo {
  enum class Kind { kScalar, kRecord, kList, kMap };
  TypeInfo::Kind Kind = Kind::kScalar;
  std::vector<std::pair<std::string, const TypeInfo*>> Fields;  // records
  const TypeInfo* Elem = nullptr;                               // lists

  // Linear search over the record's fields; nullptr means the name is no field, which CheckKeys
  // reports as unknown.
  const TypeInfo* Field(std::string_view name) const {
    for (const auto& [key, type] : Fields) {
      if (key == name) return type;
    }
    return nullptr;
  }
};

template <class T>
struct Describe {
  // The fallback for every type without a specialization: an empty scalar description, one static
  // per type so its address stays stable.
  static const TypeInfo* Get() {
    static const TypeInfo info;  // texts, numbers, flags and free-form values
    return &info;
  }
};

template <base::json::Record T>
struct Describe<T> {
  static const TypeInfo* Get() {
    // The lambda runs once and expands over the tuple from JsonFields; each entry's member pointer
    // gives the field's type, whose own Describe supplies the nested description, e.g. a
    // `std::vector<Database>` field becomes a list whose Elem is Database's record.
    static const TypeInfo info = [] {
      TypeInfo t;
      t.Kind = TypeInfo::Kind::kRecord;
      std::apply(
          [&](const auto&... f) {
            (t.Fields.emplace_back(
                 f.Key,
                 Describe<std::remove_cvref_t<decltype(std::declval<T>().*(f.Member))>>::Get()),
             ...);
          },
          T::JsonFields());
      return t;
    }();
    return &info;
  }
};

template <class T>
struct Describe<std::vector<T>> {
  static const TypeInfo* Get() {
    static const TypeInfo info{TypeInfo::Kind::kList, {}, Describe<T>::Get()};
    return &info;
  }
};

template <class T>
struct Describe<std::map<std::string, T>> {
  static const TypeInfo* Get() {
    // Map values get no description, so CheckValue returns at once for a map and its free-form
    // keys are never reported.
    static const TypeInfo info{TypeInfo::Kind::kMap, {}, nullptr};
    return &info;
  }
};

template <class T>
struct Describe<std::optional<T>> {
  // An optional field is checked as its inner type; an absent or null value is already skipped by
  // CheckValue.
  static const TypeInfo* Get() { return Describe<T>::Get(); }
};

// `databases` is checked as the list it usually is.
template <>
struct Describe<Databases> {
  static const TypeInfo* Get() { return Describe<std::vector<Database>>::Get(); }
};

bool IsListOp(std::string_view key) {
  return key == "prepend" || key == "append" || key == "remove";
}

bool IsTopLevelKey(std::string_view key) {
  return key == "name" || key == "defaultEnvironment" || key == "openedgeProject" ||
         key == "common" || key == "environments";
}

// The remaining value kinds, the numeric ones among them, fall to the default and read as a
// number.
std::string ShapeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::array:
      return "a list";
    case Value::value_t::string:
      return "a text";
    case Value::value_t::boolean:
      return "a flag";
    case Value::value_t::null:
      return "null";
    case Value::value_t::object:
      return "a map";
    default:
      return "a number";
  }
}

class Checker {
 public:
  explicit Checker(std::string_view label) : label_(label) {}

  // The suffix follows "ignored" directly, so callers begin it with a blank.
  void Unknown(const std::string& path, std::string_view suffix = "") {
    lines_.push_back(
        base::Format("warning: %s: unknown setting %s, ignored%s", label_, path, suffix));
  }
  void Line(std::string line) { lines_.push_back(std::move(line)); }

  // Child paths join with ".", e.g. "common" and "policy" give "common.policy".
  void CheckKeys(const Value& map, const TypeInfo& record, const std::string& path) {
    for (auto it = map.begin(); it != map.end(); ++it) {
      std::string child = path + "." + it.key();
      if (const TypeInfo* type = record.Field(it.key())) {
        CheckValue(it.value(), *type, child);
      } else {
        Unknown(child);
      }
    }
  }

  void CheckValue(const Value& v, const TypeInfo& type, const std::string& path) {
    // Null means unset, so nothing under it is checked.
    if (v.is_null()) return;
    // A value of the wrong shape for a record, such as a text, is not reported here.
    if (type.Kind == TypeInfo::Kind::kRecord && v.is_object()) {
      CheckKeys(v, type, path);
      return;
    }
    // Scalars, and everything that is neither a record nor a list, carry no keys to check.
    if (type.Kind != TypeInfo::Kind::kList) return;
    // An object stands for list edits only when it is non-empty and every key is prepend, append
    // or remove; {append: [a], foo: 1} fails that test and is skipped without a line.
    if (v.is_object()) {
      bool ops = !v.empty();
      for (auto it = v.begin(); it != v.end() && ops; ++it) ops = IsListOp(it.key());
      if (!ops) return;
      // Each operation's value is checked as the same list type, in this fixed order, under paths
      // such as "common.databases.append".
      for (const char* op : {"prepend", "append", "remove"}) {
        if (auto it = v.find(op); it != v.end()) CheckValue(*it, type, path + "." + op);
      }
      return;
    }
    // Only lists of records have keys to check; items that are not objects are passed over.
    if (v.is_array() && type.Elem->Kind == TypeInfo::Kind::kRecord) {
      for (size_t i = 0; i < v.size(); ++i) {
        if (!v[i].is_object()) continue;
        Value item = v[i];
        // An item may carry "remove", so it is dropped from a copy before checking, leaving the
        // caller's item untouched.
        item.erase("remove");
        CheckKeys(item, *type.Elem, base::Format("%s[%d]", path, i));
      }
    }
  }

  std::vector<std::string> Take() { return std::move(lines_); }
  std::string_view label() const { return label_; }

 private:
  // Only a view: the label passed to the constructor must outlive the Checker.
  std::string_view label_;
  std::vector<std::string> lines_;
};

}  // namespace

bool IsUserOnlyKey(std::string_view key) {
  return key == "cacheDir" || key == "workRoot" || key == "logging" || key == "updates" ||
         key == "distribution" || key == "network" || key == "trustedProjects";
}

std::vector<std::string> UnknownKeys(Value& file, std::string_view label) {
  Checker check(label);
  // A file that is not a map yields no lines and is left as it is.
  if (!file.is_object()) return {};
  const TypeInfo& settings = *Describe<Settings>::Get();

  for (auto it = file.begin(); it != file.end(); ++it) {
    const std::string& key = it.key();
    if (IsTopLevelKey(key)) continue;
    if (IsUserOnlyKey(key)) {
      // The user-level file accepts these keys silently; every other file is warned.
      if (label != kUserLabel) {
        check.Unknown(key, " (it is only read from the user-level config file)");
      }
      continue;
    }
    if (key == "projectVariables") {
      // The key that once let a project's files read variables: trust is what does that now.
      check.Unknown(key,
                    " (a project's files read environment variables once trustedProjects in the "
                    "user-level config file lists the project)");
    } else if (IsSettingKey(key)) {
      // A setting name written at the top level gets a hint toward `common` or an environment.
      check.Unknown(key,
                    base::Format(" (settings go under common: or an environment: common.%s)", key));
    } else {
      check.Unknown(key);
    }
  }

  if (auto common = file.find("common"); common != file.end()) {
    if (common->is_object()) {
      for (const char* key : {"default", "extends"}) {  // byte order
        if (common->contains(key)) {
          check.Unknown(std::string("common.") + key,
                        base::Format(" (%s only applies to an environment)", key));
          // Erased before CheckKeys below, so that check never sees these keys.
          common->erase(key);
        }
      }
      check.CheckKeys(*common, settings, "common");
    } else if (!common->is_null()) {
      check.Line(base::Format("warning: %s: common is %s, not a map of settings, ignored", label,
                              ShapeName(*common)));
      file.erase(common);
    }
  }

  if (auto envs = file.find("environments"); envs != file.end()) {
    if (envs->is_object()) {
      bool wrong = false;
      for (auto it = envs->begin(); it != envs->end(); ++it) {
        const std::string& name = it.key();
        const Value& env = it.value();
        // A null environment is kept in the map: it still defines the name.
        if (env.is_null()) {
          check.Line(base::Format(
              "warning: %s: environments.%s is null: it counts as an environment without "
              "settings of its own, and hides those of lower files",
              label, name));
          continue;
        }
        if (!env.is_object()) {
          check.Line(
              base::Format("warning: %s: environments.%s is %s, not a map of settings, ignored",
                           label, name, ShapeName(env)));
          // Entries are not erased inside this loop, since that would break the iteration; the map
          // is rebuilt afterwards.
          wrong = true;
          continue;
        }
        // The copy drops `extends` and `default`, which environments may hold, while `env` keeps
        // `default` for the flag check below.
        Value copy = env;
        copy.erase("extends");
        copy.erase("default");
        check.CheckKeys(copy, settings, "environments." + name);
        if (auto def = env.find("default");
            def != env.end() && !def->is_null() && !def->is_boolean()) {
          check.Line(base::Format("error: %s: environments.%s.default must be true or false", label,
                                  name));
        }
      }
      if (wrong) {
        // Kept in one pass: erasing by name reads the map for each.
        Value kept = Value::object();
        for (auto it = envs->begin(); it != envs->end(); ++it) {
          // Null and object entries are kept in their iteration order; the others already got
          // their warning.
          if (it.value().is_null() || it.value().is_object()) AppendNew(kept, it.key(), it.value());
        }
        *envs = std::move(kept);
      }
    } else if (!envs->is_null()) {
      check.Line(base::Format(
          "warning: %s: environments is %s, not a map from environment names to settings, "
          "ignored",
          label, ShapeName(*envs)));
      file.erase(envs);
    }
  }
  return check.Take();
}

}  // namespace vexo::config
