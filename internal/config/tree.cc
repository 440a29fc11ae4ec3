#include "internal/config/tree.h"

#include <algorithm>

namespace vexo::config {

using base::json::Value;

std::vector<std::string> SortedKeys(const Value& v) {
  std::vector<std::string> keys;
  if (!v.is_object()) return keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  return keys;
}

Value Sorted(const Value& v) {
  if (v.is_object()) {
    Value out = Value::object();
    for (const std::string& k : SortedKeys(v)) out[k] = Sorted(v[k]);
    return out;
  }
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& item : v) out.push_back(Sorted(item));
    return out;
  }
  return v;
}

bool DeepEqual(const Value& a, const Value& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !DeepEqual(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!DeepEqual(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

const char* KeyedListId(std::string_view key) {
  if (key == "databases" || key == "startupProcedures") return "name";
  if (key == "sourceRoots") return "path";
  return nullptr;
}

std::string ItemPath(const std::string& list_path, std::string_view key, const Value& item) {
  const char* id_key = KeyedListId(key);
  if (id_key == nullptr || !item.is_object()) return list_path;
  auto id = item.find(id_key);
  if (id == item.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
    return list_path;
  }
  return list_path + "[" + id->get<std::string>() + "]";
}

}  // namespace vexo::config
