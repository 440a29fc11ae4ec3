/*
 * Tests ParseYAML's core-schema typing, sorted keys, cancellation, empty streams, the recorded
 * numbers and key lines, and its refusals, then EncodeYAML's round trip through ParseYAML. Most
 * cases parse a small text through testkit::ParsedYaml and compare the tree. The encoder tests
 * write a tree, read it back and check that every text, key or value, returns byte for byte.
 */
#include "internal/config/yaml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "internal/config/testkit.h"

namespace vexo::config {
namespace {

using base::json::Value;
using ::testing::HasSubstr;

// "yes" and "on" stay texts, "017" is decimal 17 because only 0x and 0o prefixes change the base,
// "12.10" reads as 12.1, and "1_000" or a date match neither number pattern and stay texts.
TEST(ParseYAMLTest, TypesScalarsByTheCoreSchema) {
  struct Case {
    const char* Yaml;
    Value Want;
  } cases[] = {
      {"v: yes", "yes"},     {"v: on", "on"},
      {"v: true", true},     {"v: FALSE", false},
      {"v: '12'", "12"},     {"v: \"true\"", "true"},
      {"v: 12", 12},         {"v: -3", -3},
      {"v: 12.8", 12.8},     {"v: 12.10", 12.1},
      {"v: 0x1f", 31},       {"v: 0o17", 15},
      {"v: 017", 17},        {"v:", nullptr},
      {"v: ~", nullptr},     {"v: null", nullptr},
      {"v: 'null'", "null"}, {"v: 1e3", 1000.0},
      {"v: !!str 13", "13"}, {"v: |\n  12\n", "12\n"},
      {"v: 1_000", "1_000"}, {"v: 2024-01-02", "2024-01-02"},
  };
  for (const Case& c : cases) {
    Value got = testkit::ParsedYaml(c.Yaml)["v"];
    EXPECT_EQ(got, c.Want) << c.Yaml;
    // The type is compared as well, so 1e3 must read as the floating-point 1000.0 and 12 as an
    // integer.
    EXPECT_EQ(got.type(), c.Want.type()) << c.Yaml;
  }
}

TEST(ParseYAMLTest, ReadsMappingsAndSequencesWithSortedKeys) {
  // Keys written b then a come back sorted; the block sequence keeps its null item in place.
  Value v = testkit::ParsedYaml("b: [1, two]\na:\n  - x: 1\n  - ~\n");
  EXPECT_EQ(base::json::Dump(v), R"({"a":[{"x":1},null],"b":[1,"two"]})");
}

// A settings file may be megabytes of YAML: the reading stops when the call's context ends.
TEST(ParseYAMLTest, StopsWhenTheContextEnds) {
  std::string text = "environments:\n";
  // Each entry yields five nodes, about 25000 in all, so the context is looked at several times,
  // every 4096 nodes.
  for (int i = 0; i < 5000; ++i) text += base::Format("  e%d: {propath: [src]}\n", i);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // With the context still running the same text parses, so the later failure comes from the
  // cancellation alone.
  ASSERT_TRUE(ParseYAML(text, ctx).ok());
  cancel();
  auto doc = ParseYAML(text, ctx);
  ASSERT_FALSE(doc.ok());
  EXPECT_TRUE(doc.error().Is(base::ErrCanceled())) << doc.error().message();
}

TEST(ParseYAMLTest, EmptyStreamHasNoDocument) {
  for (const char* text : {"", "# only a comment\n", "\n\n"}) {
    auto doc = ParseYAML(text);
    ASSERT_TRUE(doc.ok()) << text;
    EXPECT_TRUE(doc->Root.is_null()) << text;
  }
}

TEST(ParseYAMLTest, RecordsNumbersWithTheirText) {
  auto doc = ParseYAML("common:\n  oeVersion: 12.10\n  list: [a, 3]\nname: x\n");
  ASSERT_TRUE(doc.ok());
  // Only 12.10 and 3 type as numbers; "a" and "x" are texts, and the list item's path takes its
  // index 1 from the items read before it.
  ASSERT_EQ(doc->Numbers.size(), 2u);
  EXPECT_EQ(doc->Numbers[0].Path, "common.oeVersion");
  EXPECT_EQ(doc->Numbers[0].Text, "12.10");
  EXPECT_EQ(doc->Numbers[1].Path, "common.list[1]");
}

TEST(ParseYAMLTest, RecordsTheLineOfEveryKey) {
  auto doc = ParseYAML(
      "# the project\ncommon:\n  policy: {run: yes}\n  databases:\n    - name: sports\n"
      "      connect: -db x\nname: x\n");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(doc->Lines, (std::map<std::string, int>{{"common", 2},
                                                    {"common.policy", 3},
                                                    {"common.policy.run", 3},
                                                    {"common.databases", 4},
                                                    {"common.databases[0].name", 5},
                                                    {"common.databases[0].connect", 6},
                                                    {"name", 7}}));
}

// Matched by substring, since the reader's own wording after "yaml: line" varies; the tab cases
// check that both the reported line and the one before are searched for a tab.
TEST(ParseYAMLTest, RefusesWhatTheConfigurationCannotMean) {
  struct Case {
    const char* Yaml;
    const char* Want;
  } cases[] = {
      {"a: 1\nb: 2\na: 3\n", "yaml: line 3: mapping key \"a\" already defined at line 1"},
      {"a: 1\n---\nb: 2\n", "yaml: the file holds more than one document"},
      {"? [a, b]\n: 1\n", "a mapping key must be a scalar"},
      {"a: [1, 2\n", "yaml: line"},
      {"a: *nowhere\n", "yaml: line"},
      // A tab in the indentation, wherever the reader notices it.
      {"common:\n\tpolicy: x\n", "yaml: line 2: tabs can't indent YAML: indent with blanks"},
      {"common:\n  policy:\n\t  run: true\n",
       "yaml: line 3: tabs can't indent YAML: indent with blanks"},
      {"common:\n  a: 1\n  \tb: 2\n", "yaml: line 3: tabs can't indent YAML: indent with blanks"},
      {"list:\n\t- a\n", "yaml: line 2: tabs can't indent YAML: indent with blanks"},
  };
  for (const Case& c : cases) {
    auto doc = ParseYAML(c.Yaml);
    ASSERT_FALSE(doc.ok()) << c.Yaml;
    EXPECT_THAT(doc.error().message(), HasSubstr(c.Want)) << c.Yaml;
  }
}

TEST(ParseYAMLTest, ExpandsAliasesWithinABudget) {
  Value v = testkit::ParsedYaml("base: &b {x: 1}\nother: *b\n");
  // The alias reads as a full copy of the anchored value.
  EXPECT_EQ(v["other"], v["base"]);

  // Each level doubles ten times over: far past the budget long before it is built.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Lists b to j each hold ten aliases of the one before; a has 11 nodes, b 111, c 1111, and
  // aliases add 110, then 1110, then 11110, so 12330 before e; each *d adds 11111, so the eighth
  // alias in e passes 100000.
  for (char c = 'b'; c <= 'j'; ++c) {
    std::string name(1, c), prev(1, static_cast<char>(c - 1));
    bomb += name + ": &" + name + " [";
    for (int i = 0; i < 10; ++i) bomb += (i ? ", *" : "*") + prev;
    bomb += "]\n";
  }
  auto doc = ParseYAML(bomb);
  ASSERT_FALSE(doc.ok());
  EXPECT_THAT(doc.error().message(), HasSubstr("aliases expand to more than"));
}

TEST(EncodeYAMLTest, RoundTripsThroughTheReader) {
  // Texts chosen to read back as something else if written plain: "12.8", "yes", "true", "", "a:
  // b" and "x #y", beside nested lists and empty collections.
  Value v = Value::parse(R"({
    "common": {
      "oeVersion": "12.8", "flag": "yes", "empty": "", "nothing": null, "on": true,
      "count": 3, "ratio": 12.5, "word": "true", "colon": "a: b", "hash": "x #y",
      "lines": "one\ntwo", "list": [], "map": {}, "items": [{"name": "a"}, "b", 1, [2, [3]], [{}]]
    }
  })");
  std::string text = EncodeYAML(v);
  auto back = ParseYAML(text);
  ASSERT_TRUE(back.ok()) << back.error().message() << "\n" << text;
  // Compared as sorted objects: the reader sorts keys, the value above is in written order.
  EXPECT_EQ(nlohmann::json::parse(back->Root.dump()), nlohmann::json::parse(v.dump())) << text;
  // EncodeYAML always ends its text with a line end.
  EXPECT_EQ(text.back(), '\n');
}

// Texts come back byte for byte, as keys and as values at every depth: control characters, line
// and paragraph separators, bytes that aren't UTF-8 (which the reader keeps as they are), texts
// a reader would take for another node, and keys too long to stand before their value.
TEST(EncodeYAMLTest, TextsComeBackByteForByte) {
  const std::string texts[] = {
      std::string("\xff\x15", 2),  // what the fuzzer found: double-quoted, the 0xFF became U+FFFD
      "x\xffy",
      "\xff\x85\xc3",
      "\xed\xa0\x80",
      "a:\r",
      "-\r",
      "\r",
      std::string("\0a", 2),
      "\x7f",
      "tab\there",
      "\xc2\x85",
      "\xe2\x80\xa8",
      "\xef\xbb\xbf",
      "\xef\xbf\xbe",
      "caf\xc3\xa9",
      " lead",
      "trail ",
      "ends:",
      "- item",
      "? key",
      "#note",
      "a #b",
      "a: b",
      "'q'",
      "\"dq\"",
      "back\\slash",
      "*alias",
      "&anchor",
      "!tag",
      "|",
      ">",
      "%",
      "@",
      "`",
      "[x]",
      "{x}",
      ",",
      std::string(1500, 'k'),
      std::string(1500, 'k') + "\xff\r"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text.substr(0, 20)));
    Value tree = Value::object();
    // The same text serves as a key and value at every depth: top-level key, nested key, list
    // item, and key inside a list item.
    tree[text] = Value{{text, Value::array({text, Value{{text, text}}})}};
    // A top-level value beside the nested one, checked under a key that is always written plain.
    tree["plain"] = text;
    std::string written = EncodeYAML(tree);
    auto back = ParseYAML(written);
    ASSERT_TRUE(back.ok()) << back.error().message() << "\n" << written;
    ASSERT_TRUE(back->Root.contains(text)) << written;
    EXPECT_EQ(back->Root["plain"], text) << written;
    const Value& inner = back->Root[text];
    ASSERT_TRUE(inner.contains(text)) << written;
    EXPECT_EQ(inner[text][0], text) << written;
    EXPECT_EQ(inner[text][1][text], text) << written;
  }
}

TEST(EncodeYAMLTest, WritesInfinitiesAndNaNAsYAMLNumbers) {
  Value v = {{"big", HUGE_VAL}, {"small", -HUGE_VAL}, {"nan", NAN}};
  auto back = ParseYAML(EncodeYAML(v));
  ASSERT_TRUE(back.ok()) << EncodeYAML(v);
  EXPECT_EQ(back->Root["big"], HUGE_VAL);
  EXPECT_EQ(back->Root["small"], -HUGE_VAL);
  // NaN never equals itself, so it is checked by type and isnan.
  EXPECT_TRUE(back->Root["nan"].is_number_float() && std::isnan(back->Root["nan"].get<double>()));
}

}  // namespace
}  // namespace vexo::config
