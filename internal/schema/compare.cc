/*
 * Compares two parsed databases, matching tables, fields, indexes and sequences by name, and
 * reports what only one side has and which properties differ. Compare either looks up one table on
 * both sides or walks the second side's tables. DiffTable compares a table's own properties and
 * hands its fields and indexes to DiffItems. Changes compares two items key by key in their JSON
 * forms. Catalog::Previous and Catalog::OpenFile load a schema from the kept previous dump or from
 * any file, and record where it came from.
 */
#include "internal/schema/compare.h"

#include <algorithm>
#include <set>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/platform/fs.h"
#include "internal/project/marker.h"
#include "internal/schema/catalog.h"
#include "internal/schema/names.h"

namespace vexo::schema {
namespace {

using base::json::Value;

// The changed properties of two items of one kind, in key order; their property sets are their
// JSON forms.
template <class T>
std::vector<Change> Changes(const T& first, const T& second, const std::vector<std::string>& skip) {
  // Encoding both sides to JSON lets one template compare any item type that Encode accepts,
  // property by property.
  Value a = base::json::Encode(first);
  Value b = base::json::Encode(second);
  // The keys of both sides are merged in a sorted set, which gives key order and covers keys that
  // only one side has. The missing side then reads as a null Value, so a trigger list present only
  // on the second side shows from null.
  std::set<std::string> keys;
  for (const auto& [k, v] : a.items()) keys.insert(k);
  for (const auto& [k, v] : b.items()) keys.insert(k);
  std::vector<Change> out;
  for (const std::string& k : keys) {
    // The skip list holds keys that are compared elsewhere or left out: "name" (names are matched
    // by SameName instead), nested lists, and the storage keys when storage is not asked for.
    if (base::Contains(skip, k)) continue;
    Value from = a.contains(k) ? a[k] : Value();
    Value to = b.contains(k) ? b[k] : Value();
    if (from != to) out.push_back(Change{k, std::move(from), std::move(to)});
  }
  return out;
}

// Holds the names of items only on the second side (Added) and only on the first side (Removed),
// plus the matched items whose properties differ.
template <class T>
struct ItemDiff {
  std::vector<std::string> Added, Removed;
  std::vector<ItemChange> Changed;
};

// Matches items by name with a linear search per item. Added and Changed follow the second side's
// order and spelling, and Removed follows the first side's. When a name matches more than one
// item, find_if takes the first match in the first side.
template <class T>
ItemDiff<T> DiffItems(const std::vector<T>& first, const std::vector<T>& second,
                      const std::vector<std::string>& extra) {
  std::vector<std::string> skip{"name"};
  skip.insert(skip.end(), extra.begin(), extra.end());
  ItemDiff<T> d;
  for (const T& item : second) {
    auto it = std::find_if(first.begin(), first.end(),
                           [&](const T& f) { return SameName(f.Name, item.Name); });
    if (it == first.end()) {
      d.Added.push_back(item.Name);
      continue;
    }
    auto changes = Changes(*it, item, skip);
    if (!changes.empty()) d.Changed.push_back(ItemChange{item.Name, std::move(changes)});
  }
  for (const T& item : first) {
    bool kept = std::any_of(second.begin(), second.end(),
                            [&](const T& s) { return SameName(s.Name, item.Name); });
    if (!kept) d.Removed.push_back(item.Name);
  }
  return d;
}

std::optional<TableDiff> DiffTable(const Table& first, const Table& second,
                                   const std::vector<std::string>& extra) {
  // Fields and indexes are skipped as table properties because DiffItems diffs them item by item.
  // Without this skip, one changed field would also show up as a change of the whole "fields"
  // list.
  std::vector<std::string> skip{"name", "fields", "indexes"};
  skip.insert(skip.end(), extra.begin(), extra.end());
  TableDiff d;
  d.Table = second.Name;
  d.Changes = Changes(first, second, skip);
  // The caller's extra keys are passed down, not the table's skip list, so without storage a
  // field's order and an index's area are ignored as well.
  auto fields = DiffItems(first.Fields, second.Fields, extra);
  auto indexes = DiffItems(first.Indexes, second.Indexes, extra);
  d.FieldsAdded = std::move(fields.Added);
  d.FieldsRemoved = std::move(fields.Removed);
  d.FieldsChanged = std::move(fields.Changed);
  d.IndexesAdded = std::move(indexes.Added);
  d.IndexesRemoved = std::move(indexes.Removed);
  d.IndexesChanged = std::move(indexes.Changed);
  // Returns nothing when no list holds anything, so callers add only tables that really changed.
  if (d.Changes.empty() && d.FieldsAdded.empty() && d.FieldsRemoved.empty() &&
      d.FieldsChanged.empty() && d.IndexesAdded.empty() && d.IndexesRemoved.empty() &&
      d.IndexesChanged.empty()) {
    return std::nullopt;
  }
  return d;
}

}  // namespace

base::Result<SchemaDiff> Compare(const Database& first, const Database& second,
                                 std::string_view table, bool include_storage, int64_t max_tables) {
  std::vector<std::string> extra;
  // Area and order are the storage keys; with include_storage they take part like any other
  // property.
  if (!include_storage) extra = {"area", "order"};
  SchemaDiff d;
  // Single-table mode looks the name up on both sides. It applies no limit and leaves every
  // sequence list empty.
  if (!table.empty()) {
    const Table* a = first.Table(table);
    const Table* b = second.Table(table);
    if (a == nullptr && b == nullptr) return base::Errorf("no table %q on either side", table);
    if (a == nullptr) {
      d.TablesAdded.push_back(b->Name);
    } else if (b == nullptr) {
      d.TablesRemoved.push_back(a->Name);
    } else if (auto t = DiffTable(*a, *b, extra)) {
      d.TablesChanged.push_back(std::move(*t));
    }
  } else {
    // A limit below 1 means 50. For example, max_tables 0 or -3 gives 50. With max_tables 1, only
    // the first changed table in the second side's order is detailed, and the rest are only named
    // in MoreChanged.
    size_t limit = max_tables < 1 ? 50 : static_cast<size_t>(max_tables);
    for (const Table& b : second.Tables) {
      const Table* a = first.Table(b.Name);
      if (a == nullptr) {
        d.TablesAdded.push_back(b.Name);
      } else if (auto t = DiffTable(*a, b, extra)) {
        if (d.TablesChanged.size() < limit) {
          d.TablesChanged.push_back(std::move(*t));
        } else {
          d.MoreChanged.push_back(b.Name);
        }
      }
    }
    // Removed tables are collected after the second side's walk, in the first side's order.
    for (const Table& a : first.Tables) {
      if (second.Table(a.Name) == nullptr) d.TablesRemoved.push_back(a.Name);
    }
    // Sequences get no extra skip keys, so every property of a sequence counts.
    auto seqs = DiffItems(first.Sequences, second.Sequences, {});
    d.SequencesAdded = std::move(seqs.Added);
    d.SequencesRemoved = std::move(seqs.Removed);
    d.SequencesChanged = std::move(seqs.Changed);
  }
  // Identical needs every list empty, MoreChanged included.
  d.Identical = d.TablesAdded.empty() && d.TablesRemoved.empty() && d.TablesChanged.empty() &&
                d.MoreChanged.empty() && d.SequencesAdded.empty() && d.SequencesRemoved.empty() &&
                d.SequencesChanged.empty();
  return d;
}

// Finds the configured database, then derives the previous dump's path from its cache path by
// replacing the last three characters. For example, .../dev/sports.df becomes
// .../dev/sports.previous.df.
base::Result<Opened> Catalog::Previous(std::string_view name) const {
  auto db = Find(name);
  if (!db.ok()) return db.error();
  std::string cache = CachePath(Root, Env, db->Name);
  std::string path = cache.substr(0, cache.size() - 3) + ".previous.df";
  // Only a path that Inside accepts and that FileTime dates counts as a previous dump; anything
  // else gives the error below.
  auto t = Inside(path) ? FileTime(path) : std::nullopt;
  if (!t) {
    return base::Errorf(
        "no previous dump of %q in environment %q: there is one after a second "
        "vexo-db-refresh-schema",
        db->Name, Env);
  }
  auto schema = Load(path, true, Ctx, Words);
  if (!schema.ok()) return schema.error();
  Opened out;
  out.Schema = std::move(*schema);
  out.Config = std::move(*db);
  // The source records its kind, the path relative to the project, the file time in RFC 3339 and
  // the full path.
  out.Source = schema::Source{"previous", Rel(path), project::FormatRFC3339(*t), path};
  return out;
}

// Loads any file that FileTime can date. Otherwise Stat tells a missing path from an existing one
// that is not a file, such as a folder.
base::Result<Opened> Catalog::OpenFile(const std::string& path) const {
  if (auto t = FileTime(path)) {
    auto schema = Load(path, false, Ctx, Words);
    if (!schema.ok()) return schema.error();
    Opened out;
    out.Schema = std::move(*schema);
    out.Source = schema::Source{"file", Rel(path), project::FormatRFC3339(*t), path};
    return out;
  }
  auto info = platform::Stat(path);
  if (!info.ok()) return info.error();
  // For a missing path, ReadFile's own error is returned, so callers can match its not-exist kind
  // (the test checks ErrNotExist).
  if (!info->Exists) return platform::ReadFile(path).error();
  return base::Errorf("%s is not a file", Rel(path));
}

}  // namespace vexo::schema
