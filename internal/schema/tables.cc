// Table listing and look-up over the schemas a catalog opens.
#include <algorithm>

#include "internal/base/format.h"
#include "internal/schema/catalog.h"
#include "internal/schema/names.h"
#include "internal/suggest/suggest.h"

namespace vexo::schema {
namespace {

// Two names are close when one holds the other or they are fewer than 3 edits apart.
bool Close(const std::string& a_lower, const std::string& b_lower) {
  if (a_lower.find(b_lower) != std::string::npos || b_lower.find(a_lower) != std::string::npos) {
    return true;
  }
  return suggest::Distance(a_lower, b_lower) < 3;
}

bool HasPart(const std::vector<std::string>& parts, std::string_view part) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](const std::string& p) { return IsKeyword(p, UpperKeyword(part)); });
}

// The table trimmed to the parts asked for; the whole table when none are named.
TableResult Trim(TableResult r, const std::vector<std::string>& parts) {
  if (parts.empty()) return r;
  bool fields = HasPart(parts, "fields");
  bool indexes = HasPart(parts, "indexes");
  bool triggers = HasPart(parts, "triggers");
  if (!fields) r.Table.Fields.clear();
  if (!indexes) r.Table.Indexes.clear();
  if (!triggers) {
    r.Table.Triggers.clear();
    for (Field& f : r.Table.Fields) f.Triggers.clear();
  }
  return r;
}

base::Error NotFound(const Catalog& c, std::string_view table, std::vector<std::string> close) {
  if (close.size() > 10) close.resize(10);
  return base::Error::New(base::Format("no table %q in environment %q", table, c.Env) +
                          base::DidYouMean(close));
}

// The table of one database; on a miss ErrNotFound() with the close names of that database.
base::Result<TableResult> FindTable(const Catalog& c, std::string_view db, std::string_view table,
                                    std::vector<std::string>& close) {
  auto opened = c.Open(db);
  if (!opened.ok()) return opened.error();
  if (const Table* t = opened->Schema->Table(table)) {
    TableResult r;
    static_cast<Source&>(r) = opened->Source;
    r.Database = opened->Config.Name;
    r.Table = *t;
    return r;
  }
  std::string want = LowerName(table);
  for (const Table& t : opened->Schema->Tables) {
    if (Close(LowerName(t.Name), want)) close.push_back(opened->Config.Name + "." + t.Name);
  }
  return base::ErrNotFound();
}

}  // namespace

base::Result<TableList> Catalog::ListTables(std::string_view name, std::string_view match,
                                            int64_t offset, int64_t limit) const {
  auto opened = Open(name);
  if (!opened.ok()) return opened.error();
  offset = std::max<int64_t>(offset, 0);
  if (limit < 1) limit = 200;
  limit = std::min<int64_t>(limit, 1000);

  std::vector<std::pair<std::string, const Table*>> sorted;
  for (const Table& t : opened->Schema->Tables) sorted.emplace_back(LowerName(t.Name), &t);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  TableList out;
  static_cast<Source&>(out) = opened->Source;
  out.Database = opened->Config.Name;
  out.Offset = offset;
  std::string want = LowerName(match);
  for (const auto& [lower, t] : sorted) {
    if (!want.empty() && lower.find(want) == std::string::npos &&
        LowerName(t->Label).find(want) == std::string::npos) {
      continue;
    }
    if (out.Total >= offset && static_cast<int64_t>(out.Tables.size()) < limit) {
      out.Tables.push_back(TableSummary{t->Name, t->Label, Shorten(t->Description),
                                        static_cast<int64_t>(t->Fields.size()),
                                        static_cast<int64_t>(t->Indexes.size()), t->Hidden});
    }
    ++out.Total;
  }
  int64_t next = offset + static_cast<int64_t>(out.Tables.size());
  if (next < out.Total) out.NextOffset = next;
  return out;
}

base::Result<TableResult> Catalog::GetTable(std::string_view db, std::string_view table,
                                            const std::vector<std::string>& parts) const {
  std::string db_name(db), table_name(table);
  if (db_name.empty()) {
    if (size_t dot = table_name.find('.'); dot != std::string::npos) {
      db_name = table_name.substr(0, dot);
      table_name = table_name.substr(dot + 1);
    }
  }
  std::vector<std::string> close;
  if (!db_name.empty() || Databases.size() < 2) {
    auto r = FindTable(*this, db_name, table_name, close);
    if (!r.ok()) {
      if (r.error() == base::ErrNotFound()) return NotFound(*this, table_name, close);
      return r.error();
    }
    return Trim(std::move(*r), parts);
  }
  std::vector<TableResult> found;
  for (const auto& d : Databases) {
    auto r = FindTable(*this, d.Name, table_name, close);
    if (r.ok()) found.push_back(std::move(*r));
    // A database without a readable schema is passed over: another may hold the table.
  }
  if (found.empty()) return NotFound(*this, table_name, close);
  if (found.size() > 1) {
    std::string names;
    for (const auto& r : found) names += (names.empty() ? "" : ", ") + r.Database;
    return base::Errorf("table %q is in several databases (%s): say which one", table_name, names);
  }
  return Trim(std::move(found[0]), parts);
}

}  // namespace vexo::schema
