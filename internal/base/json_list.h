// A JSON object written with one of its lists made item by item, for an answer whose list would
// take several times its size held as a tree beside its text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/json.h"

namespace vexo::base::json {

/// Dump(object, indent) with the list at the member `key` of `object` (which holds it empty, in
/// its place among the members) made of `n` items: `item(i)` for each i in turn, dumped into the
/// text before the next is made, so that no more than one item is held as a tree. The same text
/// as Dump of the object holding those items; an `object` without the member is dumped as it
/// stands.
std::string DumpWithList(const Value& object, std::string_view key, size_t n,
                         const std::function<Value(size_t)>& item, int indent = -1);

}  // namespace vexo::base::json
