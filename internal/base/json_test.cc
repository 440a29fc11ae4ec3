/*
 * Tests for the record codecs, Parse, Dump and DumpWithList. Position and Report are the test
 * records; between them their fields reach each common codec: bools, integers, strings, vectors,
 * nested records, optionals and string-keyed maps. Most tests trace text through Parse and Decode
 * and check the fields or the error message. Others check Encode and Dump against exact text, or
 * SchemaOf against its members. The last test builds each whole object with Value and compares
 * Dump of it with DumpWithList of the head object and the same items.
 */
#include "internal/base/json.h"

#include <gtest/gtest.h>

#include "internal/base/json_list.h"

namespace vexo::base::json {
namespace {

// Column is OmitEmpty, so a zero column is left out: Position{3, 0} encodes as {"line":3}.
struct Position {
  int Line = 0;
  int Column = 0;
  static auto JsonFields() {
    return std::tuple{Field("line", &Position::Line),
                      Field("column", &Position::Column).OmitEmpty()};
  }
};

// Notes has no OmitEmpty, so it is written as [] when empty and is required in the schema. The
// other OmitEmpty fields vanish at 0, "", no value or an empty list or map.
struct Report {
  std::string File;
  bool Success = false;
  std::vector<std::string> Notes;  // never absent
  std::vector<Position> Positions;
  std::optional<std::string> Hint;
  std::map<std::string, int> Counts;
  std::string Note;
  int64_t Big = 0;
  static auto JsonFields() {
    return std::tuple{
        Field("file", &Report::File).Describe("the file"),
        Field("success", &Report::Success),
        Field("notes", &Report::Notes),
        Field("positions", &Report::Positions).OmitEmpty(),
        Field("hint", &Report::Hint).OmitEmpty(),
        Field("counts", &Report::Counts).OmitEmpty(),
        Field("note", &Report::Note).OmitEmpty(),
        Field("big", &Report::Big).OmitEmpty(),
    };
  }
};

// Hint, Note and Big keep their empty values here, so only "positions" and "counts" appear among
// the optional members.
TEST(JsonTest, EncodesInDeclaredOrderAndLeavesOutEmptyOptionalMembers) {
  Report r;
  r.File = "src/a<b>&c.p";
  r.Counts = {{"zeta", 1}, {"alpha", 2}};
  r.Positions = {{3, 0}};
  EXPECT_EQ(Dump(Encode(r)),
            R"({"file":"src/a<b>&c.p","success":false,"notes":[],"positions":[{"line":3}],)"
            R"("counts":{"alpha":2,"zeta":1}})");
  // DumpIndented uses two blanks per level and adds the trailing line end that Dump leaves off.
  EXPECT_EQ(DumpIndented(Encode(Position{1, 2})), "{\n  \"line\": 1,\n  \"column\": 2\n}\n");
}

// Each bad byte becomes U+FFFD (EF BF BD). The cut sequence E2 82 becomes a single one, and a
// control byte is escaped rather than replaced.
TEST(JsonTest, WritesInvalidUTF8AsReplacementCharacter) {
  struct Case {
    std::string In, Want;
  } cases[] = {
      {"ok", R"("ok")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff!", "\"bad\xef\xbf\xbd!\""},
      {"cut\xe2\x82", "\"cut\xef\xbf\xbd\""},
      {std::string("ctl\x01", 4), R"("ctl\u0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Dump(Value(c.In)), c.Want) << c.In;
}

// FILE, Success, Notes and LINE match their fields only because case is ignored. The big value is
// 2^53+1, which a double can't hold, so it checks that integers are read exactly.
TEST(JsonTest, DecodesKeysWithoutRegardToCaseAndIgnoresUnknownKeys) {
  auto v =
      Parse(R"({"FILE":"x.p","Success":true,"unknown":[1,2],"Notes":["a"],)"
            R"("positions":[{"LINE":4}],"hint":null,"counts":{"k":1},"big":9007199254740993})");
  ASSERT_TRUE(v.ok()) << v.error().message();
  auto r = Decode<Report>(*v);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->File, "x.p");
  EXPECT_TRUE(r->Success);
  EXPECT_EQ(r->Notes, std::vector<std::string>{"a"});
  ASSERT_EQ(r->Positions.size(), 1u);
  EXPECT_EQ(r->Positions[0].Line, 4);
  EXPECT_FALSE(r->Hint.has_value());
  EXPECT_EQ(r->Counts.at("k"), 1);
  EXPECT_EQ(r->Big, 9007199254740993LL);
}

// Paths join keys with "." and items with "[i]"; a value at the top level has an empty path, so
// its message has no prefix.
TEST(JsonTest, DecodeErrorsNameTheValue) {
  struct Case {
    const char* Text;
    const char* Want;
  } cases[] = {
      {R"({"file":3})", "file: expected string, got integer"},
      {R"({"positions":[{"line":"x"}]})", "positions[0].line: expected integer, got string"},
      {R"({"success":"yes"})", "success: expected boolean, got string"},
      {R"([1])", "expected object, got array"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.Text);
    ASSERT_TRUE(v.ok());
    auto r = Decode<Report>(*v);
    ASSERT_FALSE(r.ok()) << c.Text;
    EXPECT_EQ(r.error().message(), c.Want);
  }
  auto bad = Parse("{\"a\": }");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("invalid JSON at byte 7"), std::string::npos)
      << bad.error().message();
  // A leading byte-order mark is skipped.
  EXPECT_TRUE(Parse("\xef\xbb\xbf{}").ok());
  // 4294967296 is 2^32, beyond int, so the int field Line refuses it.
  auto range = Parse(R"({"line": 4294967296})");
  EXPECT_FALSE(Decode<Position>(*range).ok());
}

// Overflowing numbers and nesting past kMaxDepth must come back as errors, not exceptions or deep
// recursion. An underflow such as 1e-400 is accepted.
TEST(JsonTest, ParseRefusesWhatTheLibraryWouldThrowOrRecurseOn) {
  auto nest = [](int levels, const std::string& inner) {
    return std::string(levels, '[') + inner + std::string(levels, ']');
  };
  struct Case {
    std::string Text;
    const char* Want;  // null: parses
  } cases[] = {
      {R"({"x":1e400})", "invalid JSON: number overflow parsing '1e400'"},
      {R"([-1e400])", "invalid JSON: number overflow parsing '-1e400'"},
      {"[1" + std::string(400, '0') + "]", "invalid JSON: number overflow parsing"},
      {R"([1e-400, 1e308])", nullptr},
      {nest(kMaxDepth, "1"), nullptr},
      {nest(kMaxDepth + 1, "1"), "invalid JSON at byte 513: nested deeper than 512 levels"},
      {"{\"a\":" + nest(100000, ""), "invalid JSON at byte 517: nested deeper than 512 levels"},
      // Brackets in strings, escaped quotes included, are no nesting.
      {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", nullptr},
  };
  // The offsets count bytes from 1 and name the bracket that goes one level too deep. nest(513)
  // fails at its 513th '['. After the 5-byte prefix {"a":, the object is level 1, so the 512th '['
  // (byte 5+512=517) reaches level 513.
  for (const auto& c : cases) {
    auto v = Parse(c.Text);
    if (!c.Want) {
      EXPECT_TRUE(v.ok()) << c.Text.substr(0, 40) << ": " << v.error().message();
      continue;
    }
    ASSERT_FALSE(v.ok()) << c.Text.substr(0, 40);
    // rfind at 0 tests for a prefix, so a Want only has to begin the message.
    EXPECT_EQ(v.error().message().rfind(c.Want, 0), 0u) << v.error().message();
  }
}

// Objects are read member by member into place: a repeated key keeps its first place and takes
// the last value, with few members and with many.
TEST(JsonTest, ParseKeepsKeyOrderAndTheLastOfRepeatedKeys) {
  auto small = Parse(R"({"b":1,"a":{"y":[1,{"z":null}],"x":2},"b":3,"c":"t"})");
  ASSERT_TRUE(small.ok()) << small.error().message();
  EXPECT_EQ(Dump(*small), R"({"b":3,"a":{"y":[1,{"z":null}],"x":2},"c":"t"})");

  // 40000 members followed by repeats of k7 and k39999. The size must stay 40000, and k7 keeps its
  // first place with its last value.
  std::string text = "{";
  std::string want = "{";
  for (int i = 0; i < 40000; ++i) {
    std::string member = "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    text += member + ",";
    if (i < 39999) want += (i ? "," : "") + member;
  }
  text += R"("k7":"again","k39999":39999,"k7":"last"})";
  want += R"(,"k39999":39999})";
  // The closing quote in the search text keeps it from matching k70 and the like; 6 is the length
  // of "k7":7.
  want.replace(want.find("\"k7\":7"), 6, "\"k7\":\"last\"");
  auto big = Parse(text);
  ASSERT_TRUE(big.ok()) << big.error().message();
  EXPECT_EQ(big->size(), 40000u);
  EXPECT_EQ(Dump(*big), want);
  EXPECT_EQ((*big)["k7"], "last");
}

// A float is taken only when it is whole and within ±9.2e18. 3.0 and -9.0e15 pass; 1e300 and -1e19
// fail the range test before any cast, and 2.5 fails as a fraction.
TEST(JsonTest, DecodesOnlyIntegersInRange) {
  struct Case {
    const char* Text;
    bool OK;
    int64_t Want;
  } cases[] = {
      {R"({"big": 3.0})", true, 3},    {R"({"big": -9.0e15})", true, -9000000000000000},
      {R"({"big": 1e300})", false, 0}, {R"({"big": -1e19})", false, 0},
      {R"({"big": 2.5})", false, 0},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.Text);
    ASSERT_TRUE(v.ok()) << c.Text;
    auto r = Decode<Report>(*v);
    EXPECT_EQ(r.ok(), c.OK) << c.Text;
    if (r.ok()) {
      EXPECT_EQ(r->Big, c.Want) << c.Text;
    }
  }
}

// Only the fields without OmitEmpty are required, in declared order. A map's schema puts its value
// type under additionalProperties, so "counts" shows integer there.
TEST(JsonTest, SchemaListsRequiredMembersAndClosesInputs) {
  Value s = SchemaOf<Report>(true);
  EXPECT_EQ(s["type"], "object");
  EXPECT_EQ(s["additionalProperties"], false);
  EXPECT_EQ(s["required"], Value::parse(R"(["file","success","notes"])"));
  EXPECT_EQ(s["properties"]["file"]["description"], "the file");
  EXPECT_EQ(s["properties"]["notes"],
            Value::parse(R"({"type":"array","items":{"type":"string"}})"));
  EXPECT_EQ(s["properties"]["counts"]["additionalProperties"]["type"], "integer");
  EXPECT_FALSE(SchemaOf<Report>(false).contains("additionalProperties"));
  EXPECT_FALSE(s.contains("$schema"));
}

// An object written with its list made item by item is the text of the whole object dumped,
// in every layout: members before and after the list, nested ones, strings holding line ends and
// bytes that aren't UTF-8, an empty list; each item is made once, in order.
TEST(JsonTest, AListWrittenItemByItemIsTheWholeDumped) {
  const Value items = Value::parse(R"([
    {"name": "a", "lines": ["one\ntwo", "x"], "empty": {}, "none": []},
    "plain",
    [1, [2, {"deep": {"deeper": [true, null]}}]],
    {}
  ])");
  // A line end inside a string must not pick up the margin that AppendAt adds after real layout
  // line ends.
  Value with_bytes = {{"text", std::string("bad \xff byte\nand a line")}};
  const Value heads[] = {
      Value::parse(R"({"before": {"a": [1, 2]}, "list": [], "after": "z\nz"})"),
      Value::parse(R"({"list": []})"),
      Value{{"first", with_bytes}, {"list", Value::array()}, {"last", Value::object()}},
  };
  for (const Value& head : heads) {
    for (size_t n : {size_t{0}, size_t{1}, items.size()}) {
      Value whole = head;
      for (size_t i = 0; i < n; ++i) whole["list"].push_back(items[i]);
      // Indent 0 still gives the line layout, only with no blanks; -1 is compact.
      for (int indent : {-1, 0, 2, 4}) {
        SCOPED_TRACE(Dump(head) + ", " + std::to_string(n) + " items, indent " +
                     std::to_string(indent));
        std::vector<size_t> made;
        auto item = [&](size_t i) {
          made.push_back(i);
          return items[i];
        };
        EXPECT_EQ(DumpWithList(head, "list", n, item, indent), Dump(whole, indent));
        std::vector<size_t> in_order(n);
        for (size_t i = 0; i < n; ++i) in_order[i] = i;
        // Each item must be made once and in order, so that only one is held at a time.
        EXPECT_EQ(made, in_order);
      }
    }
  }
  // Without the member, the object as it stands.
  EXPECT_EQ(DumpWithList(
                Value{{"a", 1}}, "list", 3, [](size_t) { return Value(1); }, 2),
            Dump(Value{{"a", 1}}, 2));
}

}  // namespace
}  // namespace vexo::base::json
