// Small helpers over the configuration's tree form (maps, lists, texts, numbers, flags, null).
#pragma once

#include <string>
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

}  // namespace vexo::config
