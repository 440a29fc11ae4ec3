/*
 * Table tests of Merge, plus Provenance's path look-up and clearing. RunMerge merges the base over
 * nothing with source "lower", then the overlay over that result with source "upper", both into
 * one Provenance and both with the case's Keep. It then compares the JSON dump and every
 * provenance entry exactly. This shows both the merged values and which leaves kept, lost or
 * changed their source.
 */
#include "internal/config/merge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/config/tree.h"
#include "internal/config/yaml.h"

namespace vexo::config {
namespace {

using base::json::Value;

// A parse failure fails the test and gives an empty map, and an empty text gives an empty map too.
// So a "" base means a layer with no settings.
Value YamlObject(std::string_view text) {
  auto doc = ParseYAML(text);
  EXPECT_TRUE(doc.ok()) << doc.error().message();
  return doc.ok() && !doc->Root.is_null() ? doc->Root : Value::object();
}

struct MergeCase {
  const char* Name;
  bool Keep;
  const char* Base;     // YAML, its leaves from "lower"
  const char* Overlay;  // YAML, its leaves from "upper"
  const char* Want;     // JSON of the result
  std::map<std::string, std::string> WantProv;
};

// The first pass gives the base leaves their "lower" sources, so each case can check which survive
// the overlay.
void RunMerge(const MergeCase& c) {
  Provenance prov;
  Value base = Merge(
      prov, [](const std::string&) { return std::string("lower"); }, c.Keep, nullptr,
      YamlObject(c.Base));
  Value got = Merge(
      prov, [](const std::string&) { return std::string("upper"); }, c.Keep, &base,
      YamlObject(c.Overlay));
  // The dump's keys come sorted, since Merge sorts its output.
  EXPECT_EQ(base::json::Dump(got), c.Want) << c.Name;
  EXPECT_EQ(prov.Entries(), c.WantProv) << c.Name;
}

// In "null deletes without keep", only b keeps a source: the null cleared everything under a.
TEST(MergeTest, MapsNullAndScalars) {
  const MergeCase cases[] = {
      {"deep maps keep the other keys",
       false,
       "a: {x: 1, y: 2}",
       "a: {y: 3, z: 4}",
       R"({"a":{"x":1,"y":3,"z":4}})",
       {{"a.x", "lower"}, {"a.y", "upper"}, {"a.z", "upper"}}},
      {"a plain list replaces", false, "l: [1, 2]", "l: [3]", R"({"l":[3]})", {{"l", "upper"}}},
      {"null deletes without keep",
       false,
       "a: {x: 1}\nb: 2",
       "a: ~",
       R"({"b":2})",
       {{"b", "lower"}}},
      {"null stays with keep", true, "a: {x: 1}", "a: ~", R"({"a":null})", {{"a", "upper"}}},
      {"a map replaces a scalar",
       false,
       "a: 1",
       "a: {x: 1}",
       R"({"a":{"x":1}})",
       {{"a.x", "upper"}}},
      {"a scalar replaces a map", false, "a: {x: 1}", "a: 2", R"({"a":2})", {{"a", "upper"}}},
  };
  for (const MergeCase& c : cases) RunMerge(c);
}

// In the deep-comparison case, 1 removes 1 but not '1', and 'true' removes 'true' but not true. A
// map matches whatever its key order, 2 removes 2.0, and both a's go.
TEST(MergeTest, ListOperations) {
  const MergeCase cases[] = {
      {"apply to a list",
       false,
       "p: [a, b, c]",
       "p: {prepend: [z], append: y, remove: [b, z]}",
       R"({"p":["z","a","c","y"]})",
       {{"p", "upper"}}},
      {"remove compares deeply and by type",
       false,
       "p: [1, '1', {k: [1], j: x}, 2.0, true, 'true', a, b, a]",
       "p: {remove: [1, {j: x, k: [1]}, 2, 'true', a]}",
       R"({"p":["1",true,"b"]})",
       {{"p", "upper"}}},
      {"pending with keep",
       true,
       "",
       "p: {append: [x]}",
       R"({"p":{"append":["x"]}})",
       {{"p", "upper"}}},
      {"applied at once without keep",
       false,
       "",
       "p: {append: [x]}",
       R"({"p":["x"]})",
       {{"p", "upper"}}},
      {"pending maps combine",
       true,
       "p: {append: [u], prepend: [a]}",
       "p: {append: [s], prepend: [b]}",
       R"({"p":{"append":["u","s"],"prepend":["b","a"],"remove":[]}})",
       {{"p", "upper"}}},
      {"a plain list replaces a pending map",
       true,
       "p: {append: [u]}",
       "p: [x]",
       R"({"p":["x"]})",
       {{"p", "upper"}}},
      {"on a map, an empty list",
       false,
       "p: {k: v}",
       "p: {append: [x]}",
       R"({"p":["x"]})",
       {{"p", "upper"}}},
  };
  for (const MergeCase& c : cases) RunMerge(c);
}

// databases and startupProcedures are keyed by name, sourceRoots by path. A kept removal clears
// its item's provenance without recording any, so only a's leaf remains.
TEST(MergeTest, KeyedLists) {
  const MergeCase cases[] = {
      {"merge by id",
       false,
       "databases: [{name: a, connect: x}, {name: b}]",
       "databases: [{name: b, connect: y}, {name: c}]",
       R"({"databases":[{"connect":"x","name":"a"},{"connect":"y","name":"b"},{"name":"c"}]})",
       {{"databases[a].connect", "lower"},
        {"databases[a].name", "lower"},
        {"databases[b].connect", "upper"},
        {"databases[b].name", "upper"},
        {"databases[c].name", "upper"}}},
      {"removal with keep stays in place",
       true,
       "databases: [{name: a}, {name: b}]",
       "databases: [{name: b, remove: true}]",
       R"({"databases":[{"name":"a"},{"name":"b","remove":true}]})",
       {{"databases[a].name", "lower"}}},
      {"removal without keep takes the item out",
       false,
       "sourceRoots: [{path: a}, {path: b}]",
       "sourceRoots: [{path: a, remove: true}, {path: zz, remove: true}]",
       R"({"sourceRoots":[{"path":"b"}]})",
       {{"sourceRoots[b].path", "lower"}}},
      {"an item without an id replaces the list",
       false,
       "databases: [{name: a}]",
       "databases: [{name: b}, {connect: x}]",
       R"({"databases":[{"name":"b"},{"connect":"x"}]})",
       {{"databases", "upper"}}},
      {"an empty id replaces the list",
       false,
       "databases: [{name: a}]",
       "databases: [{name: ''}]",
       R"({"databases":[{"name":""}]})",
       {{"databases", "upper"}}},
      {"an empty list leaves it",
       false,
       "databases: [{name: a}]",
       "databases: []",
       R"({"databases":[{"name":"a"}]})",
       {{"databases[a].name", "lower"}}},
      {"an item over a pending removal",
       true,
       "databases: [{name: b, remove: true}]",
       "databases: [{name: b, connect: z}]",
       R"({"databases":[{"connect":"z","name":"b"}]})",
       {{"databases[b].connect", "upper"}, {"databases[b].name", "upper"}}},
      {"remove false is a setting",
       false,
       "startupProcedures: [{name: s}]",
       "startupProcedures: [{name: s, remove: false}]",
       R"({"startupProcedures":[{"name":"s","remove":false}]})",
       {{"startupProcedures[s].name", "upper"}, {"startupProcedures[s].remove", "upper"}}},
  };
  for (const MergeCase& c : cases) RunMerge(c);
}

// SourceOf falls back to the nearest recorded parent. Clearing "common.propath" spares
// "common.propathx", and clearing "common.databases" also takes out "common.databases[sports]".
TEST(ProvenanceTest, FindsTheNearestRecordedParent) {
  Provenance p;
  p.Set("common.databases[sports]", ".vexo.yaml");
  p.Set("common.propath", "user config");
  EXPECT_EQ(p.SourceOf("common.databases[sports].connect"), ".vexo.yaml");
  EXPECT_EQ(p.SourceOf("common.propath"), "user config");
  EXPECT_EQ(p.SourceOf("environments.dev.dlc"), "");
  p.Set("common.propathx", "x");
  p.Clear("common.propath");
  EXPECT_EQ(p.SourceOf("common.propath"), "");
  EXPECT_EQ(p.SourceOf("common.propathx"), "x");
  p.Clear("common.databases");
  EXPECT_EQ(p.SourceOf("common.databases[sports].connect"), "");
}

}  // namespace
}  // namespace vexo::config
