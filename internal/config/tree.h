// Small helpers over the configuration's tree form (maps, lists, texts, numbers, flags, null).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"

namespace vexo::config {

/// The value with the keys of every map, at any depth, in byte order: the form every tree of the
/// configuration keeps, so that trees print and compare the same way whatever built them.
base::json::Value Sorted(const base::json::Value& v);

/// Deep equality: maps by keys and values whatever their order, lists item by item, scalars by
/// type and value (the number 1 and the text "1" differ; 1 and 1.0 are equal).
bool DeepEqual(const base::json::Value& a, const base::json::Value& b);

/// A hash that values deeply equal share (DeepEqual).
size_t DeepHash(const base::json::Value& v);

/// The map's keys in byte order; empty for anything but a map.
std::vector<std::string> SortedKeys(const base::json::Value& v);

/// One member of a map: its key and its value, both in the map.
template <class V>
struct TreeMember {
  const std::string* Key;
  V* Value;
};

/// The members of a map in byte order of their keys; empty for anything but a map. The walk of
/// SortedKeys with each value at hand: a look-up by key reads a map's members one by one, so
/// looking each key up again costs the square of a large map's size.
std::vector<TreeMember<const base::json::Value>> SortedMembers(const base::json::Value& v);
std::vector<TreeMember<base::json::Value>> SortedMembers(base::json::Value& v);

/// The member `key` of a map whose keys are in byte order (as Sorted leaves every map), found by
/// halving; null when there is none or `map` is not a map.
const base::json::Value* FindSorted(const base::json::Value& map, std::string_view key);

/// An empty map with room for `n` members: AppendNew then adds them without moving those before
/// (a move copies the keys, which a map's members hold as constants).
base::json::Value MapWithRoom(size_t n);

/// Adds the member `key`, which the map must not hold yet, at its end without looking for it
/// first (as adding by key does, member by member). A null `map` becomes a map.
void AppendNew(base::json::Value& map, std::string key, base::json::Value value);

/// The key that identifies an item of a list held under `key`: "name" for `databases` and
/// `startupProcedures`, "path" for `sourceRoots`; null for any other list, which merges whole.
const char* KeyedListId(std::string_view key);

/// The setting path of an item of the list at `list_path`, held under `key`, as the merge records
/// its source: the list's path, "[", the item's id and "]" for an item of a keyed list that holds
/// a non-empty text id; else the list's own path (a plain list has one source).
std::string ItemPath(const std::string& list_path, std::string_view key,
                     const base::json::Value& item);

/// The member `key` of a map, or null (also when `v` is no map).
const base::json::Value* Member(const base::json::Value& v, const char* key);

/// The item `i` of a list, or null (also when `v` is null or no list).
const base::json::Value* Item(const base::json::Value* v, size_t i);

/// The text member `key` of a map; empty when `map` is no map or the member is missing or no
/// text.
std::string TextAt(const base::json::Value& map, std::string_view key);

}  // namespace vexo::config
