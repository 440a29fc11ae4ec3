// The join-field guess: a .df has no foreign keys, so related fields are found by their names
// and data types, with the project's role patterns.
#include "internal/schema/relations.h"

#include <re2/re2.h>

#include <algorithm>

#include "internal/base/format.h"
#include "internal/schema/catalog.h"
#include "internal/schema/names.h"

namespace vexo::schema {
namespace {

// Copied into the Note of every RelationsResult, so callers see that each candidate is a guess
// from names and types.
constexpr const char* kRelationsNote =
    "Heuristic: .df files have no foreign keys. Matches come from field names (same name and data "
    "type, and the configured relations.rolePatterns); check labels and code before relying on "
    "one.";

// The shape that base::json::Decode fills from the raw `relations` setting. JsonFields ties the
// JSON keys to the two lists of pattern strings, which are compiled afterwards.
struct RawRules {
  std::vector<std::string> RolePatterns;
  std::vector<std::string> IgnoreFields;
  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("rolePatterns", &RawRules::RolePatterns),
                      json::Field("ignoreFields", &RawRules::IgnoreFields)};
  }
};

// The "(?i)" prefix makes each pattern match without regard to case, so "^audit" ignores
// "AUDIT_user". Errors are not logged but returned as the Result's error.
base::Result<std::shared_ptr<const re2::RE2>> Compile(const std::string& pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>("(?i)" + pattern, options);
  if (!re->ok()) return base::Error::New(re->error());
  return std::shared_ptr<const re2::RE2>(re);
}

// A key is a field that is the sole component of an active unique index. A unique index of two
// fields, or an inactive one, makes no key.
bool IsKey(std::string_view field, const Table& table) {
  return std::any_of(table.Indexes.begin(), table.Indexes.end(), [&](const Index& i) {
    return i.Unique && !i.Inactive && i.Fields.size() == 1 && SameName(i.Fields[0].Name, field);
  });
}

// Only the first component of an active, non-word index counts. A field that sits later in an
// index, such as OrderNum in CustOrder, is not Indexed.
bool Indexed(std::string_view field, const Table& table) {
  return std::any_of(table.Indexes.begin(), table.Indexes.end(), [&](const Index& i) {
    return !i.Inactive && !i.Word && !i.Fields.empty() && SameName(i.Fields[0].Name, field);
  });
}

// Unlike Indexed, any component position counts. FindRelations uses this to choose which fields to
// examine when no field is named.
bool InActiveIndex(std::string_view field, const Table& table) {
  for (const Index& i : table.Indexes) {
    if (i.Inactive || i.Word) continue;
    for (const IndexField& c : i.Fields) {
      if (SameName(c.Name, field)) return true;
    }
  }
  return false;
}

// The sort order of kinds: references first, then sameKey, then referencedBy, and shared or any
// other kind last.
int Rank(std::string_view kind) {
  if (kind == "references") return 0;
  if (kind == "sameKey") return 1;
  if (kind == "referencedBy") return 2;
  return 3;
}

struct Candidate {
  RelatedField Field;
  // The last tie-breaker in the sort, after role match, kind rank and Indexed.
  std::string SortKey;  // "db.table" lower-cased
};

// Why a database's schema can't be read, as a problem of the result. A database whose only
// schema is its schemaFile can't be dumped by vexo-db-refresh-schema, so the fix is the user's.
std::string UnreadableSchema(const config::Database& d, const Source& src, const base::Error& err) {
  std::string out = "database " + d.Name + ": " + err.message();
  // Under this rule, legacy (a schemaFile with no connect) gets the hint, while hr (with "-db hr")
  // gets only the error.
  if (src.Kind == "schemaFile" && d.Connect.empty()) {
    out += base::Format(
        " (%s is its only schema and it has no connect setting, so vexo-db-refresh-schema can't "
        "dump it: dump its definitions again in UTF-8 with OpenEdge's Data Dictionary into that "
        "file, or give the database a connect setting and run vexo-db-refresh-schema)",
        src.File);
  }
  return out;
}

}  // namespace

// The patterns are tried in their configured order, and the first one with a non-empty base wins.
std::pair<std::string, std::string> RelationRules::Split(std::string_view name) const {
  for (const auto& re : RolePatterns) {
    const auto& groups = re->NamedCapturingGroups();
    auto base_group = groups.find("base");
    if (base_group == groups.end()) continue;
    // RE2 fills slot 0 with the whole match and one slot per capturing group, so it needs the
    // group count plus one.
    int n = re->NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> match(static_cast<size_t>(n));
    // The match is unanchored, so a pattern matches anywhere in the name unless it anchors itself
    // with ^ or $.
    if (!re->Match(re2::StringPiece(name.data(), name.size()), 0, name.size(), RE2::UNANCHORED,
                   match.data(), n)) {
      continue;
    }
    const re2::StringPiece& base = match[static_cast<size_t>(base_group->second)];
    // An empty base falls through to the next pattern. For example, "^x(?P<base>y?)" matches "xz"
    // with base "", so "xz" comes back unsplit.
    if (base.empty()) continue;
    std::string role;
    if (auto role_group = groups.find("role"); role_group != groups.end()) {
      const re2::StringPiece& r = match[static_cast<size_t>(role_group->second)];
      // A role group that took no part in the match has null data, so the role stays empty.
      if (r.data() != nullptr) role = std::string(r);
    }
    return {std::string(base), role};
  }
  return {std::string(name), ""};
}

// PartialMatch finds the pattern anywhere in the name unless it is anchored.
bool RelationRules::Ignored(std::string_view name) const {
  return std::any_of(IgnoreFields.begin(), IgnoreFields.end(), [&](const auto& re) {
    return RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), *re);
  });
}

bool RelationRules::RoleQualified(std::string_view name) const {
  // SameName compares without regard to case, so a split that only changes letter case does not
  // count as role-qualified.
  return !SameName(Split(name).first, name);
}

base::Result<RelationRules> ParseRelationRules(
    const std::map<std::string, base::json::Value>& raw) {
  RelationRules rules;
  // An empty setting yields rules with no patterns, so Split returns every name unchanged and
  // Ignored is always false.
  if (raw.empty()) return rules;
  base::json::Value tree = base::json::Value::object();
  // The decoder reads one JSON object, so the map's entries are copied into one.
  for (const auto& [k, v] : raw) tree[k] = v;
  auto decoded = base::json::Decode<RawRules>(tree);
  if (!decoded.ok()) return base::Errorf("relations: %w", decoded.error());
  for (const std::string& p : decoded->RolePatterns) {
    auto re = Compile(p);
    if (!re.ok()) return base::Errorf("relations.rolePatterns: %w", re.error());
    // Checked here so that every stored role pattern has a base group for Split to read.
    if ((*re)->NamedCapturingGroups().count("base") == 0) {
      return base::Errorf("relations.rolePatterns: %q has no (?P<base>…) group", p);
    }
    rules.RolePatterns.push_back(std::move(*re));
  }
  for (const std::string& p : decoded->IgnoreFields) {
    auto re = Compile(p);
    if (!re.ok()) return base::Errorf("relations.ignoreFields: %w", re.error());
    rules.IgnoreFields.push_back(std::move(*re));
  }
  return rules;
}

base::Result<RelationsResult> Catalog::FindRelations(std::string_view db, std::string_view table,
                                                     std::string_view field, int64_t limit) const {
  // Rules are compiled from Relations on each call, so a bad setting fails every call, even one
  // that no pattern would touch.
  auto rules = ParseRelationRules(Relations);
  if (!rules.ok()) return rules.error();
  auto found = GetTable(db, table, {});
  if (!found.ok()) return found.error();
  const Table& own = found->Table;

  std::vector<const Field*> examined;
  // A named field is examined whatever its indexes or ignore patterns. Otherwise a field is
  // examined only if it is in an active non-word index or a role pattern splits it.
  if (!field.empty()) {
    const Field* f = own.Field(field);
    if (f == nullptr) {
      return base::Errorf("table %s.%s has no field %q", found->Database, own.Name, field);
    }
    examined.push_back(f);
  } else {
    for (const Field& f : own.Fields) {
      if (InActiveIndex(f.Name, own) || rules->RoleQualified(f.Name)) examined.push_back(&f);
    }
  }

  // Every table of every database that has a readable schema, with its database's configured
  // name. One that can't be read is a problem of its own database, not of the call.
  RelationsResult out;
  // keep holds the loaded schemas, so the Table pointers in all stay valid until the function
  // returns.
  std::vector<std::shared_ptr<const Database>> keep;
  std::vector<std::pair<std::string, const Table*>> all;
  for (const auto& d : Databases) {
    Source src = SourceOf(d);
    // A database with no schema path is skipped with no problem recorded.
    if (src.Path.empty()) continue;
    auto schema = Load(src.Path, src.Kind == "cache", Ctx, Words);
    if (!schema.ok()) {
      out.Problems.push_back(UnreadableSchema(d, src, schema.error()));
      continue;
    }
    for (const Table& t : (*schema)->Tables) all.emplace_back(d.Name, &t);
    keep.push_back(std::move(*schema));
  }

  out.Database = found->Database;
  out.Table = own.Name;
  out.Note = kRelationsNote;
  // A limit of zero or less means 30.
  if (limit < 1) limit = 30;
  for (const Field* f : examined) {
    // Ignore patterns drop examined fields only when no field is named.
    if (field.empty() && rules->Ignored(f->Name)) continue;
    FieldRelations fr;
    fr.Field = f->Name;
    fr.DataType = f->DataType;
    fr.Key = IsKey(f->Name, own);
    auto [base, role] = rules->Split(f->Name);
    if (!SameName(base, f->Name)) {
      fr.Refers = base;
      fr.Role = role;
    }
    std::vector<Candidate> candidates;
    for (const auto& [db_name, t] : all) {
      // Only the table itself is excluded; a table of the same name in another database is still a
      // candidate.
      if (SameName(db_name, found->Database) && SameName(t->Name, own.Name)) continue;
      for (const Field& g : t->Fields) {
        if (!SameName(g.DataType, f->DataType) || rules->Ignored(g.Name)) continue;
        auto [g_base, g_role] = rules->Split(g.Name);
        // A candidate relates in one of three ways: it has the same name, its name is this field's
        // base, or its own base is this field's name. For example, Invoice.CUST_ID_BILL splits to
        // CUST_ID, so it matches Customer.CUST_ID in both directions.
        if (!SameName(g.Name, f->Name) && !SameName(g.Name, base) && !SameName(g_base, f->Name)) {
          continue;
        }
        RelatedField r;
        r.Database = db_name;
        r.Table = t->Name;
        r.Label = t->Label;
        r.Field = g.Name;
        r.Indexed = Indexed(g.Name, *t);
        bool candidate_key = IsKey(g.Name, *t);
        // If both sides are keys the kind is sameKey, only this side gives referencedBy, only the
        // candidate gives references, and neither gives shared.
        r.Kind = fr.Key ? (candidate_key ? "sameKey" : "referencedBy")
                        : (candidate_key ? "references" : "shared");
        if (r.Kind == "references") {
          if (!role.empty()) {
            r.Role = role;
            // The role is matched against the table name; for example, role BILL is found in
            // "billingcustomer", so BillingCustomer gets RoleMatch.
            r.RoleMatch = LowerName(t->Name).find(LowerName(role)) != std::string::npos;
          }
        } else if (!g_role.empty()) {
          r.Role = g_role;
        }
        candidates.push_back(Candidate{std::move(r), LowerName(db_name + "." + t->Name)});
      }
    }
    // With no field named, a field whose candidates are none, or only shared, is left out of the
    // result.
    if (field.empty()) {
      bool only_shared = std::all_of(candidates.begin(), candidates.end(),
                                     [](const Candidate& c) { return c.Field.Kind == "shared"; });
      if (candidates.empty() || only_shared) continue;
    }
    // The stable sort keeps the fields of one table in their schema order when every key ties. For
    // example, Card and Customer are both indexed references, so "s.card" comes first.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) {
                       if (a.Field.RoleMatch != b.Field.RoleMatch) return a.Field.RoleMatch;
                       int ra = Rank(a.Field.Kind), rb = Rank(b.Field.Kind);
                       if (ra != rb) return ra < rb;
                       if (a.Field.Indexed != b.Field.Indexed) return a.Field.Indexed;
                       return a.SortKey < b.SortKey;
                     });
    // For example, 45 candidates with the default limit of 30 keep 30 and set More to 15.
    if (static_cast<int64_t>(candidates.size()) > limit) {
      fr.More = static_cast<int64_t>(candidates.size()) - limit;
      candidates.resize(static_cast<size_t>(limit));
    }
    for (auto& c : candidates) fr.Related.push_back(std::move(c.Field));
    out.Fields.push_back(std::move(fr));
  }
  return out;
}

}  // namespace vexo::schema
