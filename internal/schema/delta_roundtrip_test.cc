// Applies deltas to the schema they start from and checks that the result is the schema they aim
// at: the statements must do what the delta claims, in an order that OpenEdge accepts.
#include <gtest/gtest.h>

#include <random>

#include "internal/schema/delta.h"
#include "internal/schema/names.h"
#include "internal/schema/parse.h"
#include "internal/schema/testkit.h"

namespace vexo::schema {
namespace {

using testkit::MustParse;

// Deltas in every mode between the two texts, each applied to the first schema.
void ExpectRoundTrip(const std::string& first_text, const std::string& second_text) {
  // Both texts are parsed once, so all four modes below start from the same first schema and aim
  // at the same second one.
  Database first = MustParse(first_text);
  Database second = MustParse(second_text);
  // Every pair of the two flags is tried, so drop handling and inactive index handling are checked
  // in each combination.
  for (bool allow_drops : {true, false}) {
    for (bool inactive : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "allowDrops " << allow_drops << ", inactiveIndexes " << inactive);
      DeltaDF d = Delta(first, second, allow_drops, inactive);
      // Starts as the first schema unchanged. That is what the database must still equal when the
      // delta writes no statement.
      testkit::Schema got{first.Tables, first.Sequences};
      if (!d.DF.empty()) {
        // The delta must read back as a .df on its own, and its trailer must declare UTF-8, before
        // it is applied.
        base::Result<Database> reread = Parse(d.DF);
        ASSERT_TRUE(reread.ok()) << reread.error().message() << "\n" << d.DF;
        EXPECT_EQ(reread->CodePage, "UTF-8");
        // Loads the statements into the first schema. A failure here means OpenEdge would reject a
        // statement or their order, and the failing text is printed.
        base::Result<testkit::Schema> applied = testkit::ApplyDelta(first, d.DF);
        ASSERT_TRUE(applied.ok()) << applied.error().message() << "\n" << d.DF;
        got = std::move(applied).value();
      } else {
        // An empty DF must also claim zero statements, so Statements and DF can't disagree.
        EXPECT_EQ(d.Statements, 0);
      }
      // Differences is given the delta and the inactive flag as well as both schemas, so what it
      // accepts as a remaining difference can depend on what the delta reports.
      std::vector<std::string> diff = testkit::Differences(got, second, d, inactive);
      std::string all;
      // The lines are joined so one failure message shows every difference together with the delta
      // and both inputs.
      for (const std::string& line : diff) all += line + "\n";
      EXPECT_TRUE(diff.empty()) << all << "--- delta:\n"
                                << d.DF << "--- first:\n"
                                << first_text << "--- second:\n"
                                << second_text;
      // Identical implies an empty DF, but not the reverse: a delta whose only changes are
      // withheld drops writes nothing and is still not identical.
      EXPECT_TRUE(!d.Identical || d.DF.empty());
    }
  }
}

// Runs the hand-written pair both ways. Starting from an empty text makes every table new; aiming
// at an empty text removes everything, dropped only when drops are allowed.
TEST(DeltaRoundTripTest, HandWrittenPairs) {
  const std::string base = testkit::ReadTestData("delta-first.df");
  ExpectRoundTrip(base, testkit::ReadTestData("delta-second.df"));
  ExpectRoundTrip(testkit::ReadTestData("delta-second.df"), base);
  ExpectRoundTrip("", base);
  ExpectRoundTrip(base, "");
}

// Random schemas and random changes to them.
class Generator {
 public:
  // A fixed seed reproduces the same schemas and changes, so a failing seed reported by
  // RandomChanges can be rerun alone.
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // Builds 1 to 4 tables and 0 to 2 sequences. Names take numbers from next_, so no two items made
  // by one generator share a name.
  testkit::Schema Schema() {
    testkit::Schema s;
    int tables = Int(1, 4);
    for (int i = 0; i < tables; ++i) s.Tables.push_back(NewTable("T" + std::to_string(next_++)));
    int sequences = Int(0, 2);
    for (int i = 0; i < sequences; ++i)
      s.Sequences.push_back(NewSequence("seq" + std::to_string(next_++)));
    return s;
  }

  // Works on a copy. About 10% of tables are removed and 10% get a fresh name, which Delta sees as
  // a removal plus an addition. Otherwise 15% have their name passed through LowerName. Half of
  // the kept tables get property changes, and a new table or sequence may be appended.
  testkit::Schema Change(testkit::Schema s) {
    std::vector<Table> tables;
    for (Table& t : s.Tables) {
      if (Chance(10)) continue;  // removed
      if (Chance(10)) {          // renamed
        t.Name = "T" + std::to_string(next_++);
      } else if (Chance(15)) {
        t.Name = LowerName(t.Name);
      }
      if (Chance(50)) ChangeTable(t);
      tables.push_back(std::move(t));
    }
    if (Chance(30)) tables.push_back(NewTable("T" + std::to_string(next_++)));
    s.Tables = std::move(tables);
    std::vector<Sequence> sequences;
    for (Sequence& q : s.Sequences) {
      if (Chance(15)) continue;
      // Only initial, max and cycle change here. Increment and min keep the values NewSequence
      // gave them.
      if (Chance(40)) q.Initial = Pick({"", "0", "100"});
      if (Chance(30)) q.Max = Pick({"", "999"});
      if (Chance(30)) q.Cycle = !q.Cycle;
      sequences.push_back(std::move(q));
    }
    if (Chance(30)) sequences.push_back(NewSequence("seq" + std::to_string(next_++)));
    s.Sequences = std::move(sequences);
    return s;
  }

 private:
  // Both bounds are inclusive. Chance(10) is true for the 10 draws 1..10 out of 100.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int percent) { return Int(1, 100) <= percent; }
  // Picks one option uniformly. It must be given at least one option, since Int(0, -1) would be an
  // empty range.
  std::string Pick(std::initializer_list<const char*> options) {
    return *(options.begin() + Int(0, static_cast<int>(options.size()) - 1));
  }
  // The empty string is listed twice, so it comes up 2 times in 8. The other values need quoting,
  // escaping or UTF-8 when written to a .df.
  std::string Text() {
    return Pick({"", "", "a", "Label", "say \"hi\"", "two\nlines", "?", "é ü"});
  }

  // Each of the three events gets a trigger with an independent 25% chance, so the list holds 0 to
  // 3 triggers in fixed event order.
  std::vector<Trigger> Triggers() {
    std::vector<Trigger> out;
    for (const char* event : {"CREATE", "WRITE", "ASSIGN"}) {
      if (!Chance(25)) continue;
      Trigger t;
      t.Event = event;
      t.Procedure = Pick({"a.p", "b.p"});
      t.Override = Chance(50);
      out.push_back(t);
    }
    return out;
  }

  // Decimals is only nonzero for decimal fields. Order is a multiple of 10 from 10 to 500, and two
  // fields of a table may share one.
  Field NewField(const std::string& name) {
    Field f;
    f.Name = name;
    f.DataType = Pick({"character", "integer", "int64", "decimal", "logical", "date"});
    f.Format = Pick({"x(8)", ">>9", ""});
    f.Initial = Pick({"?", "", "0", "x"});
    f.Label = Text();
    f.ColumnLabel = Text();
    f.Help = Text();
    f.Description = Text();
    f.Extent = Chance(10) ? 3 : 0;
    f.Decimals = f.DataType == "decimal" ? Int(0, 4) : 0;
    f.Order = Int(1, 50) * 10;
    f.Mandatory = Chance(30);
    f.CaseSensitive = Chance(10);
    f.ValExp = Chance(20) ? "x > 0" : "";
    f.ValMsg = Text();
    f.ViewAs = Chance(10) ? "VIEW-AS TOGGLE-BOX" : "";
    if (Chance(20)) f.Triggers = Triggers();
    return f;
  }

  // The key fields are drawn from t's current fields, possibly the same field twice, so t must
  // already have at least one field. Primary is left for OnePrimary to set.
  Index NewIndex(const std::string& name, const Table& t) {
    Index x;
    x.Name = name;
    x.Unique = Chance(50);
    x.Word = Chance(5);
    x.Inactive = Chance(10);
    x.Description = Chance(20) ? Text() : "";
    x.Area = Pick({"", "Index Area", "Idx2"});
    int n = Int(1, 2);
    for (int i = 0; i < n; ++i) {
      IndexField c;
      c.Name = t.Fields[Int(0, static_cast<int>(t.Fields.size()) - 1)].Name;
      c.Descending = Chance(20);
      c.Abbreviated = Chance(5);
      x.Fields.push_back(c);
    }
    return x;
  }

  // Clears every flag first, so a table ends with exactly one primary index, or none when it has
  // no index.
  void OnePrimary(Table& t) {
    for (Index& x : t.Indexes) x.Primary = false;
    if (!t.Indexes.empty())
      t.Indexes[Int(0, static_cast<int>(t.Indexes.size()) - 1)].Primary = true;
  }

  // Fields are added before indexes because NewIndex draws its key fields from t.Fields.
  Table NewTable(const std::string& name) {
    Table t;
    t.Name = name;
    t.Label = Text();
    t.Description = Text();
    t.DumpName = Chance(50) ? LowerName(name) : "";
    t.Area = Pick({"", "Data Area", "Area2"});
    t.ValExp = Chance(10) ? "true" : "";
    t.Hidden = Chance(10);
    t.Frozen = Chance(10);
    t.Triggers = Triggers();
    int fields = Int(1, 5);
    // Each table gets 1 to 5 fields, which keeps NewIndex's field pick in range.
    for (int i = 0; i < fields; ++i) t.Fields.push_back(NewField("f" + std::to_string(next_++)));
    int indexes = Int(0, 3);
    for (int i = 0; i < indexes; ++i)
      t.Indexes.push_back(NewIndex("i" + std::to_string(next_++), t));
    OnePrimary(t);
    return t;
  }

  Sequence NewSequence(const std::string& name) {
    Sequence s;
    s.Name = name;
    s.Initial = Pick({"0", "1", ""});
    s.Increment = Pick({"1", "5"});
    s.Min = Pick({"0", ""});
    s.Max = Pick({"", "1000"});
    s.Cycle = Chance(30);
    return s;
  }

  // Changes table properties, then fields, then indexes. The index pass must come after t.Fields
  // is replaced, so that keys can't name a removed field.
  void ChangeTable(Table& t) {
    if (Chance(30)) t.Label = Text();
    if (Chance(30)) t.Description = Text();
    if (Chance(20)) t.DumpName = Text();
    if (Chance(20)) t.ValMsg = Text();
    if (Chance(15)) t.Area = Pick({"", "Data Area", "Area2"});
    if (Chance(15)) t.Hidden = !t.Hidden;
    if (Chance(15)) t.Frozen = !t.Frozen;
    if (Chance(30)) t.Triggers = Triggers();

    std::vector<Field> fields;
    for (Field& f : t.Fields) {
      if (Chance(15)) continue;
      // Type and extent changes are kept so the random runs also reach the fields Delta reports as
      // manual.
      if (Chance(10)) f.DataType = Pick({"character", "int64"});
      if (Chance(5)) f.Extent = f.Extent == 0 ? 5 : 0;
      // Replaces the field with a freshly drawn one of the same type, extent and order, so only
      // the properties Delta can update differ, plus sometimes the name.
      if (Chance(40)) {
        Field other = NewField(f.Name);
        other.DataType = f.DataType;
        other.Extent = f.Extent;
        other.Order = f.Order;
        if (Chance(20)) other.Name = LowerName(f.Name);
        f = other;
      }
      fields.push_back(std::move(f));
    }
    int added = Chance(40) ? Int(1, 2) : 0;
    for (int i = 0; i < added; ++i) fields.push_back(NewField("f" + std::to_string(next_++)));
    // A table keeps at least one field, even when every field was removed above.
    if (fields.empty()) fields.push_back(NewField("f" + std::to_string(next_++)));
    t.Fields = std::move(fields);

    std::vector<Index> indexes;
    bool had_primary = false;
    for (Index& x : t.Indexes) {
      // Removes key columns whose field no longer exists. An index left with no key is dropped on
      // the next line.
      std::erase_if(x.Fields, [&](const IndexField& c) { return t.Field(c.Name) == nullptr; });
      if (x.Fields.empty() || Chance(10)) continue;
      had_primary = had_primary || x.Primary;
      if (Chance(15)) x.Fields[0].Descending = !x.Fields[0].Descending;
      if (Chance(10)) x.Unique = !x.Unique;
      if (Chance(15)) x.Inactive = !x.Inactive;
      if (Chance(10)) x.Description = Text();
      if (Chance(10)) x.Area = Pick({"", "Index Area", "Idx2"});
      indexes.push_back(std::move(x));
    }
    // A new index is drawn from the already updated fields.
    if (Chance(30)) indexes.push_back(NewIndex("i" + std::to_string(next_++), t));
    t.Indexes = std::move(indexes);
    if (!had_primary || Chance(15)) OnePrimary(t);
  }

  std::mt19937 rng_;
  // Shared by Schema and Change, so names made while changing never reuse a name from the first
  // schema.
  int next_ = 0;
};

// For 300 seeds, renders a random schema and a changed copy to .df text and checks every mode, so
// the parser's handling of the rendered text is covered too.
TEST(DeltaRoundTripTest, RandomChanges) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Generator gen(seed);
    testkit::Schema first = gen.Schema();
    testkit::Schema second = gen.Change(first);
    ExpectRoundTrip(testkit::RenderDf(first.Tables, first.Sequences),
                    testkit::RenderDf(second.Tables, second.Sequences));
    // Stops at the first failing seed, so the output shows one seed's trace rather than hundreds.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace vexo::schema
