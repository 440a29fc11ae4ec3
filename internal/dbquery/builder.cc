/*
 * Turns the joined, exists and not-exists tables of one data query into ABL record phrases and
 * companion queries. Resolve finds a table in the builder's database or one of its aliases through
 * the catalog, then applies the excluded check. FindParent chooses the OF parent and its key
 * fields, and CheckedWhere checks a WHERE against every table added so far. AddJoin pushes onto
 * tables_ only after each of these steps succeeds. Check builds a QueryCheck whose references to
 * other tables become numbered placeholders, and Display writes that check back as NOT CAN-FIND
 * text.
 */
#include "internal/dbquery/builder.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/schema/names.h"

namespace vexo::dbquery {
namespace {

// The 1-based number of a reference, added at the end when it isn't there yet.
size_t RefNumber(std::vector<std::string>& refs, const std::string& ref) {
  // Linear search, so a reference that is already listed keeps its number: with refs
  // {"Customer.CustNum"}, "Item.ItemNum" is appended and gets 2, and asking for "Customer.CustNum"
  // again gives 1.
  auto it = std::find(refs.begin(), refs.end(), ref);
  if (it != refs.end()) return static_cast<size_t>(it - refs.begin()) + 1;
  refs.push_back(ref);
  return refs.size();
}

}  // namespace

std::vector<std::string> OfFields(const schema::Table& added, const schema::Table& parent) {
  // The parent's unique index is tried first, then the added table's. For Customer as the parent
  // of Order, Customer's CustNum index gives {"CustNum"}. With the roles swapped, Order's OrderNum
  // index isn't in Customer, so the second call finds CustNum.
  std::vector<std::string> fields = schema::KeyFields(parent, added);
  if (fields.empty()) fields = schema::KeyFields(added, parent);
  return fields;
}

std::string Display(const worker::QueryCheck& check) {
  std::string text = check.Prepare;
  // Numbers are replaced from highest to lowest, so a lower placeholder such as &1 never matches
  // the front of a longer one such as &12.
  for (size_t n = check.Refs.size(); n >= 1; --n) {
    std::string placeholder = "&" + std::to_string(n);
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + check.Refs[n - 1].size())) {
      text.replace(at, placeholder.size(), check.Refs[n - 1]);
    }
  }
  constexpr std::string_view kForEach = "FOR EACH ";
  // Only an exact, upper-case leading "FOR EACH " is dropped, so "FOR EACH Order NO-LOCK WHERE …"
  // becomes "NOT CAN-FIND(FIRST Order NO-LOCK WHERE …)".
  if (text.rfind(kForEach, 0) == 0) text.erase(0, kForEach.size());
  return "NOT CAN-FIND(FIRST " + text + ")";
}

Builder::Builder(std::string database, std::vector<std::string> aliases,
                 const schema::Catalog& catalog, ExcludedCheck excluded, schema::Table first,
                 FieldCheck fields)
    : database_(std::move(database)),
      aliases_(std::move(aliases)),
      catalog_(catalog),
      excluded_(std::move(excluded)),
      fields_(std::move(fields)) {
  // The first table stays at the front of tables_: FindParent defaults OF to it, and SortBy in
  // query.cc treats it as the unqualified table.
  tables_.push_back(std::move(first));
}

std::vector<const schema::Table*> Builder::Tables() const {
  std::vector<const schema::Table*> out;
  // These pointers remain valid while later tables are pushed, because tables_ is a deque that
  // only grows at its end.
  for (const schema::Table& t : tables_) out.push_back(&t);
  return out;
}

std::string Builder::Names() const {
  std::string out;
  for (const schema::Table& t : tables_) out += (out.empty() ? "" : ", ") + t.Name;
  return out;
}

base::Result<schema::Table> Builder::Resolve(std::string_view raw) const {
  std::string_view name = base::TrimSpace(raw);
  if (name.empty()) return base::Error::New("a joined or related table has no name");
  // The text before the first dot must be the builder's database or one of its aliases under
  // SameName: "sp.Item" and "SPORTS.salesrep" pass, and "hr.Order" is refused.
  if (size_t dot = name.find('.'); dot != std::string_view::npos) {
    std::string_view db = name.substr(0, dot);
    bool ours = schema::SameName(db, database_) ||
                std::any_of(aliases_.begin(), aliases_.end(),
                            [&](const std::string& a) { return schema::SameName(db, a); });
    if (!ours) {
      return base::Errorf("%s: tables of one query must be in the same database (%s)",
                          base::Bounded(name), database_);
    }
    name = name.substr(dot + 1);
  }
  // The bare name is always looked up in the builder's own database, and any catalog error is
  // returned unchanged, including its suggestion for a misspelled name.
  auto found = catalog_.GetTable(database_, name, {});
  if (!found.ok()) return found.error();
  if (excluded_) {
    // The excluded check receives "db.Table" in the catalog's spelling, whatever case the caller
    // used.
    if (base::Error err = excluded_(found->Database + "." + found->Table.Name)) return err;
  }
  return std::move(found->Table);
}

const schema::Table* Builder::InQuery(std::string_view name) const {
  // Whitespace and any qualifier are dropped and names compare with SameName, so "customer" and
  // "sports.Customer" both find Customer.
  std::string_view bare = base::Unqualified(base::TrimSpace(name));
  for (const schema::Table& t : tables_) {
    if (schema::SameName(t.Name, bare)) return &t;
  }
  return nullptr;
}

base::Result<std::optional<Builder::Parent>> Builder::FindParent(const schema::Table& added,
                                                                 std::string_view of_raw,
                                                                 std::string_view where) const {
  std::string of(base::TrimSpace(of_raw));
  // With no OF, a non-empty WHERE means the tables are related only by that WHERE and there is no
  // parent. With no WHERE either, the first table becomes the parent, so a bare "Order" gives "OF
  // Customer".
  if (of.empty()) {
    if (!base::TrimSpace(where).empty())
      return std::optional<Parent>();  // the WHERE relates the tables
    of = tables_.front().Name;
  }
  const schema::Table* parent = InQuery(of);
  if (parent == nullptr) {
    return base::Errorf("%s: 'of' names %s, which isn't a table of the query before it (%s)",
                        added.Name, base::Bounded(of), Names());
  }
  std::vector<std::string> fields = OfFields(added, *parent);
  if (fields.empty()) {
    return base::Errorf(
        "%s OF %s isn't possible: no unique index of either table has all its fields in the "
        "other (same names and types). Relate them with 'where' instead, e.g. %s.<field> = "
        "%s.<field> (vexo-db-find-relations suggests the fields)",
        added.Name, parent->Name, added.Name, parent->Name);
  }
  // OF compares these fields of both tables as a WHERE would: a masked one among them would be
  // confirmed by every row the relation keeps.
  if (fields_) {
    // Each OF field is passed to fields_ once for each of the two tables; a table that lacks the
    // field is skipped for it.
    for (const std::string& name : fields) {
      for (const schema::Table* t : {&added, parent}) {
        const schema::Field* f = t->Field(name);
        if (f == nullptr) continue;
        if (base::Error err = fields_(*t, *f)) {
          return base::Errorf("%s OF %s: %w", added.Name, parent->Name, err);
        }
      }
    }
  }
  return std::optional<Parent>(Parent{parent, std::move(fields)});
}

base::Result<std::string> Builder::CheckedWhere(std::string_view where, const schema::Table& table,
                                                const Qualifier& qualifier) const {
  // A blank WHERE gives empty text without calling CheckWhere. Otherwise CheckWhere receives every
  // table added so far, which is why a WHERE may name earlier tables.
  if (base::TrimSpace(where).empty()) return std::string();
  return CheckWhere(where, database_, aliases_, table, qualifier, Tables(), fields_);
}

base::Result<std::pair<schema::Table, std::string>> Builder::AddJoin(std::string_view table,
                                                                     std::string_view of,
                                                                     std::string_view where,
                                                                     bool first, bool outer) {
  auto added = Resolve(table);
  if (!added.ok()) return added.error();
  // The duplicate test comes before the size test, so a table already in the query is reported as
  // a duplicate even when the query is full.
  if (InQuery(added->Name) != nullptr) {
    return base::Errorf("%s is already in the query: a table can appear once", added->Name);
  }
  // The count includes the first table: with kMaxTables at 4, three joins succeed and a fourth is
  // refused.
  if (tables_.size() >= kMaxTables) {
    return base::Errorf("a query joins at most %d tables (the first, joins and exists together)",
                        kMaxTables);
  }
  auto parent = FindParent(*added, of, where);
  if (!parent.ok()) return parent.error();
  // A join's WHERE is built with the Qualified qualifier, while Check passes one that turns other
  // tables' fields into placeholders.
  auto checked = CheckedWhere(where, *added, Qualified);
  if (!checked.ok()) return base::Errorf("%s: %w", added->Name, checked.error());

  // The parts always come in this order: FIRST or EACH, OF, NO-LOCK, WHERE, OUTER-JOIN. For
  // example: ", EACH Item NO-LOCK WHERE Item.ItemNum = Order.OrderNum OUTER-JOIN".
  std::string phrase = (first ? ", FIRST " : ", EACH ") + added->Name;
  if (*parent) phrase += " OF " + (*parent)->Table->Name;
  phrase += " NO-LOCK";
  if (!checked->empty()) phrase += " WHERE " + *checked;
  if (outer) phrase += " OUTER-JOIN";
  // This is the only place tables_ grows. A copy is pushed because *added is then moved into the
  // result.
  tables_.push_back(*added);
  return std::pair{std::move(*added), std::move(phrase)};
}

base::Result<worker::QueryCheck> Builder::Check(std::string_view table, std::string_view of,
                                                std::string_view where) {
  // Unlike AddJoin, this neither refuses a table that is already in the query nor counts toward
  // kMaxTables, and tables_ stays unchanged.
  auto filter = Resolve(table);
  if (!filter.ok()) return filter.error();
  auto parent = FindParent(*filter, of, where);
  if (!parent.ok()) return parent.error();

  std::vector<std::string> refs, conditions;
  if (*parent) {
    // The OF fields become the first conditions, each comparing the filter's field with a numbered
    // reference to the parent's field: Order OF Customer gives "Order.CustNum = &1" with refs
    // {"Customer.CustNum"}.
    for (const std::string& field : (*parent)->Fields) {
      size_t n = RefNumber(refs, (*parent)->Table->Name + "." + field);
      conditions.push_back(filter->Name + "." + field + " = &" + std::to_string(n));
    }
  }
  // Shares refs with the OF conditions, so a field named in both the OF and the WHERE uses the
  // same placeholder.
  Qualifier placeholder = [&refs](const schema::Table& t, const schema::Field& f) {
    return "&" + std::to_string(RefNumber(refs, t.Name + "." + f.Name));
  };
  auto checked = CheckedWhere(where, *filter, placeholder);
  if (!checked.ok()) return base::Errorf("%s: %w", filter->Name, checked.error());
  // Parentheses keep any OR inside the WHERE from binding across the AND that joins it to the OF
  // conditions.
  if (!checked->empty()) conditions.push_back("(" + *checked + ")");
  // The limit is checked once every reference is numbered: nine distinct references pass, and a
  // tenth fails.
  if (refs.size() > kMaxReferences) {
    return base::Errorf("%s: a not-exists filter may use at most %d fields of the query's tables",
                        filter->Name, kMaxReferences);
  }
  // For example, "FOR EACH Order NO-LOCK WHERE Order.CustNum = &1 AND (…)"; with no conditions
  // there is no WHERE at all.
  std::string prepare = "FOR EACH " + filter->Name + " NO-LOCK";
  for (size_t i = 0; i < conditions.size(); ++i) {
    prepare += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  }
  return worker::QueryCheck{filter->Name, std::move(prepare), std::move(refs)};
}

}  // namespace vexo::dbquery
