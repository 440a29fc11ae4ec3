/*
 * Implements the tree helpers over base::json values whose maps keep their members in a vector, in
 * the order they were added. Sorted rebuilds a value with every map in key byte order, filling
 * each map once through MapWithRoom and AppendNew. FindSorted can then halve such a map instead of
 * reading it member by member. DeepEqual and DeepHash agree with each other, so equal trees hash
 * alike whatever their key order. The small readers answer null or empty whenever the value has
 * the wrong shape.
 */
#include "internal/config/tree.h"

#include <algorithm>
#include <functional>

namespace vexo::config {

using base::json::Value;

std::vector<std::string> SortedKeys(const Value& v) {
  std::vector<std::string> keys;
  if (!v.is_object()) return keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  return keys;
}

namespace {

// The result points at keys and values inside v, so it holds only while no member of v is added,
// removed or moved. The sort compares bytes, so "Zeta" comes before "alpha".
template <class V>
std::vector<TreeMember<V>> MembersInOrder(V& v) {
  std::vector<TreeMember<V>> out;
  if (!v.is_object()) return out;
  out.reserve(v.size());
  for (auto it = v.begin(); it != v.end(); ++it) out.push_back({&it.key(), &it.value()});
  std::sort(out.begin(), out.end(),
            [](const TreeMember<V>& a, const TreeMember<V>& b) { return *a.Key < *b.Key; });
  return out;
}

}  // namespace

std::vector<TreeMember<const Value>> SortedMembers(const Value& v) { return MembersInOrder(v); }

std::vector<TreeMember<Value>> SortedMembers(Value& v) { return MembersInOrder(v); }

const Value* FindSorted(const Value& map, std::string_view key) {
  if (!map.is_object()) return nullptr;
  const Value::object_t& members = map.get_ref<const Value::object_t&>();
  // Halving needs the members already in byte order, as Sorted leaves them; in any other order it
  // can miss a key that is there.
  auto it = std::lower_bound(
      members.begin(), members.end(), key,
      [](const Value::object_t::value_type& m, std::string_view k) { return m.first < k; });
  // lower_bound stops at the first key not below `key`, and only an exact match counts: looking up
  // "b" among a and c stops at c and answers null.
  return it != members.end() && it->first == key ? &it->second : nullptr;
}

Value MapWithRoom(size_t n) {
  Value out = Value::object();
  out.get_ref<Value::object_t&>().reserve(n);
  return out;
}

void AppendNew(Value& map, std::string key, Value value) {
  if (map.is_null()) map = Value::object();
  // Nothing checks for duplicates, so adding a key twice leaves two members with that key.
  map.get_ref<Value::object_t&>().emplace_back(std::move(key), std::move(value));
}

Value Sorted(const Value& v) {
  if (v.is_object()) {
    Value out = MapWithRoom(v.size());
    // Each child is sorted before it is appended, so the order holds at every depth; lists keep
    // their item order, but their items are sorted too.
    for (const auto& m : SortedMembers(v)) AppendNew(out, *m.Key, Sorted(*m.Value));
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
    // Side by side in byte order of their keys: a look-up by key reads a map's members one by one.
    auto mine = SortedMembers(a), theirs = SortedMembers(b);
    for (size_t i = 0; i < mine.size(); ++i) {
      // With equal sizes and both sides in key order, any key that differs shows up at the same
      // position.
      if (*mine[i].Key != *theirs[i].Key || !DeepEqual(*mine[i].Value, *theirs[i].Value)) {
        return false;
      }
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

size_t DeepHash(const Value& v) {
  auto mix = [](size_t seed, size_t h) {
    return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  };
  switch (v.type()) {
    case Value::value_t::object: {
      // Whatever the order of the keys.
      size_t sum = 0;
      for (auto it = v.begin(); it != v.end(); ++it) {
        // Each member's key hash and value hash are mixed, then added up. Addition ignores order,
        // so {a:1,b:2} and {b:2,a:1} give the same sum.
        sum += mix(std::hash<std::string>{}(it.key()), DeepHash(it.value()));
      }
      return mix(1, sum);
    }
    case Value::value_t::array: {
      // Items are mixed in sequence, so a list's order counts. The seeds 1 to 6 keep an empty map,
      // an empty list and null apart.
      size_t h = 2;
      for (const Value& item : v) h = mix(h, DeepHash(item));
      return h;
    }
    case Value::value_t::string:
      return mix(3, std::hash<std::string>{}(v.get_ref<const std::string&>()));
    case Value::value_t::boolean:
      return mix(4, v.get<bool>() ? 1 : 0);
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: {
      // 1 and 1.0 are equal; so are 0.0 and -0.0.
      double d = v.get<double>();
      // d == 0 holds for both signs of zero, so both hash as 0. Integers beyond the exact range of
      // a double can share a hash.
      return mix(5, d == 0 ? 0 : std::hash<double>{}(d));
    }
    default:
      return 6;
  }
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
  // For example, "common.databases" with the item {name: sports} gives "common.databases[sports]".
  return list_path + "[" + id->get<std::string>() + "]";
}

const base::json::Value* Member(const base::json::Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

const base::json::Value* Item(const base::json::Value* v, size_t i) {
  return v != nullptr && v->is_array() && i < v->size() ? &(*v)[i] : nullptr;
}

std::string TextAt(const base::json::Value& map, std::string_view key) {
  if (!map.is_object()) return "";
  auto it = map.find(key);
  return it != map.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace vexo::config
