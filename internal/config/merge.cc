/*
 * Merges configuration layers. Merge copies the base map into a sorted std::map and walks the
 * overlay's members in key order. For each member it does one of five things: deletes or keeps a
 * null, applies or holds list operations, recurses into a map, merges a keyed list by id through
 * MergeKeyed, or replaces the value outright. Each replaced path first has its provenance cleared
 * beneath it, then gets the overlay's source. keep decides whether null, pending operations and
 * removals stay in the result to act on lower layers. Provenance's SourceOf and Clear work on the
 * dotted, bracketed path strings.
 */
#include "internal/config/merge.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include "internal/config/tree.h"

namespace vexo::config {
namespace {

using base::json::Value;

// An empty id doesn't count, so a list holding one is treated as a plain list and replaced.
bool HasId(const Value& item, const char* id_key) {
  if (!item.is_object()) return false;
  auto it = item.find(id_key);
  return it != item.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// True for an empty list, so an empty overlay list still goes through MergeKeyed and leaves the
// base list as it was.
bool AllHaveIds(const Value& list, const char* id_key) {
  return std::all_of(list.begin(), list.end(),
                     [&](const Value& item) { return HasId(item, id_key); });
}

// Only a literal true removes; remove: false stays as an ordinary setting of the item.
bool IsRemoval(const Value& item) {
  auto it = item.find("remove");
  return it != item.end() && it->is_boolean() && it->get<bool>();
}

// Lets a single value stand for a one-item list, so append: y acts as append: [y].
Value AsList(const Value& v) {
  if (v.is_array()) return v;
  Value out = Value::array();
  out.push_back(v);
  return out;
}

Value OpList(const Value& ops, const char* op) {
  auto it = ops.find(op);
  return it == ops.end() ? Value::array() : AsList(*it);
}

// items holds the base items and then any new ones, in order, and gone marks the removed ones. For
// example, with base [{name:a},{name:b}] and overlay [{name:b, remove:true}] without keep, at[b]
// is {1}, so gone[1] becomes true and the output is [{name:a}].
Value MergeKeyed(Provenance& prov, const SourceFunc& source, bool keep, const Value& base,
                 const Value& overlay, const std::string& path, const char* id_key) {
  std::vector<Value> items;
  std::vector<bool> gone;
  // The items of each id in list order: an overlay item acts on the first one still there, as a
  // walk of the list finds it, without a walk per item.
  std::unordered_map<std::string, std::vector<size_t>> at;
  // An item without a string id is still kept but can never be found by id.
  auto add = [&](Value item) {
    if (auto id = item.is_object() ? item.find(id_key) : item.end();
        id != item.end() && id->is_string()) {
      at[id->get<std::string>()].push_back(items.size());
    }
    items.push_back(std::move(item));
    gone.push_back(false);
  };
  for (const Value& item : base) add(item);
  for (const Value& item : overlay) {
    // Both callers pass only overlays in which every item has a non-empty string id, so this
    // reference is valid.
    const std::string& id = item[id_key].get_ref<const std::string&>();
    // The same "list[id]" form Provenance records and ProvenancePath produces.
    std::string item_path = path + "[" + id + "]";
    auto slot = at.find(id);
    Value* found =
        slot != at.end() && !slot->second.empty() ? &items[slot->second.front()] : nullptr;
    // With keep, the removal replaces the found item, or is added as a pending item, for a lower
    // layer to act on later. Without keep, it takes out the first live item of that id. An id that
    // isn't there is ignored.
    if (IsRemoval(item)) {
      prov.Clear(item_path);
      if (keep) {
        if (found != nullptr) {
          *found = item;
        } else {
          add(item);
        }
      } else if (found != nullptr) {
        gone[slot->second.front()] = true;
        // Dropping the front lets a second item with the same id act on the next duplicate.
        slot->second.erase(slot->second.begin());
      }
      continue;
    }
    // Over a live item the two merge deeply. Over a pending removal the item starts afresh, so the
    // removal's remove key does not carry into the result.
    if (found != nullptr && !IsRemoval(*found)) {
      *found = Merge(prov, source, keep, found, item, item_path);
    } else if (found != nullptr) {
      prov.Clear(item_path);
      *found = Merge(prov, source, keep, nullptr, item, item_path);
    } else {
      add(Merge(prov, source, keep, nullptr, item, item_path));
    }
  }
  // Removed items are dropped, and the rest keep base order followed by new ids in overlay order.
  Value out = Value::array();
  for (size_t i = 0; i < items.size(); ++i) {
    if (!gone[i]) out.push_back(std::move(items[i]));
  }
  return out;
}

}  // namespace

// For "common.databases[sports].connect" with only "common.databases[sports]" recorded, the first
// look-up misses and the cut at the last "." finds it. When no "." or "[" is left, the answer is
// empty.
std::string Provenance::SourceOf(std::string_view path) const {
  std::string p(path);
  for (;;) {
    if (auto it = sources_.find(p); it != sources_.end()) return it->second;
    size_t cut = p.find_last_of(".[");
    if (cut == std::string::npos) return "";
    p.resize(cut);
  }
}

// Keys beginning with path sit together from lower_bound on in the sorted map, so the loop stops
// at the first key without that prefix. Among them, a sibling such as "common.propathx" survives,
// since the next character is neither "." nor "[".
void Provenance::Clear(const std::string& path) {
  for (auto it = sources_.lower_bound(path); it != sources_.end();) {
    const std::string& k = it->first;
    if (k.compare(0, path.size(), path) != 0) break;
    if (k.size() == path.size() || k[path.size()] == '.' || k[path.size()] == '[') {
      it = sources_.erase(it);
    } else {
      ++it;
    }
  }
}

// An empty map is no operation map, so {} merges as an ordinary map.
bool IsListOps(const Value& v) {
  if (!v.is_object() || v.empty()) return false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() != "prepend" && it.key() != "append" && it.key() != "remove") return false;
  }
  return true;
}

// The prepended values come first, then the surviving items, then the appended values. remove
// never touches prepend or append values: with [a,b,c] and {prepend:[z], append:y, remove:[b,z]},
// the result is [z,a,c,y]. Every equal occurrence in the list is removed.
Value ApplyListOps(const Value& list, const Value& ops) {
  Value out = OpList(ops, "prepend");
  Value remove = OpList(ops, "remove");
  // The values to remove by a hash that deep equality keeps: each item is compared with those of
  // its hash alone, not with every value to remove.
  std::unordered_multimap<size_t, const Value*> removed;
  for (const Value& r : remove) removed.emplace(DeepHash(r), &r);
  for (const Value& item : list) {
    bool gone = false;
    if (!removed.empty()) {
      auto [first, last] = removed.equal_range(DeepHash(item));
      gone = std::any_of(first, last, [&](const auto& r) { return DeepEqual(item, *r.second); });
    }
    if (!gone) out.push_back(item);
  }
  for (const Value& item : OpList(ops, "append")) out.push_back(item);
  return out;
}

// The older map sits below the newer one: newer prepends go outermost, and appends follow layer
// order. With older {append:[u], prepend:[a]} and newer {append:[s], prepend:[b]}, the result is
// append [u,s], prepend [b,a], remove [].
Value CombineListOps(const Value& older, const Value& newer) {
  auto concat = [](Value a, const Value& b) {
    for (const Value& item : b) a.push_back(item);
    return a;
  };
  Value out = Value::object();
  out["append"] = concat(OpList(older, "append"), OpList(newer, "append"));
  out["prepend"] = concat(OpList(newer, "prepend"), OpList(older, "prepend"));
  out["remove"] = concat(OpList(older, "remove"), OpList(newer, "remove"));
  return out;
}

Value Merge(Provenance& prov, const SourceFunc& source, bool keep, const Value* base,
            const Value& overlay, const std::string& path) {
  // Worked on by key in a map of its own: a look-up in the tree's own maps reads their members
  // one by one, which a layer of thousands of environments pays for each of them.
  std::map<std::string, Value, std::less<>> result;
  // A base that is not a map contributes nothing, so an overlay map replaces a scalar or list.
  if (base != nullptr && base->is_object()) {
    for (auto it = base->begin(); it != base->end(); ++it) result.emplace(it.key(), it.value());
  }
  auto record = [&](const std::string& p) { prov.Set(p, source(p)); };

  for (const auto& member : SortedMembers(overlay)) {
    const std::string& key = *member.Key;
    const Value& v = *member.Value;
    std::string p = path.empty() ? key : path + "." + key;
    auto cur = result.find(key);
    const bool has = cur != result.end();

    // Both branches clear the old leaves. With keep, the null stays and is recorded, so it can
    // delete the setting in a lower layer later.
    if (v.is_null()) {
      prov.Clear(p);
      if (keep) {
        result[key] = nullptr;
        record(p);
      } else if (has) {
        result.erase(cur);
      }
    } else if (IsListOps(v)) {
      prov.Clear(p);
      record(p);
      if (has && cur->second.is_array()) {
        cur->second = ApplyListOps(cur->second, v);
      } else if (has && IsListOps(cur->second) && keep) {
        cur->second = CombineListOps(cur->second, v);
      } else if (has && cur->second.is_object()) {
        cur->second = ApplyListOps(Value::array(), v);
      } else if (keep) {
        result[key] = v;  // pending: acts on a lower layer when the environment is stacked
      } else {
        result[key] = ApplyListOps(Value::array(), v);
      }
    } else if (v.is_object()) {
      // A map over pending list operations replaces them rather than merging into them.
      if (has && cur->second.is_object() && !IsListOps(cur->second)) {
        Value merged = Merge(prov, source, keep, &cur->second, v, p);
        cur->second = std::move(merged);
      } else {
        prov.Clear(p);
        result[key] = Merge(prov, source, keep, nullptr, v, p);
      }
    } else if (const char* id_key = KeyedListId(key);
               v.is_array() && id_key && AllHaveIds(v, id_key)) {
      // A base that isn't a fully keyed list is discarded: its provenance is cleared and the
      // overlay's items start from an empty list.
      if (has && cur->second.is_array() && AllHaveIds(cur->second, id_key)) {
        Value merged = MergeKeyed(prov, source, keep, cur->second, v, p, id_key);
        cur->second = std::move(merged);
      } else {
        prov.Clear(p);
        result[key] = MergeKeyed(prov, source, keep, Value::array(), v, p, id_key);
      }
    } else {
      // Clearing first drops the leaves of whatever was replaced, such as "a.x" under a map
      // replaced by a scalar, before "a" itself is recorded.
      result[key] = v;
      prov.Clear(p);
      record(p);
    }
  }
  // The output is rebuilt with every value sorted.
  Value out = MapWithRoom(result.size());
  for (auto& [key, value] : result) AppendNew(out, key, Sorted(value));
  return out;
}

}  // namespace vexo::config
