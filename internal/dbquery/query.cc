#include "internal/dbquery/query.h"

#include <re2/re2.h>

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/dbquery/query_log.h"
#include "internal/dbquery/where.h"
#include "internal/schema/names.h"

namespace vexo::dbquery {
namespace {

using base::json::Value;

constexpr const char* kNote =
    "Read NO-LOCK, with the table's FIND triggers disabled: rows may be in the middle of a change "
    "by another user. If the index is WHOLE-INDEX, the same WHERE in code reads the whole table "
    "too.";

constexpr size_t kMaxNotExists = 3;

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::string_view(" \t\r\n\v\f").find(s[i]) != std::string_view::npos)
      ++i;
    size_t start = i;
    while (i < s.size() && std::string_view(" \t\r\n\v\f").find(s[i]) == std::string_view::npos)
      ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace

base::Result<std::vector<std::shared_ptr<const re2::RE2>>> Regexes(
    const std::vector<std::string>& patterns) {
  std::vector<std::shared_ptr<const re2::RE2>> out;
  RE2::Options options;
  options.set_log_errors(false);
  for (const std::string& p : patterns) {
    auto re = std::make_shared<const re2::RE2>("(?i)" + p, options);
    if (!re->ok()) return base::Error::New(re->error());
    out.push_back(std::move(re));
  }
  return out;
}

namespace {

// Whether a requested field's qualifier ("Table." or "db.Table.") names `table` of `database`;
// a bare field has none and qualifies.
bool QualifiesTable(std::string_view requested, const schema::Table& table,
                    const std::string& database, const std::vector<std::string>& aliases) {
  size_t last = requested.rfind('.');
  if (last == std::string_view::npos) return true;
  std::string_view qualifier = requested.substr(0, last);
  size_t dot = qualifier.rfind('.');
  if (!schema::SameName(qualifier.substr(dot == std::string_view::npos ? 0 : dot + 1),
                        table.Name)) {
    return false;
  }
  if (dot == std::string_view::npos) return true;
  std::string_view db = qualifier.substr(0, dot);
  return schema::SameName(db, database) ||
         std::any_of(aliases.begin(), aliases.end(),
                     [&](const std::string& a) { return schema::SameName(db, a); });
}

}  // namespace

base::Result<std::vector<std::string>> ResolveFields(const std::vector<std::string>& requested,
                                                     const schema::Table& table,
                                                     const std::string& database,
                                                     const std::vector<std::string>& aliases) {
  std::vector<std::string> out;
  if (requested.empty()) {
    for (const schema::Field& f : table.Fields) out.push_back(f.Name);
    return out;
  }
  for (const std::string& r : requested) {
    // Another table's qualifier would otherwise fall away and return this table's field of the
    // same name, which the caller did not ask for.
    if (!QualifiesTable(r, table, database, aliases)) {
      return base::Errorf(
          "field %q names another table than %s: list a joined table's fields in its join's "
          "fields",
          r, table.Name);
    }
    const schema::Field* f = table.Field(Bare(r));
    if (f == nullptr) return base::Errorf("%s has no field %q", table.Name, r);
    if (std::find(out.begin(), out.end(), f->Name) == out.end()) out.push_back(f->Name);
  }
  return out;
}

base::Result<std::vector<std::string>> MaskedFields(const std::string& db_table,
                                                    const std::vector<std::string>& fields,
                                                    const std::vector<std::string>& patterns) {
  std::vector<std::string> all{kBuiltinMask};
  all.insert(all.end(), patterns.begin(), patterns.end());
  auto res = Regexes(all);
  if (!res.ok()) return base::Errorf("query.maskFields: %w", res.error());
  std::vector<std::string> out;
  for (const std::string& f : fields) {
    std::string full = db_table + "." + f;
    bool masked = std::any_of(res->begin(), res->end(),
                              [&](const auto& re) { return RE2::PartialMatch(full, *re); });
    if (masked) out.push_back(f);
  }
  return out;
}

base::Result<std::string> SortBy(std::string_view phrase,
                                 const std::vector<const schema::Table*>& tables,
                                 const FieldCheck& check) {
  auto words = Words(phrase);
  bool descending = words.size() == 2 && schema::IsKeyword(words[1], "DESCENDING");
  if (words.empty() || words.size() > 2 || (words.size() == 2 && !descending)) {
    return base::Errorf("sort by %q: expected a field, optionally followed by DESCENDING", phrase);
  }
  std::string_view word = words[0];
  const schema::Table* table = tables.front();
  std::string_view field = word;
  if (size_t last = word.rfind('.'); last != std::string_view::npos) {
    std::string_view before = word.substr(0, last);
    std::string_view table_name = Bare(before);
    auto it = std::find_if(tables.begin(), tables.end(), [&](const schema::Table* t) {
      return schema::SameName(t->Name, table_name);
    });
    if (it == tables.end()) {
      return base::Errorf("sort by %q: %s isn't a table of the query", phrase, table_name);
    }
    table = *it;
    field = word.substr(last + 1);
  }
  const schema::Field* f = table->Field(field);
  if (f == nullptr) return base::Errorf("sort by %q: %s has no such field", phrase, table->Name);
  if (check) {
    if (base::Error err = check(*table, *f)) return err;
  }
  return table->Name + "." + f->Name + (descending ? " DESCENDING" : "");
}

std::pair<std::string, bool> SplitIndex(std::string_view text) {
  constexpr std::string_view kWhole = "WHOLE-INDEX";
  if (text.rfind(kWhole, 0) != 0) return {std::string(text), false};
  std::string_view rest = text.substr(kWhole.size());
  if (!rest.empty() && rest[0] == ',') rest.remove_prefix(1);
  return {std::string(rest), true};
}

base::Result<Result> Run(const base::Context& ctx, const worker::Session& session,
                         const schema::Catalog& catalog, const DataQuery& query) {
  const config::Settings& settings = session.Settings;
  if (!settings.Policy.Query) {
    return base::Errorf(
        "vexo-db-query is disabled for environment %q: set `policy: { query: true }` for it in "
        "the VE-XO config (rows read are sent to the AI provider)",
        session.Environment);
  }
  if (base::TrimSpace(query.Table).empty())
    return base::Error::New("give a table: db.Table, or Table");
  auto found = catalog.GetTable("", query.Table, {});
  if (!found.ok()) return found.error();
  const std::string database = found->Database;
  const std::string full = database + "." + found->Table.Name;

  auto excluded_patterns = Regexes(settings.Query.ExcludeTables);
  if (!excluded_patterns.ok()) {
    return base::Errorf("query.excludeTables: %w", excluded_patterns.error());
  }
  ExcludedCheck excluded = [patterns = *excluded_patterns](const std::string& name) {
    for (const auto& re : patterns) {
      if (RE2::PartialMatch(name, *re)) {
        return base::Errorf(
            "%s is excluded from vexo-db-query by the environment's query.excludeTables", name);
      }
    }
    return base::Error();
  };
  if (base::Error err = excluded(full)) return err;

  std::vector<std::string> aliases;
  for (const config::Database& db : settings.Databases.List) {
    if (!schema::SameName(db.Name, database)) continue;
    if (db.Connect.empty()) {
      return base::Errorf(
          "database %s has no connect setting in environment %q, so VE-XO can't read its rows "
          "(its schema comes from %s). Ask the user for its connection parameters (-db name -H "
          "host -S port; -U user -P ${env:VARIABLE} if it needs a password) and add them as "
          "connect: to the database in .vexo/config.yaml. Don't look for them on the servers "
          "yourself",
          db.Name, session.Environment, db.SchemaFile.empty() ? "the schema cache" : db.SchemaFile);
    }
    aliases = db.Aliases;
  }

  Result out;
  out.Environment = session.Environment;
  out.Host = session.Remote();
  out.Table = full;
  out.Note = kNote;
  // A masked field may neither filter nor sort: each query would tell a little of its value
  // (BEGINS '41', = '555-0100', the order of the rows), and the query log would keep the guess.
  FieldCheck unmasked = [&](const schema::Table& t, const schema::Field& f) -> base::Error {
    auto masked = MaskedFields(database + "." + t.Name, {f.Name}, settings.Query.MaskFields);
    if (!masked.ok()) return masked.error();
    if (masked->empty()) return {};
    return base::Errorf("field %s is masked: it can't be used to filter or sort",
                        t.Name + "." + f.Name);
  };
  Builder builder(database, aliases, catalog, excluded, found->Table, unmasked);

  std::string text = "FOR EACH " + found->Table.Name + " NO-LOCK";
  if (!base::TrimSpace(query.Where).empty()) {
    auto checked = CheckWhere(query.Where, database, aliases, found->Table, nullptr, {}, unmasked);
    if (!checked.ok()) return checked.error();
    text += " WHERE " + *checked;
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;  // table name, fields
  groups.emplace_back(found->Table.Name, query.Fields);
  for (const Join& j : query.Joins) {
    auto joined = builder.AddJoin(j.Table, j.Of, j.Where, j.First, j.Outer);
    if (!joined.ok()) return joined.error();
    text += joined->second;
    groups.emplace_back(joined->first.Name, j.Fields);
  }
  for (const Related& r : query.Exists) {
    auto joined = builder.AddJoin(r.Table, r.Of, r.Where, true, false);
    if (!joined.ok()) return joined.error();
    text += joined->second;
  }
  if (query.NotExists.size() > kMaxNotExists) {
    return base::Errorf(
        "a query has at most %d not-exists filters: each is a query run for every "
        "row",
        kMaxNotExists);
  }
  worker::QueryRequest request;
  for (const Related& r : query.NotExists) {
    auto check = builder.Check(r.Table, r.Of, r.Where);
    if (!check.ok()) return check.error();
    request.Checks.push_back(std::move(*check));
  }
  std::vector<const schema::Table*> tables = builder.Tables();
  bool one_table = tables.size() == 1;

  // Masked columns by their position in the request, so that no value of one leaves this
  // function whatever the worker sends back.
  std::vector<size_t> masked_columns;
  if (!query.Count) {
    for (const auto& [table_name, requested] : groups) {
      // Named anew for the lambda: clang before 16 can't capture a structured binding.
      const schema::Table* table =
          *std::find_if(tables.begin(), tables.end(),
                        [&name = table_name](const auto* t) { return t->Name == name; });
      auto fields = ResolveFields(requested, *table, database, aliases);
      if (!fields.ok()) return fields.error();
      auto masked = MaskedFields(database + "." + table->Name, *fields, settings.Query.MaskFields);
      if (!masked.ok()) return masked.error();
      for (const std::string& f : *fields) {
        std::string qualified = table->Name + "." + f;
        bool is_masked = std::find(masked->begin(), masked->end(), f) != masked->end();
        if (is_masked) {
          masked_columns.push_back(request.Fields.size());
          request.Masked.push_back(qualified);
          out.Masked.push_back(one_table ? f : qualified);
        }
        request.Fields.push_back(qualified);
        out.Fields.push_back(one_table ? f : qualified);
      }
    }
  }
  for (const std::string& phrase : query.By) {
    auto by = SortBy(phrase, tables, unmasked);
    if (!by.ok()) return by.error();
    text += " BY " + *by;
  }

  request.Database = database;
  for (const schema::Table* t : tables) request.Tables.push_back(t->Name);
  request.Prepare = text;
  request.Offset = std::max<int64_t>(query.Offset, 0);
  request.Limit = query.Limit <= 0 ? 20 : std::min<int64_t>(query.Limit, 200);
  request.Count = query.Count;
  request.MaxCount = settings.Query.MaxCount > 0 ? settings.Query.MaxCount : 1000000;
  request.MaxChars = settings.Query.MaxChars > 0 ? settings.Query.MaxChars : 2000;
  request.Timeout =
      std::chrono::seconds(settings.Query.TimeoutSeconds > 0 ? settings.Query.TimeoutSeconds : 10);
  out.Query = text;

  auto answer = worker::Query(ctx, session, request);
  LogQuery(session.Root, LogLine(std::chrono::system_clock::now(), session.Environment, full, text,
                                 query.Count, answer.ok() ? &*answer : nullptr, answer.error()));
  if (!answer.ok()) return answer.error();

  for (size_t i = 0; i < answer->Indexes.size() && i < tables.size(); ++i) {
    auto [index, whole] = SplitIndex(answer->Indexes[i]);
    if (i == 0) {
      out.Index = index;
      out.WholeIndex = whole;
    }
    if (!one_table) out.Indexes.push_back(TableIndex{tables[i]->Name, index, whole});
  }
  for (size_t i = 0; i < request.Checks.size(); ++i) {
    NotExistsFilter f;
    f.Filter = Display(request.Checks[i]);
    if (i < answer->CheckIndexes.size()) {
      std::tie(f.Index, f.WholeIndex) = SplitIndex(answer->CheckIndexes[i]);
    }
    out.NotExists.push_back(std::move(f));
  }
  if (out.WholeIndex) {
    for (const schema::Index& x : tables.front()->Indexes) {
      std::string names;
      for (const schema::IndexField& c : x.Fields) names += (names.empty() ? "" : ", ") + c.Name;
      out.TableIndexes.push_back(x.Name + " (" + names + ")");
    }
  }
  out.TimedOut = answer->Stopped;
  for (const std::string& t : answer->Truncated) {
    out.Truncated.push_back(one_table ? std::string(Bare(t)) : t);
  }
  if (query.Count) {
    out.Count = answer->Count;
    out.CountCapped = answer->Capped;
    return out;
  }
  for (Value& row : answer->Rows) {
    if (!row.is_array()) {
      return base::Errorf(
          "reading the worker's rows: %w",
          base::Errorf("a row is %s, not an array", base::json::detail::TypeName(row)));
    }
    for (size_t column : masked_columns) {
      if (column < row.size()) row[column] = "***";
    }
    out.Rows.push_back(std::move(row));
  }
  out.Returned = static_cast<int64_t>(out.Rows.size());
  if (answer->HasMore) {
    out.HasMore = true;
    out.NextOffset = request.Offset + out.Returned;
  }
  return out;
}

}  // namespace vexo::dbquery
