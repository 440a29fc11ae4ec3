// New datasets over database tables: one temp-table include per table and the dataset include
// that includes them and relates them.
//
// Failures, in the order they are checked: "%s: expected a %s file", "give the dataset's
// tables", "at most 12 tables", the table look-up's error, "%s %q is not a valid ABL name" (a
// temp-table), "two temp-tables are named %s: give one a name", "%s has no field %s", "%s is not
// under any PROPATH entry, so it can't be included by name" (a temp-table include), "%s %q is
// not a valid ABL name" (the dataset), the rendering errors, and the PROPATH error of the dataset
// include itself.
#include <algorithm>
#include <memory>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/generate/data.h"
#include "internal/generate/project.h"
#include "internal/generate/text.h"
#include "internal/platform/path.h"

namespace vexo::generate {

namespace {

using base::EqualFold;

// Checked right after the empty-list check, so 13 tables fail with "at most 12 tables" before any
// look-up, while 12 pass.
constexpr size_t kMaxTables = 12;

// One table of the dataset while it is put together.
struct TableWork {
  // Filled by moving the look-up's table in; Dataset keeps each TableWork behind a unique_ptr so
  // that growing its vector never moves a Schema that Selected points into.
  schema::Table Schema;
  std::vector<const schema::Field*> Selected;  // point into `schema`, so a TableWork isn't copied
  // Built up while Dataset walks the tables, then both encoded for that table's "temp-table"
  // include and copied into the dataset's TempTables.
  TempTableData Data;
  std::string Include;  // the include file's absolute path
};

// A case-insensitive check of a name against the chosen fields. It is used both for index coverage
// and for a relation's key fields.
bool Selected(const std::vector<const schema::Field*>& selected, std::string_view name) {
  return std::any_of(selected.begin(), selected.end(),
                     [&](const schema::Field* f) { return EqualFold(f->Name, name); });
}

// The same wording serves each temp-table include and, last of all, the dataset include itself.
std::string NotIncludable(const std::string& file) {
  return base::Format("%s is not under any PROPATH entry, so it can't be included by name", file);
}

}  // namespace

// With like, only the name and a LIKE of db.Table.Name are written. Otherwise the phrase is AS
// with the upper-cased type, then EXTENT, DECIMALS, FORMAT and LABEL in that order, each only when
// set, with the strings quoted by AblString.
std::string FieldPhrase(const schema::Field& f, const std::string& table, bool like) {
  if (like) return "FIELD " + f.Name + " LIKE " + table + "." + f.Name;
  std::string out = "FIELD " + f.Name + " AS " + base::Upper(f.DataType);
  if (f.Extent > 0) out += base::Format(" EXTENT %d", f.Extent);
  // DECIMALS is written for decimal fields only: Order.Qty is an integer with DECIMALS 2 in the
  // schema and becomes just "FIELD Qty AS INTEGER EXTENT 3".
  if (EqualFold(f.DataType, "decimal") && f.Decimals > 0) {
    out += base::Format(" DECIMALS %d", f.Decimals);
  }
  if (!f.Format.empty()) out += " FORMAT " + AblString(f.Format);
  if (!f.Label.empty()) out += " LABEL " + AblString(f.Label);
  return out;
}

// Keeps each index, in the table's order, all of whose components are among the selected fields.
// For example, Order narrowed to OrderNum and Price keeps OrderNum but drops CustOrder, which also
// needs CustNum.
std::vector<std::string> IndexPhrases(const schema::Table& t,
                                      const std::vector<const schema::Field*>& selected) {
  std::vector<std::string> out;
  for (const schema::Index& ix : t.Indexes) {
    // Word indexes are never copied (Customer's Comments index yields nothing). Without the empty
    // check, all_of over no components would be true and a field-less INDEX phrase would be
    // written.
    if (ix.Word || ix.Fields.empty()) continue;
    bool covered =
        std::all_of(ix.Fields.begin(), ix.Fields.end(),
                    [&](const schema::IndexField& c) { return Selected(selected, c.Name); });
    if (!covered) continue;
    std::string phrase = "INDEX " + ix.Name;
    // Unique and primary together give one "IS UNIQUE PRIMARY"; a plain index gets no IS clause at
    // all.
    if (ix.Unique && ix.Primary) {
      phrase += " IS UNIQUE PRIMARY";
    } else if (ix.Unique) {
      phrase += " IS UNIQUE";
    } else if (ix.Primary) {
      phrase += " IS PRIMARY";
    }
    // Components keep the index's order and only descending ones are marked, as in "INDEX
    // CustOrder CustNum OrderNum DESCENDING".
    for (const schema::IndexField& c : ix.Fields) {
      phrase += " " + c.Name;
      if (c.Descending) phrase += " DESCENDING";
    }
    out.push_back(std::move(phrase));
  }
  return out;
}

base::Result<Result> Project::Dataset(const std::string& file, const std::string& name,
                                      const std::vector<DatasetTable>& tables,
                                      const std::string& prefix, bool like, bool before_tables,
                                      const TableLookup& lookup) const {
  if (base::Error err = CheckExt(file, {".i"})) return err;
  if (tables.empty()) return base::Error::New("give the dataset's tables");
  if (tables.size() > kMaxTables) return base::Errorf("at most %d tables", kMaxTables);
  const std::string abs = AbsPath(file);
  // Everything before the last '/', so each temp-table include lands beside the dataset include:
  // src/ds/dsOrders.i puts ttCustomer.i in src/ds.
  const std::string folder = abs.substr(0, abs.find_last_of('/'));

  std::vector<std::unique_ptr<TableWork>> work;
  for (const DatasetTable& dt : tables) {
    // Tested inside the loop, so a missing look-up is reported only after the file, empty and
    // count checks.
    if (!lookup) return base::Error::New("no table look-up");
    auto found = lookup(dt.Table);
    if (!found.ok()) return found.error();
    auto w = std::make_unique<TableWork>();
    w->Schema = std::move(found->Table);
    TempTableData& d = w->Data;
    // An explicit name wins; otherwise the prefix, or "tt" when it is empty, is joined to the
    // schema's table name. So "sports.Order" gives ttOrder, and prefix "t" with Customer gives
    // tCustomer.
    d.Name = !dt.Name.empty() ? dt.Name : (prefix.empty() ? "tt" : prefix) + w->Schema.Name;
    if (base::Error err = CheckName(d.Name, "temp-table")) return err;
    // Only earlier tables are compared, ignoring case, so for ttA then TTa the error names the
    // second one, TTa.
    for (const auto& earlier : work) {
      if (EqualFold(earlier->Data.Name, d.Name)) {
        return base::Errorf("two temp-tables are named %s: give one a name", d.Name);
      }
    }
    d.Table = found->Database + "." + w->Schema.Name;
    // Requested fields keep the request's order rather than the schema's, and the first unknown
    // one fails the whole request.
    for (const std::string& fname : dt.Fields) {
      const schema::Field* f = w->Schema.Field(fname);
      if (!f) return base::Errorf("%s has no field %s", d.Table, base::Bounded(fname));
      w->Selected.push_back(f);
    }
    // With no field list, every field of the table is selected in schema order.
    if (dt.Fields.empty()) {
      for (const schema::Field& f : w->Schema.Fields) w->Selected.push_back(&f);
    }
    if (before_tables) d.BeforeTable = "b" + d.Name;
    // LIKE of the whole table is used only when like is set and no field list is given; that case
    // writes no FIELD or INDEX lines at all.
    if (like && dt.Fields.empty()) {
      d.Like = d.Table;
    } else {
      for (const schema::Field* f : w->Selected) d.Lines.push_back(FieldPhrase(*f, d.Table, like));
      for (auto& phrase : IndexPhrases(w->Schema, w->Selected)) d.Lines.push_back(phrase);
    }
    const std::string include = platform::Join(folder, d.Name + ".i");
    d.File = Display(include);
    w->Include = include;
    // Checked per table inside the loop, so a temp-table include off the PROPATH fails before the
    // dataset's own name is checked.
    auto [rel, ok] = NameOnPropath(include);
    if (!ok) return base::Error::New(NotIncludable(d.File));
    d.Include = rel;
    work.push_back(std::move(w));
  }

  DatasetData data;
  // The default name comes from the first table, not from the file: dsOrders.i with Customer first
  // yields dsCustomer.
  data.Name = !name.empty() ? name : "ds" + work.front()->Schema.Name;
  if (base::Error err = CheckName(data.Name, "dataset")) return err;
  data.File = Display(abs);

  Result out;
  // Each table from the second on looks for a parent among the tables before it and stops at the
  // first match, so the first table is never a child and each child gets at most one relation.
  for (size_t i = 1; i < work.size(); ++i) {
    const TableWork& child = *work[i];
    bool related = false;
    for (size_t j = 0; j < i && !related; ++j) {
      const TableWork& parent = *work[j];
      std::vector<std::string> keys = schema::KeyFields(parent.Schema, child.Schema);
      if (keys.empty()) continue;
      // Every key field must be selected in both the parent and the child, since RELATION-FIELDS
      // may only name fields both temp-tables define.
      bool shared = std::all_of(keys.begin(), keys.end(), [&](const std::string& k) {
        return Selected(parent.Selected, k) && Selected(child.Selected, k);
      });
      if (!shared) continue;
      RelationData r;
      // Built from the schema table names, not the temp-table names, so a child renamed ttLines
      // still gives relCustomerOrder.
      r.Name = "rel" + parent.Schema.Name + child.Schema.Name;
      r.Parent = parent.Data.Name;
      r.Child = child.Data.Name;
      // Each key is paired with itself: one key CustNum gives "CustNum,CustNum", and keys a and b
      // give "a,a,b,b".
      for (size_t k = 0; k < keys.size(); ++k) {
        r.Fields += (k ? "," : "") + keys[k] + "," + keys[k];
      }
      data.Relations.push_back(std::move(r));
      related = true;
    }
    // An unrelated child is not an error: it still joins the dataset, and the caller gets a note.
    if (!related) {
      out.Notes.push_back(base::Format(
          "no relation found for %s: none of the tables before it has a unique key it shares "
          "(selected fields of the same name and type); add a DATA-RELATION, "
          "vexo-db-find-relations suggests fields",
          child.Data.Name));
    }
  }
  for (const auto& w : work) data.TempTables.push_back(w->Data);

  // Every include is rendered before anything is added to out, so a rendering failure returns no
  // files. The false argument makes these includes come out with Compile false, as the tests
  // check.
  std::vector<File> includes;
  for (const auto& w : work) {
    auto f = NewFile(w->Include, "temp-table", base::json::Encode(w->Data), false);
    if (!f.ok()) return f.error();
    includes.push_back(std::move(*f));
  }
  auto ds = NewFile(abs, "dataset", base::json::Encode(data), false);
  if (!ds.ok()) return ds.error();
  // The dataset include comes first, followed by the temp-table includes in request order.
  out.Files.push_back(std::move(*ds));
  for (auto& f : includes) out.Files.push_back(std::move(f));

  // Checked only after rendering, which makes this the last failure. On success Check holds the
  // include by its PROPATH name, such as "{ds/dsOrders.i}\n".
  auto [ds_name, ds_ok] = NameOnPropath(abs);
  if (!ds_ok) return base::Error::New(NotIncludable(data.File));
  out.Check = "{" + ds_name + "}\n";
  return out;
}

}  // namespace vexo::generate
