/*
 * Writes a delta .df, the statements that turn the first database's schema into the second's.
 * DeltaWriter::Run drops tables only the first side has, copies tables only the second side has
 * from their own .df text, updates tables both sides have, then handles sequences. Each statement
 * is appended to one text and counted. Changes a .df can't make in place go to Manual. Drops
 * refused by allow_drops go to NotDropped. Risks for rows already in the target go to Warnings.
 * Run moves its result out, and Delta builds a fresh writer for each call.
 */
#include "internal/schema/delta.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "internal/base/format.h"
#include "internal/schema/df_lexer.h"
#include "internal/schema/names.h"
#include "internal/schema/trailer.h"

namespace vexo::schema {

namespace {

// A name or text value in a statement: quoted, with its quotes doubled.
std::string Q(std::string_view text) {
  // For example, ab"c becomes "ab""c".
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
  return out;
}

// A data type or sequence value, written bare as the .df does. A value that would not read back
// as one token (blanks, quotes, line breaks: it came from a quoted token) is quoted, so that it
// can't add lines or statements of its own to the text.
std::string Bare(std::string_view value) {
  // An empty value is written as ?, the unknown value. A type such as decimal stays bare, while a
  // value like a b comes back quoted.
  if (value.empty()) return "?";
  for (char c : value) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"') return Q(value);
  }
  return std::string(value);
}

// A statement or line copied from the second side's text: line ends as line feeds, no leading
// blank (which would make it part of the statement before it), and a quote left open at the end
// of a cut-off text closed, so that it can't swallow what follows it.
std::string CopyRaw(std::string_view raw) {
  // Only a carriage return that sits just before a line feed is dropped. Doubled quotes inside a
  // text count two, so they keep the count even. A cut-off LABEL "ab therefore ends as LABEL "ab".
  while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t' || raw.front() == '\r' ||
                          raw.front() == '\n')) {
    raw.remove_prefix(1);
  }
  std::string out;
  out.reserve(raw.size() + 1);
  size_t quotes = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    if (raw[i] == '"') ++quotes;
    out.push_back(raw[i]);
  }
  if (quotes % 2 == 1) out.push_back('"');
  return out;
}

// Items of a table by lower-cased name (the first of a name wins).
template <class Item>
std::unordered_map<std::string, const Item*> ByName(const std::vector<Item>& items) {
  // Keys are lower-cased with LowerName, and Find lower-cases its name too, so lookups ignore
  // letter case as LowerName does. try_emplace keeps the first item of a duplicate name.
  std::unordered_map<std::string, const Item*> out;
  out.reserve(items.size());
  for (const Item& item : items) out.try_emplace(LowerName(item.Name), &item);
  return out;
}

template <class Item>
const Item* Find(const std::unordered_map<std::string, const Item*>& items, std::string_view name) {
  auto it = items.find(LowerName(name));
  return it == items.end() ? nullptr : it->second;
}

// Used only in messages, for example "integer extent 3". An extent of 0 or less shows the bare
// type.
std::string TypeText(const Field& f) {
  if (f.Extent > 0) return base::Format("%s extent %d", f.DataType, f.Extent);
  return f.DataType;
}

// Two indexes have the same key when uniqueness, the word flag and the component list match. The
// components must match in order, by SameName, with the same direction and abbreviation. Area,
// description and activity don't count, so an index whose key differs is rebuilt, not updated.
bool SameKey(const Index& a, const Index& b) {
  if (a.Unique != b.Unique || a.Word != b.Word || a.Fields.size() != b.Fields.size()) return false;
  for (size_t i = 0; i < a.Fields.size(); ++i) {
    const IndexField& x = a.Fields[i];
    const IndexField& y = b.Fields[i];
    if (!SameName(x.Name, y.Name) || x.Descending != y.Descending ||
        x.Abbreviated != y.Abbreviated) {
      return false;
    }
  }
  return true;
}

// The statement that adds an index to an existing table: its definition without PRIMARY (the
// primary index is set by UPDATE PRIMARY INDEX once it exists), inactive when asked for. Works on
// the statement's lines as the reader sees them, so a line break inside a quoted text is no line.
std::string IndexText(const Index& x, bool inactive_indexes) {
  // An index without its own text gives an empty string, and Raw then writes the bare ADD INDEX
  // header. INACTIVE follows the first line only when asked, and only for an index that is neither
  // already inactive nor primary. A line is dropped only when its sole token is an unquoted
  // PRIMARY keyword, so a quoted text reading PRIMARY stays.
  if (x.Raw().empty()) return {};
  std::string raw = CopyRaw(x.Raw());
  DfLexer lexer(raw);
  DfStatement st;
  std::string out;
  bool first = true;
  while (lexer.Next(st)) {
    for (size_t i = 0; i < st.Size; ++i) {
      const DfLine& line = st.Lines[i];
      if (first) {
        out.append(line.Text);
        if (inactive_indexes && !x.Inactive && !x.Primary) out += "\n  INACTIVE";
        first = false;
        continue;
      }
      if (line.Tokens.size() == 1 && !line.Tokens[0].Quoted &&
          IsKeyword(line.Tokens[0].Text, "PRIMARY")) {
        continue;
      }
      out += '\n';
      out.append(line.Text);
    }
  }
  return out;
}

// Returns the first index flagged primary, or null when the table has none.
const Index* FirstPrimary(const schema::Table& t) {
  for (const Index& x : t.Indexes) {
    if (x.Primary) return &x;
  }
  return nullptr;
}

class DeltaWriter {
 public:
  DeltaWriter(bool allow_drops, bool inactive_indexes)
      : allow_drops_(allow_drops), inactive_indexes_(inactive_indexes) {}

  DeltaDF Run(const Database& first, const Database& second) {
    // Collects the areas of new tables and of indexes added to any table. They are sorted and
    // deduplicated for the closing warning.
    std::vector<std::string> areas;

    std::vector<std::string> removed_tables;
    for (const schema::Table& t : first.Tables) {
      if (second.Table(t.Name) != nullptr) continue;
      Drop("DROP TABLE " + Q(t.Name), "table " + t.Name);
      removed_tables.push_back(t.Name);
    }

    std::vector<std::string> added_tables;
    for (const schema::Table& t : second.Tables) {
      if (first.Table(t.Name) != nullptr) continue;
      // A new table is copied from its own statements, including any PRIMARY line in its indexes.
      // Only an item without text gets a bare header.
      Raw(t.Raw(), "ADD TABLE " + Q(t.Name));
      for (const Field& f : t.Fields) {
        Raw(f.Raw(),
            base::Format("ADD FIELD %s OF %s AS %s", Q(f.Name), Q(t.Name), Bare(f.DataType)));
      }
      for (const Index& x : t.Indexes) {
        Raw(x.Raw(), base::Format("ADD INDEX %s ON %s", Q(x.Name), Q(t.Name)));
        if (!x.Area.empty()) areas.push_back(x.Area);
      }
      if (!t.Area.empty()) areas.push_back(t.Area);
      added_tables.push_back(t.Name);
    }
    // A table that only changed its name looks like one dropped and one added; the drop would
    // lose its data.
    if (!removed_tables.empty() && !added_tables.empty()) {
      result_.Warnings.push_back(base::Format(
          "table %s removed and %s added: if it's a rename, write RENAME TABLE instead, to keep "
          "the data",
          base::Join(removed_tables, ", "), base::Join(added_tables, ", ")));
    }

    for (const schema::Table& t : second.Tables) {
      // Tables both sides have are updated in the second side's order, after all table drops and
      // additions.
      if (const schema::Table* old = first.Table(t.Name)) Table(*old, t, areas);
    }

    Sequences(first, second);

    // The text ends with a lone dot, then the PSC trailer, then a line with FormatByteCount of
    // psc, the byte offset where PSC starts. With 200 bytes of statements, the dot line makes psc
    // 202. With no statements, DF stays empty.
    if (count_ > 0) {
      text_ += ".\n";
      size_t psc = text_.size();
      text_ += "PSC\ncpstream=UTF-8\n.\n";
      text_ += FormatByteCount(psc);
      text_ += '\n';
      result_.DF = std::move(text_);
    }
    result_.Statements = count_;
    // Warnings don't count against Identical, but anything left to do by hand or left undropped
    // does.
    result_.Identical = count_ == 0 && result_.Manual.empty() && result_.NotDropped.empty();
    if (!areas.empty()) {
      std::sort(areas.begin(), areas.end());
      areas.erase(std::unique(areas.begin(), areas.end()), areas.end());
      result_.Warnings.push_back(
          "storage areas used by new tables and indexes, which must exist in the target "
          "database: " +
          base::Join(areas, ", "));
    }
    return std::move(result_);
  }

 private:
  // Writes the header line, then each property indented by two blanks, then a blank line that ends
  // the statement. Each call counts one statement.
  void Statement(const std::string& first_line, const std::vector<std::string>& props) {
    text_ += first_line;
    text_ += '\n';
    for (const std::string& p : props) {
      text_ += "  ";
      text_ += p;
      text_ += '\n';
    }
    text_ += '\n';
    ++count_;
  }

  // Copies the item's own statement text when it has one, and otherwise writes the header alone.
  // Both paths count one statement.
  void Raw(std::string_view raw, const std::string& header) {
    if (raw.empty()) {
      Statement(header, {});
      return;
    }
    text_ += CopyRaw(raw);
    text_ += "\n\n";
    ++count_;
  }

  // Without allow_drops, no statement is written and only the entry is recorded in NotDropped.
  void Drop(const std::string& statement, std::string entry) {
    if (allow_drops_) {
      Statement(statement, {});
    } else {
      result_.NotDropped.push_back(std::move(entry));
    }
  }

  // An unchanged value writes nothing. An emptied value writes keyword ? when unknown_when_empty
  // is set, and otherwise an empty quoted text, so clearing HELP gives HELP "".
  static void StrProp(std::vector<std::string>& lines, const char* keyword, std::string_view a,
                      std::string_view b, bool unknown_when_empty) {
    if (a == b) return;
    if (b.empty() && unknown_when_empty) {
      lines.push_back(std::string(keyword) + " ?");
    } else {
      lines.push_back(std::string(keyword) + " " + Q(b));
    }
  }

  // A flag turned on writes the keyword, for example MANDATORY; a flag turned off writes
  // NOT-MANDATORY.
  static void FlagProp(std::vector<std::string>& lines, const char* keyword, bool a, bool b) {
    if (a != b) lines.push_back(b ? std::string(keyword) : "NOT-" + std::string(keyword));
  }

  // Triggers are matched by event with SameName. A trigger with an unchanged procedure and
  // override writes nothing. A new or changed trigger is copied from its own text, or else rebuilt
  // with CRC "?". An event that only the old side has gets a DELETE line.
  static void TriggerProps(std::vector<std::string>& lines, const char* keyword,
                           const std::vector<Trigger>& a, const std::vector<Trigger>& b) {
    for (const Trigger& t : b) {
      const Trigger* old = nullptr;
      for (const Trigger& x : a) {
        if (SameName(x.Event, t.Event)) {
          old = &x;
          break;
        }
      }
      if (old != nullptr && old->Procedure == t.Procedure && old->Override == t.Override) continue;
      if (!t.Raw().empty()) {
        lines.push_back(CopyRaw(t.Raw()));
      } else {
        lines.push_back(base::Format("%s %s %s PROCEDURE %s CRC \"?\"", keyword, Q(t.Event),
                                     t.Override ? "OVERRIDE" : "NO-OVERRIDE", Q(t.Procedure)));
      }
    }
    for (const Trigger& x : a) {
      bool kept = std::any_of(b.begin(), b.end(),
                              [&](const Trigger& t) { return SameName(t.Event, x.Event); });
      if (!kept) lines.push_back(base::Format("%s %s DELETE", keyword, Q(x.Event)));
    }
  }

  static std::vector<std::string> FieldProps(const Field& a, const Field& b) {
    std::vector<std::string> lines;
    StrProp(lines, "FORMAT", a.Format, b.Format, false);
    // An initial value of ? is written bare; any other initial value is quoted.
    if (a.Initial != b.Initial) {
      lines.push_back(b.Initial == "?" ? std::string("INITIAL ?") : "INITIAL " + Q(b.Initial));
    }
    StrProp(lines, "LABEL", a.Label, b.Label, true);
    StrProp(lines, "COLUMN-LABEL", a.ColumnLabel, b.ColumnLabel, true);
    StrProp(lines, "HELP", a.Help, b.Help, false);
    StrProp(lines, "DESCRIPTION", a.Description, b.Description, false);
    if (a.Decimals != b.Decimals) lines.push_back(base::Format("DECIMALS %d", b.Decimals));
    FlagProp(lines, "MANDATORY", a.Mandatory, b.Mandatory);
    FlagProp(lines, "CASE-SENSITIVE", a.CaseSensitive, b.CaseSensitive);
    StrProp(lines, "VALEXP", a.ValExp, b.ValExp, true);
    StrProp(lines, "VALMSG", a.ValMsg, b.ValMsg, true);
    StrProp(lines, "VIEW-AS", a.ViewAs, b.ViewAs, true);
    TriggerProps(lines, "FIELD-TRIGGER", a.Triggers, b.Triggers);
    return lines;
  }

  // Whether a unique index rebuilt with a new key still holds for every existing row: the old
  // index was unique too and each of its fields is in the new key, so no two rows can share it.
  static bool KeptUnique(const Index& old, const Index& x) {
    if (!old.Unique || old.Word || old.Fields.empty()) return false;
    for (const IndexField& f : old.Fields) {
      bool kept = std::any_of(x.Fields.begin(), x.Fields.end(),
                              [&](const IndexField& g) { return SameName(f.Name, g.Name); });
      if (!kept) return false;
    }
    return true;
  }

  // A name for an index set aside while its new definition is added: "vexo-old-" and its name,
  // or with a number added when either side's table already uses that name.
  static std::string FreeName(std::string_view name, const schema::Table& a, const schema::Table& b,
                              std::unordered_set<std::string>& taken) {
    auto used = [&](const std::string& candidate) {
      std::string lower = LowerName(candidate);
      if (taken.count(lower) > 0) return true;
      for (const Index& x : a.Indexes) {
        if (LowerName(x.Name) == lower) return true;
      }
      for (const Index& x : b.Indexes) {
        if (LowerName(x.Name) == lower) return true;
      }
      return false;
    };
    std::string candidate = "vexo-old-" + std::string(name);
    for (int n = 2; used(candidate); ++n) candidate = base::Format("vexo-old-%s-%d", name, n);
    taken.insert(LowerName(candidate));
    return candidate;
  }

  // All statements for a table that both sides have; adds the areas of the indexes it adds.
  void Table(const schema::Table& a, const schema::Table& b, std::vector<std::string>& areas) {
    // Steps run in this order: table properties, table triggers, field updates, new fields, index
    // renames, new indexes, primary index, dropped set-aside indexes, other index drops, field
    // drops, then warnings.
    const std::string t = Q(b.Name);

    std::vector<std::string> props;
    StrProp(props, "LABEL", a.Label, b.Label, true);
    StrProp(props, "DESCRIPTION", a.Description, b.Description, false);
    StrProp(props, "DUMP-NAME", a.DumpName, b.DumpName, true);
    StrProp(props, "VALEXP", a.ValExp, b.ValExp, true);
    StrProp(props, "VALMSG", a.ValMsg, b.ValMsg, true);
    FlagProp(props, "HIDDEN", a.Hidden, b.Hidden);
    FlagProp(props, "FROZEN", a.Frozen, b.Frozen);
    // Properties and triggers go in two separate UPDATE TABLE statements, each written only when
    // it has lines.
    if (!props.empty()) Statement("UPDATE TABLE " + t, props);

    std::vector<std::string> triggers;
    TriggerProps(triggers, "TABLE-TRIGGER", a.Triggers, b.Triggers);
    if (!triggers.empty()) Statement("UPDATE TABLE " + t, triggers);

    // An area change is reported for manual work only when both sides name an area.
    if (!a.Area.empty() && !b.Area.empty() && a.Area != b.Area) {
      result_.Manual.push_back(base::Format(
          "%s: area %s instead of %s (move it with proutil tablemove)", b.Name, b.Area, a.Area));
    }

    auto old_fields = ByName(a.Fields);
    std::vector<std::string> added;
    // Definitions that the rows already in the table may not meet.
    std::vector<std::string> made_mandatory, added_mandatory, added_unique;
    for (const Field& f : b.Fields) {
      const Field* old = Find(old_fields, f.Name);
      if (old == nullptr) continue;
      // A changed type or extent gets no UPDATE FIELD at all; the field's other property changes
      // wait for the manual work.
      if (old->DataType != f.DataType || old->Extent != f.Extent) {
        result_.Manual.push_back(base::Format(
            "%s.%s: %s instead of %s: a field's data type or extent can't change in place; add a "
            "new field, copy the data, then drop the old one",
            b.Name, f.Name, TypeText(f), TypeText(*old)));
        continue;
      }
      std::vector<std::string> lines = FieldProps(*old, f);
      if (!lines.empty()) Statement(base::Format("UPDATE FIELD %s OF %s", Q(f.Name), t), lines);
      if (f.Mandatory && !old->Mandatory) made_mandatory.push_back(f.Name);
    }
    // New fields are added after every existing field has been updated, in the second side's
    // order.
    for (const Field& f : b.Fields) {
      if (Find(old_fields, f.Name) != nullptr) continue;
      Raw(f.Raw(), base::Format("ADD FIELD %s OF %s AS %s", Q(f.Name), t, Bare(f.DataType)));
      added.push_back(f.Name);
      if (f.Mandatory) added_mandatory.push_back(f.Name);
    }

    auto old_indexes = ByName(a.Indexes);
    std::vector<const Index*> queued;
    std::vector<std::pair<std::string, const Index*>> set_aside;  // temporary name, old index
    std::unordered_set<std::string> taken;
    // There are three cases. An index with the same key only gets activity and description
    // handled. A changed key renames the old index aside and queues the new definition. A new name
    // is queued. Uniqueness on a changed key is warned about only when the old key doesn't already
    // guarantee it.
    for (const Index& x : b.Indexes) {
      const Index* old = Find(old_indexes, x.Name);
      if (old != nullptr && SameKey(*old, x)) {
        // Turning an index active is left to an index build by hand. Turning it inactive is one
        // statement.
        if (old->Inactive && !x.Inactive) {
          result_.Manual.push_back(
              base::Format("%s.%s: active instead of inactive (build it with proutil idxbuild)",
                           b.Name, x.Name));
        } else if (!old->Inactive && x.Inactive) {
          Statement(base::Format("UPDATE INACTIVE INDEX %s OF %s", Q(x.Name), t), {});
        }
        if (old->Description != x.Description) {
          result_.Manual.push_back(base::Format(
              "%s.%s: description changed (a .df can only change it by building the index again)",
              b.Name, x.Name));
        }
      } else if (old != nullptr) {
        // The old index stays under the temporary name while the new definition is added under the
        // real name. It is dropped only after the new indexes are added and the primary index is
        // set.
        std::string temporary = FreeName(x.Name, a, b, taken);
        Statement(base::Format("RENAME INDEX %s TO %s ON %s", Q(old->Name), Q(temporary), t), {});
        set_aside.emplace_back(std::move(temporary), old);
        queued.push_back(&x);
        if (x.Unique && !KeptUnique(*old, x)) added_unique.push_back(x.Name);
      } else {
        queued.push_back(&x);
        if (x.Unique) added_unique.push_back(x.Name);
      }
    }
    // Queued indexes are added in the second side's order. IndexText leaves out PRIMARY, so the
    // primary index is set only by the step below.
    for (const Index* x : queued) {
      Raw(IndexText(*x, inactive_indexes_), base::Format("ADD INDEX %s ON %s", Q(x->Name), t));
      if (!x->Area.empty()) areas.push_back(x->Area);
    }
    if (const Index* primary = FirstPrimary(b)) {
      const Index* old = FirstPrimary(a);
      bool rebuilt = old != nullptr && std::any_of(set_aside.begin(), set_aside.end(),
                                                   [&](const auto& s) { return s.second == old; });
      // The primary index is set when the old table had none, when its name differs, or when the
      // old primary index was set aside. For example, rebuilding the primary index CustNum with a
      // new key writes UPDATE PRIMARY INDEX "CustNum".
      if (old == nullptr || !SameName(old->Name, primary->Name) || rebuilt) {
        Statement(base::Format("UPDATE PRIMARY INDEX %s ON %s", Q(primary->Name), t), {});
      }
    }
    // Set-aside indexes are dropped with a plain statement, not through Drop, so they go even
    // without allow_drops.
    for (const auto& s : set_aside) {
      Statement(base::Format("DROP INDEX %s ON %s", Q(s.first), t), {});
    }
    auto new_indexes = ByName(b.Indexes);
    // Indexes missing from the second side go through Drop, so they depend on allow_drops.
    for (const Index& x : a.Indexes) {
      if (Find(new_indexes, x.Name) != nullptr) continue;
      Drop(base::Format("DROP INDEX %s ON %s", Q(x.Name), t), "index " + b.Name + "." + x.Name);
    }
    if (!queued.empty() && !inactive_indexes_) {
      std::vector<std::string> names;
      for (const Index* x : queued) names.push_back(x->Name);
      result_.Warnings.push_back(base::Format(
          "%s: index %s is built while the .df loads, the table locked; on a large table, use "
          "inactiveIndexes and proutil idxbuild",
          b.Name, base::Join(names, ", ")));
    }

    // Fields are dropped only after all index statements have been written.
    auto new_fields = ByName(b.Fields);
    std::vector<std::string> removed;
    for (const Field& f : a.Fields) {
      if (Find(new_fields, f.Name) != nullptr) continue;
      Drop(base::Format("DROP FIELD %s OF %s", Q(f.Name), t), "field " + b.Name + "." + f.Name);
      removed.push_back(f.Name);
    }
    if (!added.empty() && !removed.empty()) {
      result_.Warnings.push_back(base::Format(
          "%s: field %s removed and %s added: if it's a rename, write RENAME FIELD instead, to "
          "keep the data",
          b.Name, base::Join(removed, ", "), base::Join(added, ", ")));
    }
    if (!made_mandatory.empty()) {
      result_.Warnings.push_back(base::Format(
          "%s: field %s made mandatory: existing rows that hold the unknown value (?) there "
          "don't meet it; fill them before loading the .df",
          b.Name, base::Join(made_mandatory, ", ")));
    }
    if (!added_mandatory.empty()) {
      result_.Warnings.push_back(base::Format(
          "%s: mandatory field %s added: existing rows take its initial value, which must not be "
          "the unknown value (?)",
          b.Name, base::Join(added_mandatory, ", ")));
    }
    if (!added_unique.empty()) {
      result_.Warnings.push_back(base::Format(
          "%s: unique index %s added: existing rows that share a key make its build fail; "
          "remove the duplicates before loading the .df",
          b.Name, base::Join(added_unique, ", ")));
    }
  }

  // New sequences are copied from their own text, or else written as a bare ADD SEQUENCE. Changed
  // values go in one UPDATE SEQUENCE, written bare through Bare. Sequences only on the first side
  // go through Drop.
  void Sequences(const Database& first, const Database& second) {
    auto old_sequences = ByName(first.Sequences);
    for (const Sequence& s : second.Sequences) {
      const Sequence* old = Find(old_sequences, s.Name);
      if (old == nullptr) {
        Raw(s.Raw(), "ADD SEQUENCE " + Q(s.Name));
        continue;
      }
      std::vector<std::string> lines;
      if (old->Initial != s.Initial) lines.push_back("INITIAL " + Bare(s.Initial));
      if (old->Increment != s.Increment) lines.push_back("INCREMENT " + Bare(s.Increment));
      if (old->Cycle != s.Cycle)
        lines.push_back(s.Cycle ? "CYCLE-ON-LIMIT yes" : "CYCLE-ON-LIMIT no");
      if (old->Min != s.Min) lines.push_back("MIN-VAL " + Bare(s.Min));
      if (old->Max != s.Max) lines.push_back("MAX-VAL " + Bare(s.Max));
      if (!lines.empty()) Statement("UPDATE SEQUENCE " + Q(s.Name), lines);
    }
    auto new_sequences = ByName(second.Sequences);
    for (const Sequence& s : first.Sequences) {
      if (Find(new_sequences, s.Name) != nullptr) continue;
      Drop("DROP SEQUENCE " + Q(s.Name), "sequence " + s.Name);
    }
  }

  // allow_drops_ decides between writing a drop and listing it in NotDropped. inactive_indexes_
  // marks added indexes INACTIVE and turns off the build warning. text_ collects the statements
  // and count_ counts them until Run moves them into result_.
  bool allow_drops_;
  bool inactive_indexes_;
  DeltaDF result_;
  std::string text_;
  int64_t count_ = 0;
};

}  // namespace

// Builds a fresh writer for each call, so no text or count carries over between deltas.
DeltaDF Delta(const Database& first, const Database& second, bool allow_drops,
              bool inactive_indexes) {
  return DeltaWriter(allow_drops, inactive_indexes).Run(first, second);
}

}  // namespace vexo::schema
