/*
 * Test helpers for schema code: they read test data, parse .df text, build tables, indexes,
 * sequences and triggers, and render them back to .df text with a byte-count trailer. ApplyDelta
 * replays a delta .df over a parsed database. It finds the trailer, lexes the body before it, and
 * hands each statement in turn to an Interpreter that edits its own copy of the schema, stopping
 * at the first error. Differences then compares that result with an expected database item by item
 * as JSON. It skips the items the delta reports as manual or not dropped.
 */
#include "internal/schema/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "internal/base/format.h"
#include "internal/schema/df_lexer.h"
#include "internal/schema/names.h"
#include "internal/schema/parse.h"
#include "internal/schema/trailer.h"

namespace vexo::schema::testkit {

using base::Errorf;

std::string ReadTestData(const std::string& name) {
  const char* root = std::getenv("VEXO_SOURCE_DIR");
  // The root comes from VEXO_SOURCE_DIR, or the current directory when that is unset.
  std::string path = std::string(root ? root : ".") + "/internal/schema/testdata/" + name;
  std::ifstream in(path, std::ios::binary);
  // A missing file fails the test but doesn't stop it; the function then returns an empty string.
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Database MustParse(std::string_view text) {
  base::Result<Database> db = Parse(text);
  EXPECT_TRUE(db.ok()) << db.error().message();
  // On a parse error the failure is recorded and an empty Database is returned, so the caller's
  // test can go on.
  return db.ok() ? std::move(db).value() : Database{};
}

namespace {

std::string Value(const DfLine& line) {
  // Takes the second token. An unquoted ? means "unset" and gives an empty string, while a quoted
  // "?" is kept as text.
  if (line.Tokens.size() < 2) return {};
  if (!line.Tokens[1].Quoted && line.Tokens[1].Text == "?") return {};
  return std::string(line.Tokens[1].Text);
}

template <class Item>
typename std::vector<Item>::iterator FindItem(std::vector<Item>& items, std::string_view name) {
  return std::find_if(items.begin(), items.end(),
                      [&](const Item& i) { return SameName(i.Name, name); });
}

std::vector<Trigger>::iterator FindTrigger(std::vector<Trigger>& triggers, std::string_view event) {
  return std::find_if(triggers.begin(), triggers.end(),
                      [&](const Trigger& t) { return SameName(t.Event, event); });
}

void SetTrigger(std::vector<Trigger>& triggers, const DfLine& line) {
  // A line of exactly three tokens ending in DELETE, such as an event name followed by DELETE,
  // removes that event's trigger. A missing trigger is ignored.
  if (line.Tokens.size() == 3 && IsKeyword(line.Tokens[2].Text, "DELETE")) {
    auto it = FindTrigger(triggers, Value(line));
    if (it != triggers.end()) triggers.erase(it);
    return;
  }
  Trigger t;
  t.Event = Value(line);
  // Scans from the third token. OVERRIDE sets the flag, and PROCEDURE takes the token after it as
  // the procedure. Other tokens, such as CRC and its value, are passed over.
  for (size_t i = 2; i < line.Tokens.size(); ++i) {
    if (IsKeyword(line.Tokens[i].Text, "OVERRIDE")) t.Override = true;
    if (IsKeyword(line.Tokens[i].Text, "PROCEDURE") && i + 1 < line.Tokens.size()) {
      t.Procedure = line.Tokens[i + 1].Text;
    }
  }
  // A trigger for an event already present replaces it, so the list keeps one trigger per event.
  auto it = FindTrigger(triggers, t.Event);
  if (it != triggers.end()) {
    *it = t;
  } else {
    triggers.push_back(t);
  }
}

// Sets a flag from KEYWORD or NOT-KEYWORD; false when the line is neither.
bool Flag(std::string_view word, std::string_view keyword, bool& flag) {
  std::string upper = UpperKeyword(word);
  if (upper == keyword) {
    flag = true;
    return true;
  }
  // The negated form clears the flag; for example "NOT-HIDDEN" sets Hidden to false.
  if (upper == "NOT-" + std::string(keyword)) {
    flag = false;
    return true;
  }
  return false;
}

// Starts from a copy of the first database's tables and sequences and changes only that copy.
// Apply is called once per statement, in file order, and Take is called once at the end, since it
// moves the schema out.
class Interpreter {
 public:
  explicit Interpreter(const Database& first) {
    s_.Tables = first.Tables;
    s_.Sequences = first.Sequences;
  }

  base::Error Apply(const DfStatement& st) {
    const DfLine& h = st.Header();
    std::vector<std::string> w;
    // Words are uppercased for matching, while name() keeps the raw header text. word() returns ""
    // past the end, so a too-short header just fails to match. Each branch also insists on an
    // exact token count.
    for (const DfToken& t : h.Tokens) w.push_back(UpperKeyword(t.Text));
    auto word = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
    auto name = [&](size_t i) { return std::string(h.At(i).Text); };
    if (word(0) == "ADD") return Add(st);
    if (word(0) == "DROP" && word(1) == "TABLE" && h.Tokens.size() == 3) {
      auto t = FindItem(s_.Tables, name(2));
      if (t == s_.Tables.end()) return Errorf("line %d: no table %s to drop", h.Number, name(2));
      s_.Tables.erase(t);
      return {};
    }
    // A field still used by an index can't be dropped, so a delta must drop such an index before
    // the field.
    if (word(0) == "DROP" && word(1) == "FIELD" && word(3) == "OF" && h.Tokens.size() == 5) {
      Table* t = TableNamed(name(4));
      if (t == nullptr) return Errorf("line %d: no table %s", h.Number, name(4));
      auto f = FindItem(t->Fields, name(2));
      if (f == t->Fields.end()) return Errorf("line %d: no field %s to drop", h.Number, name(2));
      for (const Index& x : t->Indexes) {
        for (const IndexField& c : x.Fields) {
          if (SameName(c.Name, f->Name)) {
            return Errorf("line %d: field %s is in index %s", h.Number, f->Name, x.Name);
          }
        }
      }
      t->Fields.erase(f);
      return {};
    }
    if (word(0) == "DROP" && word(1) == "INDEX" && word(3) == "ON" && h.Tokens.size() == 5) {
      Table* t = TableNamed(name(4));
      if (t == nullptr) return Errorf("line %d: no table %s", h.Number, name(4));
      auto x = FindItem(t->Indexes, name(2));
      if (x == t->Indexes.end()) return Errorf("line %d: no index %s to drop", h.Number, name(2));
      t->Indexes.erase(x);
      return {};
    }
    if (word(0) == "DROP" && word(1) == "SEQUENCE" && h.Tokens.size() == 3) {
      auto s = FindItem(s_.Sequences, name(2));
      if (s == s_.Sequences.end()) return Errorf("line %d: no sequence %s", h.Number, name(2));
      s_.Sequences.erase(s);
      return {};
    }
    if (word(0) == "RENAME" && word(1) == "INDEX" && word(3) == "TO" && word(5) == "ON" &&
        h.Tokens.size() == 7) {
      Table* t = TableNamed(name(6));
      if (t == nullptr) return Errorf("line %d: no table %s", h.Number, name(6));
      auto x = FindItem(t->Indexes, name(2));
      if (x == t->Indexes.end()) return Errorf("line %d: no index %s", h.Number, name(2));
      if (FindItem(t->Indexes, name(4)) != t->Indexes.end()) {
        return Errorf("line %d: index %s exists", h.Number, name(4));
      }
      x->Name = name(4);
      return {};
    }
    // Primary is cleared on every index before it is set, so a table keeps at most one primary
    // index.
    if (word(0) == "UPDATE" && word(1) == "PRIMARY" && word(2) == "INDEX" && word(4) == "ON" &&
        h.Tokens.size() == 6) {
      Table* t = TableNamed(name(5));
      if (t == nullptr) return Errorf("line %d: no table %s", h.Number, name(5));
      auto x = FindItem(t->Indexes, name(3));
      if (x == t->Indexes.end()) return Errorf("line %d: no index %s", h.Number, name(3));
      for (Index& other : t->Indexes) other.Primary = false;
      x->Primary = true;
      return {};
    }
    // Only sets Inactive; no statement handled here clears it again.
    if (word(0) == "UPDATE" && word(1) == "INACTIVE" && word(2) == "INDEX" && word(4) == "OF" &&
        h.Tokens.size() == 6) {
      Table* t = TableNamed(name(5));
      if (t == nullptr) return Errorf("line %d: no table %s", h.Number, name(5));
      auto x = FindItem(t->Indexes, name(3));
      if (x == t->Indexes.end()) return Errorf("line %d: no index %s", h.Number, name(3));
      x->Inactive = true;
      return {};
    }
    if (word(0) == "UPDATE" && word(1) == "TABLE" && h.Tokens.size() == 3) {
      Table* t = TableNamed(name(2));
      if (t == nullptr) return Errorf("line %d: no table %s", h.Number, name(2));
      return UpdateTable(*t, st);
    }
    if (word(0) == "UPDATE" && word(1) == "FIELD" && word(3) == "OF" && h.Tokens.size() == 5) {
      Table* t = TableNamed(name(4));
      if (t == nullptr) return Errorf("line %d: no table %s", h.Number, name(4));
      auto f = FindItem(t->Fields, name(2));
      if (f == t->Fields.end()) return Errorf("line %d: no field %s", h.Number, name(2));
      return UpdateField(*f, st);
    }
    if (word(0) == "UPDATE" && word(1) == "SEQUENCE" && h.Tokens.size() == 3) {
      auto s = FindItem(s_.Sequences, name(2));
      if (s == s_.Sequences.end()) return Errorf("line %d: no sequence %s", h.Number, name(2));
      return UpdateSequence(*s, st);
    }
    // Any other header is rejected, with its line number and full text in the message.
    return Errorf("line %d: statement the delta writer doesn't write: %s", h.Number, h.Text);
  }

  Schema Take() { return std::move(s_); }

 private:
  Table* TableNamed(std::string_view name) {
    auto t = FindItem(s_.Tables, name);
    return t == s_.Tables.end() ? nullptr : &*t;
  }

  base::Error Add(const DfStatement& st) {
    const DfLine& h = st.Header();
    // The item an ADD statement defines, read by the real reader.
    base::Result<Database> one = Parse(st.Text());
    if (!one.ok()) return one.error();
    // The second header word picks the kind; every kind other than SEQUENCE, TABLE and FIELD falls
    // through to the index path.
    std::string what = UpperKeyword(h.At(1).Text);
    if (what == "SEQUENCE") {
      const Sequence& s = one->Sequences.at(0);
      if (FindItem(s_.Sequences, s.Name) != s_.Sequences.end()) {
        return Errorf("line %d: sequence %s exists", h.Number, s.Name);
      }
      s_.Sequences.push_back(s);
      return {};
    }
    // For TABLE, FIELD and INDEX, the parsed text yields a table holding just the new item, and
    // that table's name finds the target in the working schema.
    const Table& read = one->Tables.at(0);
    Table* t = TableNamed(read.Name);
    if (what == "TABLE") {
      if (t != nullptr) return Errorf("line %d: table %s exists", h.Number, read.Name);
      s_.Tables.push_back(read);
      return {};
    }
    // Fields and indexes need their table to exist already, so ADD TABLE must come earlier in the
    // delta.
    if (t == nullptr) return Errorf("line %d: no table %s", h.Number, read.Name);
    if (what == "FIELD") {
      const Field& f = read.Fields.at(0);
      if (FindItem(t->Fields, f.Name) != t->Fields.end()) {
        return Errorf("line %d: field %s exists", h.Number, f.Name);
      }
      t->Fields.push_back(f);
      return {};
    }
    const Index& x = read.Indexes.at(0);
    if (FindItem(t->Indexes, x.Name) != t->Indexes.end()) {
      return Errorf("line %d: index %s exists", h.Number, x.Name);
    }
    // Every field of a new index must already exist, which requires its ADD FIELD statements to
    // come first.
    for (const IndexField& c : x.Fields) {
      if (FindItem(t->Fields, c.Name) == t->Fields.end()) {
        return Errorf("line %d: index %s names a missing field %s", h.Number, x.Name, c.Name);
      }
    }
    // A new primary index takes the primary role from the others, keeping one primary per table.
    if (x.Primary) {
      for (Index& other : t->Indexes) other.Primary = false;
    }
    t->Indexes.push_back(x);
    return {};
  }

  static base::Error UpdateTable(Table& t, const DfStatement& st) {
    for (size_t i = 1; i < st.Size; ++i) {
      const DfLine& l = st.Lines[i];
      std::string k = UpperKeyword(l.Tokens[0].Text);
      if (k == "LABEL") {
        t.Label = Value(l);
      } else if (k == "DESCRIPTION") {
        t.Description = Value(l);
      } else if (k == "DUMP-NAME") {
        t.DumpName = Value(l);
      } else if (k == "VALEXP") {
        t.ValExp = Value(l);
      } else if (k == "VALMSG") {
        t.ValMsg = Value(l);
      } else if (k == "TABLE-TRIGGER") {
        SetTrigger(t.Triggers, l);
      } else if (!Flag(k, "HIDDEN", t.Hidden) && !Flag(k, "FROZEN", t.Frozen)) {
        return Errorf("line %d: unexpected table property %s", l.Number, k);
      }
    }
    return {};
  }

  static base::Error UpdateField(Field& f, const DfStatement& st) {
    for (size_t i = 1; i < st.Size; ++i) {
      const DfLine& l = st.Lines[i];
      std::string k = UpperKeyword(l.Tokens[0].Text);
      // Text properties are routed through a pointer to the matching member so that they all share
      // one Value() assignment.
      Text* text = k == "FORMAT"         ? &f.Format
                   : k == "LABEL"        ? &f.Label
                   : k == "COLUMN-LABEL" ? &f.ColumnLabel
                   : k == "HELP"         ? &f.Help
                   : k == "DESCRIPTION"  ? &f.Description
                   : k == "VALEXP"       ? &f.ValExp
                   : k == "VALMSG"       ? &f.ValMsg
                   : k == "VIEW-AS"      ? &f.ViewAs
                                         : nullptr;
      if (text != nullptr) {
        *text = Value(l);
      } else if (k == "INITIAL") {
        // INITIAL keeps the raw token, so an unquoted ? stays "?" here instead of becoming empty
        // as Value() would make it.
        f.Initial = l.At(1).Text;
      } else if (k == "DECIMALS") {
        f.Decimals = std::stoll(std::string(l.At(1).Text));
      } else if (k == "FIELD-TRIGGER") {
        SetTrigger(f.Triggers, l);
      } else if (!Flag(k, "MANDATORY", f.Mandatory) &&
                 !Flag(k, "CASE-SENSITIVE", f.CaseSensitive)) {
        return Errorf("line %d: unexpected field property %s", l.Number, k);
      }
    }
    return {};
  }

  static base::Error UpdateSequence(Sequence& s, const DfStatement& st) {
    for (size_t i = 1; i < st.Size; ++i) {
      const DfLine& l = st.Lines[i];
      std::string k = UpperKeyword(l.Tokens[0].Text);
      if (k == "INITIAL") {
        s.Initial = Value(l);
      } else if (k == "INCREMENT") {
        s.Increment = Value(l);
      } else if (k == "MIN-VAL") {
        s.Min = Value(l);
      } else if (k == "MAX-VAL") {
        s.Max = Value(l);
      } else if (k == "CYCLE-ON-LIMIT") {
        // Cycle is true only when the value is "yes" under SameName; any other value clears it.
        s.Cycle = SameName(Value(l), "yes");
      } else {
        return Errorf("line %d: unexpected sequence property %s", l.Number, k);
      }
    }
    return {};
  }

  Schema s_;
};

// The JSON form of an item without the keys a comparison leaves out, triggers sorted by event.
template <class Item>
base::json::Value Form(const Item& item, std::initializer_list<const char*> leave_out) {
  // The name is dropped because items are already paired by name. Triggers are sorted by lowered
  // event, so their order doesn't count as a difference.
  base::json::Value v = base::json::Encode(item);
  v.erase("name");
  for (const char* key : leave_out) v.erase(key);
  if (v.contains("triggers")) {
    auto& t = v["triggers"];
    std::sort(t.begin(), t.end(), [](const auto& a, const auto& b) {
      return LowerName(a["event"].template get<std::string>()) <
             LowerName(b["event"].template get<std::string>());
    });
  }
  return v;
}

// Manual entries begin with "T.item:" (a field or an index) or "T:" (the table's area).
std::map<std::string, bool> ManualItems(const DeltaDF& delta) {
  std::map<std::string, bool> out;
  // An entry's key is the lowered text before ": ". For example, "T.item: ..." gives "t.item" and
  // "T: ..." gives "t". A NotDropped entry is keyed by the text after its first space, or by the
  // whole string when there is no space.
  for (const std::string& m : delta.Manual) out[LowerName(m.substr(0, m.find(": ")))] = true;
  for (const std::string& n : delta.NotDropped) out[LowerName(n.substr(n.find(' ') + 1))] = true;
  return out;
}

template <class Item, class Compare>
void DiffItems(const std::vector<Item>& got, const std::vector<Item>& want,
               const std::string& where, const std::map<std::string, bool>& skip,
               std::vector<std::string>& out, Compare compare) {
  // The skip key is "where.name" lowered for fields and indexes, and the bare name for tables and
  // sequences.
  auto skipped = [&](const std::string& name) {
    return skip.count(LowerName(where.empty() ? name : where + "." + name)) > 0;
  };
  for (const Item& w : want) {
    auto g = std::find_if(got.begin(), got.end(),
                          [&](const Item& i) { return SameName(i.Name, w.Name); });
    // A missing item is reported even when skipped. A skipped item that is present is simply not
    // compared.
    if (g == got.end()) {
      out.push_back("missing " + where + " " + w.Name);
    } else if (!skipped(w.Name)) {
      compare(*g, w);
    }
  }
  for (const Item& g : got) {
    bool wanted = std::any_of(want.begin(), want.end(),
                              [&](const Item& i) { return SameName(i.Name, g.Name); });
    // An extra item is reported unless its key is in the skip set.
    if (!wanted && !skipped(g.Name)) out.push_back("extra " + where + " " + g.Name);
  }
}

}  // namespace

base::Result<Schema> ApplyDelta(const Database& first, std::string_view df) {
  TrailerMatch trailer = FindTrailer(df);
  // Only the text before the trailer is lexed, so the trailer lines are never read as statements.
  if (!trailer.Found) return base::Error::New("the delta has no trailer");
  std::string_view body = df.substr(0, trailer.Start);
  Interpreter in(first);
  DfLexer lexer(body);
  DfStatement st;
  while (lexer.Next(st)) {
    // Replay stops at the first failing statement, and that error is returned instead of a partial
    // schema.
    if (base::Error err = in.Apply(st)) return err;
  }
  return in.Take();
}

std::vector<std::string> Differences(const Schema& got, const Database& want, const DeltaDF& delta,
                                     bool inactive_added) {
  std::vector<std::string> out;
  std::map<std::string, bool> skip = ManualItems(delta);
  // A skipped table is never passed to the comparison callback, so a "T:" entry also skips
  // comparing that table's fields and indexes. Missing and extra fields and indexes are reported
  // only from inside that callback.
  DiffItems(got.Tables, want.Tables, "", skip, out, [&](const Table& g, const Table& w) {
    // Fields and indexes are left out here because they are compared one by one below. Area is
    // left out of tables and indexes, and order out of fields.
    auto form = [&](const Table& t) { return Form(t, {"fields", "indexes", "area"}); };
    if (form(g) != form(w))
      out.push_back("table " + w.Name + ": " + form(g).dump() + " != " + form(w).dump());
    DiffItems(g.Fields, w.Fields, w.Name, skip, out, [&](const Field& gf, const Field& wf) {
      if (Form(gf, {"order"}) != Form(wf, {"order"})) {
        out.push_back("field " + w.Name + "." + wf.Name + ": " + Form(gf, {"order"}).dump() +
                      " != " + Form(wf, {"order"}).dump());
      }
    });
    DiffItems(g.Indexes, w.Indexes, w.Name, skip, out, [&](const Index& gx, const Index& wx) {
      auto form_x = [&](const Index& x) {
        // With inactive_added, index comparison also ignores the inactive flag.
        return inactive_added ? Form(x, {"area", "inactive"}) : Form(x, {"area"});
      };
      if (form_x(gx) != form_x(wx)) {
        out.push_back("index " + w.Name + "." + wx.Name + ": " + form_x(gx).dump() +
                      " != " + form_x(wx).dump());
      }
    });
  });
  DiffItems(got.Sequences, want.Sequences, "", skip, out,
            [&](const Sequence& g, const Sequence& w) {
              // A sequence difference reports only the sequence's name, not its values.
              if (Form(g, {}) != Form(w, {})) out.push_back("sequence " + w.Name);
            });
  return out;
}

namespace {

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    out.push_back(c);
    // Embedded quotes are doubled, so a"b is written as "a""b".
    if (c == '"') out.push_back('"');
  }
  return out + "\"";
}

void Text(std::string& out, const char* keyword, const std::string& value) {
  // An empty value writes no line at all, so empty and absent read back the same.
  if (!value.empty()) out += base::Format("  %s %s\n", keyword, Quoted(value));
}

void Triggers(std::string& out, const char* keyword, const std::vector<Trigger>& triggers) {
  for (const Trigger& t : triggers) {
    // CRC is always written as "?", and a trigger that isn't override is written as NO-OVERRIDE.
    out += base::Format("  %s %s %s PROCEDURE %s CRC \"?\"\n", keyword, Quoted(t.Event),
                        t.Override ? "OVERRIDE" : "NO-OVERRIDE", Quoted(t.Procedure));
  }
}

}  // namespace

// Writes each table followed by its fields and indexes, then all sequences, then a "." line and a
// trailer. Each item ends with a blank line.
std::string RenderDf(const std::vector<Table>& tables, const std::vector<Sequence>& sequences) {
  std::string out;
  for (const Table& t : tables) {
    out += "ADD TABLE " + Quoted(t.Name) + "\n";
    Text(out, "AREA", t.Area);
    Text(out, "LABEL", t.Label);
    Text(out, "DESCRIPTION", t.Description);
    Text(out, "DUMP-NAME", t.DumpName);
    Text(out, "VALEXP", t.ValExp);
    Text(out, "VALMSG", t.ValMsg);
    if (t.Hidden) out += "  HIDDEN\n";
    if (t.Frozen) out += "  FROZEN\n";
    Triggers(out, "TABLE-TRIGGER", t.Triggers);
    out += "\n";
    for (const Field& f : t.Fields) {
      out += base::Format("ADD FIELD %s OF %s AS %s\n", Quoted(f.Name), Quoted(t.Name), f.DataType);
      Text(out, "FORMAT", f.Format);
      // An initial value of "?" is written bare, meaning unknown; every other value, even an empty
      // one, is quoted.
      if (f.Initial == "?") {
        out += "  INITIAL ?\n";
      } else {
        out += "  INITIAL " + Quoted(f.Initial) + "\n";
      }
      Text(out, "LABEL", f.Label);
      Text(out, "COLUMN-LABEL", f.ColumnLabel);
      Text(out, "HELP", f.Help);
      Text(out, "DESCRIPTION", f.Description);
      // Zero extent, decimals and order are omitted.
      if (f.Extent != 0) out += base::Format("  EXTENT %d\n", f.Extent);
      if (f.Decimals != 0) out += base::Format("  DECIMALS %d\n", f.Decimals);
      if (f.Order != 0) out += base::Format("  ORDER %d\n", f.Order);
      if (f.Mandatory) out += "  MANDATORY\n";
      if (f.CaseSensitive) out += "  CASE-SENSITIVE\n";
      Text(out, "VALEXP", f.ValExp);
      Text(out, "VALMSG", f.ValMsg);
      Text(out, "VIEW-AS", f.ViewAs);
      Triggers(out, "FIELD-TRIGGER", f.Triggers);
      out += "\n";
    }
    for (const Index& x : t.Indexes) {
      out += base::Format("ADD INDEX %s ON %s\n", Quoted(x.Name), Quoted(t.Name));
      Text(out, "AREA", x.Area);
      if (x.Unique) out += "  UNIQUE\n";
      if (x.Primary) out += "  PRIMARY\n";
      if (x.Word) out += "  WORD\n";
      if (x.Inactive) out += "  INACTIVE\n";
      Text(out, "DESCRIPTION", x.Description);
      for (const IndexField& c : x.Fields) {
        out += base::Format("  INDEX-FIELD %s %s%s\n", Quoted(c.Name),
                            c.Descending ? "DESCENDING" : "ASCENDING",
                            c.Abbreviated ? " ABBREVIATED" : "");
      }
      out += "\n";
    }
  }
  for (const Sequence& s : sequences) {
    out += "ADD SEQUENCE " + Quoted(s.Name) + "\n";
    // An empty sequence value is written as a bare ?.
    out += "  INITIAL " + (s.Initial.empty() ? std::string("?") : s.Initial.str()) + "\n";
    out += "  INCREMENT " + (s.Increment.empty() ? std::string("?") : s.Increment.str()) + "\n";
    out += std::string("  CYCLE-ON-LIMIT ") + (s.Cycle ? "yes" : "no") + "\n";
    out += "  MIN-VAL " + (s.Min.empty() ? std::string("?") : s.Min.str()) + "\n";
    out += "  MAX-VAL " + (s.Max.empty() ? std::string("?") : s.Max.str()) + "\n\n";
  }
  out += ".\n";
  // Before the trailer is appended, out.size() is the byte length of everything above it,
  // including the "." line. That count becomes the trailer's last line.
  size_t psc = out.size();
  out += "PSC\ncpstream=UTF-8\n.\n" + FormatByteCount(psc) + "\n";
  return out;
}

Table MakeTable(const std::string& name, const std::vector<std::string>& fields,
                std::vector<Index> indexes) {
  Table t;
  t.Name = name;
  for (const std::string& entry : fields) {
    Field f;
    // An entry "CustNum:integer" gives field CustNum of type integer. With no colon, the whole
    // entry is the name and the type is character.
    size_t colon = entry.find(':');
    f.Name = entry.substr(0, colon);
    f.DataType = colon == std::string::npos ? "character" : entry.substr(colon + 1);
    t.Fields.push_back(std::move(f));
  }
  t.Indexes = std::move(indexes);
  return t;
}

Sequence MakeSequence(const std::string& name, const std::string& increment) {
  Sequence s;
  s.Name = name;
  s.Initial = "1";
  s.Increment = increment;
  s.Min = "1";
  s.Max = "?";
  return s;
}

Trigger MakeTrigger(const std::string& event, const std::string& procedure) {
  Trigger t;
  t.Event = event;
  t.Procedure = procedure;
  return t;
}

Index MakeIndex(const std::string& name, const std::vector<std::string>& fields, bool unique) {
  Index x;
  x.Name = name;
  x.Unique = unique;
  // Each index field is given with both flags false. The index is never marked primary here.
  for (const std::string& f : fields) x.Fields.push_back(IndexField{f, false, false});
  return x;
}

}  // namespace vexo::schema::testkit
