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

/// The map's keys in byte order; empty for anything but a map.
std::vector<std::string> SortedKeys(const base::json::Value& v);

/// The key that identifies an item of a list held under `key`: "name" for `databases` and
/// `startupProcedures`, "path" for `sourceRoots`; null for any other list, which merges whole.
const char* KeyedListId(std::string_view key);

/// The setting path of an item of the list at `list_path`, held under `key`, as the merge records
/// its source: the list's path, "[", the item's id and "]" for an item of a keyed list that holds
/// a non-empty text id; else the list's own path (a plain list has one source).
std::string ItemPath(const std::string& list_path, std::string_view key,
                     const base::json::Value& item);

}  // namespace vexo::config
