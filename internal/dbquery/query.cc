/*
 * Runs one data query from start to finish. It checks policy, resolves the first table, and
 * refuses excluded tables and databases without a connect setting. It then builds the ABL FOR EACH
 * statement in a Plan, sends it to the worker, logs it, and shapes the answer. Run calls the
 * helpers in a fixed order: StartStatement, AddJoins, copying the builder's tables into
 * plan.Tables, AddFields unless counting, the BY phrases, SetLimits, worker::Query, LogQuery and
 * ShapeAnswer. AddFields and SortBy read plan.Tables, so that copy must come first. Masked fields
 * are kept out of WHERE, OF and BY, and their row values are replaced with "***".
 */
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

// Placed unchanged in every result.
constexpr const char* kNote =
    "Read NO-LOCK, with the table's FIND triggers disabled: rows may be in the middle of a change "
    "by another user. If the index is WHOLE-INDEX, the same WHERE in code reads the whole table "
    "too.";

// Kept small because the worker runs each not-exists filter as its own query for every row.
constexpr size_t kMaxNotExists = 3;

// Splits on ASCII whitespace and drops empty pieces: "  Name   DESCENDING " gives {"Name",
// "DESCENDING"}.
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
    // Each pattern is made case-insensitive with "(?i)". With log_errors off, RE2 doesn't log, and
    // the first pattern that fails to compile ends the call with RE2's error.
    auto re = std::make_shared<const re2::RE2>("(?i)" + p, options);
    if (!re->ok()) return base::Error::New(re->error());
    out.push_back(std::move(re));
  }
  return out;
}

base::Result<std::vector<std::string>> ResolveFields(const std::vector<std::string>& requested,
                                                     const schema::Table& table) {
  std::vector<std::string> out;
  if (requested.empty()) {
    // An empty request means every field of the table, in schema order.
    for (const schema::Field& f : table.Fields) out.push_back(f.Name);
    return out;
  }
  for (const std::string& r : requested) {
    // Only the name after the last "." counts: the field is the group's own, spelled as the
    // schema spells it, so a qualifier (another table's included) never reaches the query.
    const schema::Field* f = table.Field(base::Unqualified(r));
    if (f == nullptr) return base::Errorf("%s has no field %q", table.Name, r);
    // A repeat is dropped where it recurs, so {"Name", "x.Name"} gives {"Name"}; the name stored
    // is the schema's, not the caller's.
    if (std::find(out.begin(), out.end(), f->Name) == out.end()) out.push_back(f->Name);
  }
  return out;
}

base::Result<std::vector<std::string>> MaskedFields(const std::string& db_table,
                                                    const std::vector<std::string>& fields,
                                                    const std::vector<std::string>& patterns) {
  // The built-in mask always comes first, even with no configured patterns. A field is masked when
  // any pattern matches part of "db.Table.Field".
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
  // Only one word, or one word followed by the DESCENDING keyword, is accepted: "Name ASCENDING"
  // and "Name DESCENDING x" are refused.
  bool descending = words.size() == 2 && schema::IsKeyword(words[1], "DESCENDING");
  if (words.empty() || words.size() > 2 || (words.size() == 2 && !descending)) {
    return base::Errorf("sort by %q: expected a field, optionally followed by DESCENDING", phrase);
  }
  std::string_view word = words[0];
  // Without a dot, the field belongs to the query's first table.
  const schema::Table* table = tables.front();
  std::string_view field = word;
  if (size_t last = word.rfind('.'); last != std::string_view::npos) {
    std::string_view before = word.substr(0, last);
    // Only the last part before the field is compared with the query's tables, so
    // "sports.Order.OrderNum" sorts on Order.OrderNum.
    std::string_view table_name = base::Unqualified(before);
    auto it = std::find_if(tables.begin(), tables.end(), [&](const schema::Table* t) {
      return schema::SameName(t->Name, table_name);
    });
    if (it == tables.end()) {
      return base::Errorf("sort by %q: %s isn't a table of the query", phrase,
                          base::Bounded(table_name));
    }
    table = *it;
    field = word.substr(last + 1);
  }
  const schema::Field* f = table->Field(field);
  if (f == nullptr) return base::Errorf("sort by %q: %s has no such field", phrase, table->Name);
  if (check) {
    if (base::Error err = check(*table, *f)) return err;
  }
  // Written with the schema's spelling of both names, as in "Order.OrderNum DESCENDING".
  return table->Name + "." + f->Name + (descending ? " DESCENDING" : "");
}

std::pair<std::string, bool> SplitIndex(std::string_view text) {
  constexpr std::string_view kWhole = "WHOLE-INDEX";
  // The prefix test is case-sensitive: "WHOLE-INDEX,CustNum" gives {"CustNum", true},
  // "WHOLE-INDEX" gives {"", true}, and "CustNum" gives {"CustNum", false}.
  if (text.rfind(kWhole, 0) != 0) return {std::string(text), false};
  std::string_view rest = text.substr(kWhole.size());
  if (!rest.empty() && rest[0] == ',') rest.remove_prefix(1);
  return {std::string(rest), true};
}

namespace {

// The statement being built, and what the request and the answer need of it.
struct Plan {
  std::string Text;  // FOR EACH ... NO-LOCK, its joins, WHERE and BY
  // One entry for the first table and one for each join; exists filters add none, so their fields
  // are never returned.
  std::vector<std::pair<std::string, std::vector<std::string>>> Groups;  // table name, fields
  std::vector<const schema::Table*> Tables;                              // in the query's order
  worker::QueryRequest Request;
  // Masked columns by their position in the request, so that no value of one leaves this
  // package whatever the worker sends back.
  std::vector<size_t> MaskedColumns;
};

base::Error CheckAllowed(const worker::Session& session) {
  return session.PolicyRefusal("reading rows (they are sent to the AI provider)", "query");
}

// The check that refuses a table matched by one of the environment's query.excludeTables.
base::Result<ExcludedCheck> ExcludedTables(const config::Settings& settings,
                                           const base::Words& words) {
  auto patterns = Regexes(settings.Query.ExcludeTables);
  if (!patterns.ok()) return base::Errorf("query.excludeTables: %w", patterns.error());
  // The compiled patterns are copied into the check, which Run applies to the first table and
  // Builder to every joined and related table; a match against any part of "db.Table" refuses it.
  return ExcludedCheck([patterns = *patterns, query = words.Query](const std::string& name) {
    for (const auto& re : patterns) {
      if (RE2::PartialMatch(name, *re)) {
        return base::Errorf("%s is excluded from %s by the environment's query.excludeTables", name,
                            query);
      }
    }
    return base::Error();
  });
}

// The aliases of the configured database, which must say how to connect to it.
base::Result<std::vector<std::string>> ConnectedAliases(const worker::Session& session,
                                                        const std::string& database) {
  std::vector<std::string> aliases;
  // Every matching entry is visited, and the aliases of the last one are kept. If a matching entry
  // has no connect setting, the call fails; if no entry matches, the aliases are empty and there
  // is no error.
  for (const config::Database& db : session.Settings.Databases.List) {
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
  return aliases;
}

// A masked field may neither filter nor sort: each query would tell a little of its value
// (BEGINS '41', = '555-0100', the order of the rows), and the query log would keep the guess.
FieldCheck Unmasked(const std::string& database, const config::Settings& settings) {
  // Captures settings by reference, so the check must not outlive session.Settings. Each call
  // compiles the patterns again through MaskedFields.
  return [database, &settings](const schema::Table& t, const schema::Field& f) -> base::Error {
    auto masked = MaskedFields(database + "." + t.Name, {f.Name}, settings.Query.MaskFields);
    if (!masked.ok()) return masked.error();
    if (masked->empty()) return {};
    return base::Errorf("field %s is masked: it can't be used to filter or sort",
                        t.Name + "." + f.Name);
  };
}

// The statement's first table with the query's checked WHERE, and its column group.
base::Error StartStatement(const DataQuery& query, const std::string& database,
                           const std::vector<std::string>& aliases, const schema::Table& table,
                           const FieldCheck& unmasked, Plan& plan) {
  plan.Text = "FOR EACH " + table.Name + " NO-LOCK";
  if (!base::TrimSpace(query.Where).empty()) {
    // The first table's WHERE is checked with no qualifier and no other tables, so it can name
    // only that table's fields.
    auto checked = CheckWhere(query.Where, database, aliases, table, nullptr, {}, unmasked);
    if (!checked.ok()) return checked.error();
    plan.Text += " WHERE " + *checked;
  }
  // The requested field names are kept as given; AddFields resolves them once all tables are
  // known.
  plan.Groups.emplace_back(table.Name, query.Fields);
  return {};
}

// Adds the joins, the exists filters and the not-exists checks to the plan, in that order.
base::Error AddJoins(const DataQuery& query, Builder& builder, Plan& plan) {
  for (const Join& j : query.Joins) {
    // Each join's phrase is appended in request order, and the first failure stops everything,
    // leaving plan.Text partly built.
    auto joined = builder.AddJoin(j.Table, j.Of, j.Where, j.First, j.Outer);
    if (!joined.ok()) return joined.error();
    plan.Text += joined->second;
    plan.Groups.emplace_back(joined->first.Name, j.Fields);
  }
  for (const Related& r : query.Exists) {
    // An exists filter is a FIRST, inner join, so rows without a related row are dropped.
    auto joined = builder.AddJoin(r.Table, r.Of, r.Where, true, false);
    if (!joined.ok()) return joined.error();
    plan.Text += joined->second;
  }
  // The count is checked before any check is built.
  if (query.NotExists.size() > kMaxNotExists) {
    return base::Errorf(
        "a query has at most %d not-exists filters: each is a query run for every "
        "row",
        kMaxNotExists);
  }
  for (const Related& r : query.NotExists) {
    auto check = builder.Check(r.Table, r.Of, r.Where);
    if (!check.ok()) return check.error();
    plan.Request.Checks.push_back(std::move(*check));
  }
  return {};
}

// Adds each column group's fields to the request and the answer, noting the masked ones; the
// fields are bare for one table, else qualified.
base::Error AddFields(const std::string& database, const config::Settings& settings, Plan& plan,
                      Result& out) {
  // Names in the answer are bare only when the query has a single table; the request always uses
  // qualified names.
  const bool one_table = plan.Tables.size() == 1;
  for (const auto& [table_name, requested] : plan.Groups) {
    // Named anew for the lambda: clang before 16 can't capture a structured binding.
    const schema::Table* table =
        *std::find_if(plan.Tables.begin(), plan.Tables.end(),
                      [&name = table_name](const auto* t) { return t->Name == name; });
    auto fields = ResolveFields(requested, *table);
    if (!fields.ok()) return fields.error();
    auto masked = MaskedFields(database + "." + table->Name, *fields, settings.Query.MaskFields);
    if (!masked.ok()) return masked.error();
    for (const std::string& f : *fields) {
      std::string qualified = table->Name + "." + f;
      bool is_masked = std::find(masked->begin(), masked->end(), f) != masked->end();
      if (is_masked) {
        // The position is taken before the push, so it is this column's index both in
        // Request.Fields and in each returned row.
        plan.MaskedColumns.push_back(plan.Request.Fields.size());
        plan.Request.Masked.push_back(qualified);
        out.Masked.push_back(one_table ? f : qualified);
      }
      plan.Request.Fields.push_back(qualified);
      out.Fields.push_back(one_table ? f : qualified);
    }
  }
  return {};
}

// The request's tables, statement, page and the environment's limits (or their defaults).
void SetLimits(const DataQuery& query, const config::Settings& settings,
               const std::string& database, Plan& plan) {
  worker::QueryRequest& request = plan.Request;
  request.Database = database;
  for (const schema::Table* t : plan.Tables) request.Tables.push_back(t->Name);
  request.Prepare = plan.Text;
  // A negative offset becomes 0. A limit of 0 or less becomes 20, and a larger one is capped at
  // 200: 500 gives 200.
  request.Offset = std::max<int64_t>(query.Offset, 0);
  request.Limit = query.Limit <= 0 ? 20 : std::min<int64_t>(query.Limit, 200);
  request.Count = query.Count;
  // Values of 0 or less in the environment fall back to 1000000 rows, 2000 characters and 10
  // seconds.
  request.MaxCount = settings.Query.MaxCount > 0 ? settings.Query.MaxCount : 1000000;
  request.MaxChars = settings.Query.MaxChars > 0 ? settings.Query.MaxChars : 2000;
  request.Timeout =
      std::chrono::seconds(settings.Query.TimeoutSeconds > 0 ? settings.Query.TimeoutSeconds : 10);
}

// The indexes the worker chose: the first table's, each table's for several, each
// not-exists filter's, and the first table's indexes when it reads the whole table.
void ShapeIndexes(const worker::QueryResponse& answer, const Plan& plan, Result& out) {
  const bool one_table = plan.Tables.size() == 1;
  // Answer entries pair with plan.Tables by position, and any beyond the table count are ignored.
  // The first entry sets the result's Index, and the per-table list is filled only when there are
  // several tables.
  for (size_t i = 0; i < answer.Indexes.size() && i < plan.Tables.size(); ++i) {
    auto [index, whole] = SplitIndex(answer.Indexes[i]);
    if (i == 0) {
      out.Index = index;
      out.WholeIndex = whole;
    }
    if (!one_table) out.Indexes.push_back(TableIndex{plan.Tables[i]->Name, index, whole});
  }
  for (size_t i = 0; i < plan.Request.Checks.size(); ++i) {
    NotExistsFilter f;
    f.Filter = Display(plan.Request.Checks[i]);
    // A check without an answer entry keeps an empty index and WholeIndex false.
    if (i < answer.CheckIndexes.size()) {
      std::tie(f.Index, f.WholeIndex) = SplitIndex(answer.CheckIndexes[i]);
    }
    out.NotExists.push_back(std::move(f));
  }
  if (out.WholeIndex) {
    // Each index is listed as "Name (Field1, Field2)".
    for (const schema::Index& x : plan.Tables.front()->Indexes) {
      std::string names;
      for (const schema::IndexField& c : x.Fields) names += (names.empty() ? "" : ", ") + c.Name;
      out.TableIndexes.push_back(x.Name + " (" + names + ")");
    }
  }
}

// The rows, each an array, their masked columns written "***", and where the next page starts.
base::Error ShapeRows(worker::QueryResponse& answer, const Plan& plan, Result& out) {
  for (Value& row : answer.Rows) {
    // The first non-array row stops shaping with an error, and Run returns that error instead of
    // the rows.
    if (!row.is_array()) {
      return base::Errorf(
          "reading the worker's rows: %w",
          base::Errorf("a row is %s, not an array", base::json::detail::TypeName(row)));
    }
    for (size_t column : plan.MaskedColumns) {
      // A masked position beyond a short row's end is skipped.
      if (column < row.size()) row[column] = "***";
    }
    out.Rows.push_back(std::move(row));
  }
  out.Returned = static_cast<int64_t>(out.Rows.size());
  if (answer.HasMore) {
    out.HasMore = true;
    // For example, an offset of 40 with 20 rows returned gives a NextOffset of 60.
    out.NextOffset = plan.Request.Offset + out.Returned;
  }
  return {};
}

// The worker's answer shaped: the indexes, whether it stopped early, the truncated values,
// and the count or the rows.
base::Error ShapeAnswer(const DataQuery& query, worker::QueryResponse& answer, const Plan& plan,
                        Result& out) {
  ShapeIndexes(answer, plan, out);
  out.TimedOut = answer.Stopped;
  const bool one_table = plan.Tables.size() == 1;
  for (const std::string& t : answer.Truncated) {
    // Truncated column names are bare for one table, like the field names.
    out.Truncated.push_back(one_table ? std::string(base::Unqualified(t)) : t);
  }
  // A count query returns no rows: only the count and whether it was capped.
  if (query.Count) {
    out.Count = answer.Count;
    out.CountCapped = answer.Capped;
    return {};
  }
  return ShapeRows(answer, plan, out);
}

}  // namespace

base::Result<Result> Run(const base::Context& ctx, const worker::Session& session,
                         const schema::Catalog& catalog, const DataQuery& query) {
  const config::Settings& settings = session.Settings;
  if (base::Error err = CheckAllowed(session)) return err;
  if (base::TrimSpace(query.Table).empty())
    return base::Error::New("give a table: db.Table, or Table");
  auto found = catalog.GetTable("", query.Table, {});
  if (!found.ok()) return found.error();
  const std::string database = found->Database;
  const std::string full = database + "." + found->Table.Name;
  auto excluded = ExcludedTables(settings, session.Words);
  if (!excluded.ok()) return excluded.error();
  // The first table meets the same excluded check that Builder applies to the tables joined to it.
  if (base::Error err = (*excluded)(full)) return err;
  auto aliases = ConnectedAliases(session, database);
  if (!aliases.ok()) return aliases.error();

  Result out;
  out.Environment = session.Environment;
  out.Host = session.Remote();
  out.Table = full;
  out.Note = kNote;
  const FieldCheck unmasked = Unmasked(database, settings);
  // The builder gets both the excluded check and the masking check, so joins and filters obey the
  // same rules as the first table.
  Builder builder(database, *aliases, catalog, *excluded, found->Table, unmasked);

  Plan plan;
  if (base::Error err = StartStatement(query, database, *aliases, found->Table, unmasked, plan)) {
    return err;
  }
  if (base::Error err = AddJoins(query, builder, plan)) return err;
  // Taken only after every join and exists filter is added, because AddFields and SortBy look
  // tables up in this list.
  plan.Tables = builder.Tables();
  if (!query.Count) {
    if (base::Error err = AddFields(database, settings, plan, out)) return err;
  }
  for (const std::string& phrase : query.By) {
    auto by = SortBy(phrase, plan.Tables, unmasked);
    if (!by.ok()) return by.error();
    // BY phrases follow every join's record phrase, so the statement ends with its sort order.
    plan.Text += " BY " + *by;
  }
  SetLimits(query, settings, database, plan);
  out.Query = plan.Text;

  auto answer = worker::Query(ctx, session, plan.Request);
  // The log line is written for both outcomes, before an error is returned, with the answer or
  // null and the error.
  LogQuery(session.Root,
           LogLine(std::chrono::system_clock::now(), session.Environment, full, plan.Text,
                   query.Count, answer.ok() ? &*answer : nullptr, answer.error()));
  if (!answer.ok()) return answer.error();

  if (base::Error err = ShapeAnswer(query, *answer, plan, out)) return err;
  return out;
}

}  // namespace vexo::dbquery
