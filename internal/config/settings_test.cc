/*
 * Tests how a settings map is decoded into the Settings record, and how raw configuration files
 * are checked for keys that no setting knows. Each input goes through testkit::ParsedYaml, so YAML
 * rules apply before decoding: an unquoted 12.10 is already the number 12.1. DecodeSettings
 * matches keys without regard to case and skips keys it does not know. On a value of the wrong
 * type it fails with a message that starts with the setting's path. UnknownKeys returns warning
 * and error lines sorted by path, and also takes out of the file the parts a merge cannot use.
 */
#include "internal/config/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/config/testkit.h"
#include "internal/config/validate.h"
#include "internal/config/yaml.h"

namespace vexo::config {
namespace {

using base::json::Value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One document sets every kind of record: nested lists and maps, an optional container, a count
// past 32 bits and both forms of classDocumentation. The case twin PROPATH and the unknown key
// stray must neither fail the decode nor override anything.
TEST(DecodeSettingsTest, ReadsEveryRecord) {
  auto s = DecodeSettings(testkit::ParsedYaml(R"(
description: dev box
oeVersion: 12.8
sourceRoots: [{path: src, includes: ["**/*.p"]}]
propath: [src, "${DLC}/tty"]
graphicalMode: true
startupProcedures: [{name: start.p, mode: once}]
databases: [{name: sports, connect: -db sports -H h -S 1, aliases: [s], schemaFile: db/s.df}]
ssh: {host: box, port: 2222}
container: {engine: docker}
policy: {run: true}
query: {maxCount: 5000000000, maskFields: [pw]}
lint: {rules: {empty-catch: off}}
relations: {rolePatterns: [x]}
reference: {source: chm, chm: /x.chm}
classDocumentation: [doc/app.json, {file: doc/lib.json, path: lib}]
PROPATH: [ignored]
stray: 1
)"));
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->Description, "dev box");
  EXPECT_EQ(s->OEVersion, "12.8");
  ASSERT_EQ(s->SourceRoots.size(), 1u);
  EXPECT_THAT(s->SourceRoots[0].Includes, ElementsAre("**/*.p"));
  EXPECT_THAT(s->Propath, ElementsAre("src", "${DLC}/tty"));  // exact key wins over a case twin
  EXPECT_TRUE(s->GraphicalMode);
  EXPECT_EQ(s->StartupProcedures[0].Mode, "once");
  ASSERT_EQ(s->Databases.List.size(), 1u);
  EXPECT_EQ(s->Databases.List[0].Connect, "-db sports -H h -S 1");
  EXPECT_EQ(s->Databases.List[0].SchemaFile, "db/s.df");
  EXPECT_EQ(s->SSH.Port, 2222);
  ASSERT_TRUE(s->Container.has_value());
  EXPECT_EQ(s->Container->Engine, "docker");
  EXPECT_TRUE(s->Policy.Run);
  // 5000000000 is past the 32-bit range, so this passes only if MaxCount holds a wider integer.
  EXPECT_EQ(s->Query.MaxCount, 5000000000);
  EXPECT_EQ(s->Lint.Rules.at("empty-catch"), "off");
  EXPECT_EQ(s->Reference.Chm, "/x.chm");
  ASSERT_EQ(s->ClassDocumentation.size(), 2u);
  EXPECT_EQ(s->ClassDocumentation[0].File, "doc/app.json");
  // A plain text item fills only File, and its Path stays empty.
  EXPECT_EQ(s->ClassDocumentation[0].Path, "");
  EXPECT_EQ(s->ClassDocumentation[1].Path, "lib");
}

// Propath and DLC differ from their record keys only in case and still land in their fields.
TEST(DecodeSettingsTest, MatchesKeysWithoutRegardToCase) {
  auto s = DecodeSettings(testkit::ParsedYaml("Propath: [a]\nDLC: /dlc\n"));
  ASSERT_TRUE(s.ok());
  EXPECT_THAT(s->Propath, ElementsAre("a"));
  EXPECT_EQ(s->DLC, "/dlc");
}

TEST(DecodeSettingsTest, ReadsOEVersionFromTextsAndNumbers) {
  struct Case {
    const char* Yaml;
    const char* Want;
  } cases[] = {{"oeVersion: 13", "13"},       {"oeVersion: 13.0", "13"},
               {"oeVersion: '12.8'", "12.8"}, {"oeVersion: 12.10", "12.1"},
               {"oeVersion: 12.8", "12.8"},   {"oeVersion: '12.8.3'", "12.8.3"},
               {"oeVersion: '11.7'", "11.7"}};
  // Numbers come out in their shortest form: 13.0 gives "13", and 12.10, which YAML reads as 12.1,
  // gives "12.1". Quoted texts pass through as written, including the three-part '12.8.3'.
  for (const Case& c : cases) {
    auto s = DecodeSettings(testkit::ParsedYaml(c.Yaml));
    ASSERT_TRUE(s.ok()) << c.Yaml;
    EXPECT_EQ(s->OEVersion, c.Want) << c.Yaml;
  }
}

TEST(DecodeSettingsTest, ReadsDatabasesAsAutoOrAList) {
  // The text auto sets the flag and leaves the list empty, and encoding turns it back into "auto".
  auto automatic = DecodeSettings(testkit::ParsedYaml("databases: auto"));
  ASSERT_TRUE(automatic.ok());
  EXPECT_TRUE(automatic->Databases.Auto);
  EXPECT_THAT(automatic->Databases.List, IsEmpty());
  EXPECT_EQ(base::json::Encode(automatic->Databases), Value("auto"));

  // An empty list sets neither form, so the encoded settings leave out the databases key
  // altogether.
  auto empty = DecodeSettings(testkit::ParsedYaml("databases: []"));
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->Databases.Auto);
  EXPECT_FALSE(base::json::Encode(*empty).contains("databases"));
}

TEST(DecodeSettingsTest, RefusesValuesOfTheWrongType) {
  struct Case {
    const char* Yaml;
    const char* Want;
  } cases[] = {
      {"databases: Auto", "databases: expected a list or \"auto\", got \"Auto\""},
      {"graphicalMode: 'yes'", "graphicalMode: expected boolean, got string"},
      {"propath: {a: 1}", "propath: expected array, got object"},
      {"oeVersion: true", "oeVersion: expected string or number, got boolean"},
      {"oeVersion: [12]", "oeVersion: expected string or number, got array"},
      {"classDocumentation: [3]", "classDocumentation[0]: expected text or object, got integer"},
  };
  // Each message names the setting, with an index for a list item, then the expected and actual
  // kinds. "Auto" fails even though keys ignore case, because the value auto must match exactly.
  for (const Case& c : cases) {
    auto s = DecodeSettings(testkit::ParsedYaml(c.Yaml));
    ASSERT_FALSE(s.ok()) << c.Yaml;
    EXPECT_EQ(s.error().message(), c.Want) << c.Yaml;
  }
}

TEST(DecodeSettingsTest, TreatsNullLikeAbsent) {
  // A null dlc leaves the text empty, and a null host inside ssh does not fail the decode.
  auto s = DecodeSettings(testkit::ParsedYaml("dlc: ~\nssh: {host: ~}\n"));
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->DLC, "");
}

// The descriptions must name the same keys, in the same order, as the properties of the schema
// built from Settings, 28 in all, so a new field without a description fails here.
TEST(SettingDescriptionsTest, ListsTheSettingKeysInRecordOrder) {
  std::vector<std::string> keys;
  for (const auto& [key, text] : SettingDescriptions()) keys.push_back(key);
  std::vector<std::string> fields;
  Value schema = base::json::SchemaOf<Settings>(false);
  for (const auto& [key, value] : schema["properties"].items()) {
    fields.push_back(key);
  }
  EXPECT_EQ(keys, fields);
  EXPECT_EQ(keys.size(), 28u);
  // The command line's descriptions name its commands, none of the MCP tools.
  for (const auto& [key, text] : SettingDescriptions(base::kCommandWords)) {
    EXPECT_EQ(text.find("vexo-"), std::string::npos) << key << ": " << text;
    if (key == "policy") {
      EXPECT_EQ(text, "{ run, tests, query }: what vexo run, vexo test and vexo query may do");
    }
  }
}

// Label is the file name that the messages quote; Want holds the expected lines and is empty when
// the file draws no complaint.
struct KeyCase {
  const char* Label;
  const char* Yaml;
  std::vector<std::string> Want;
};

// The cases cover a setting outside common:, a user-only key in a project file, extends under
// common, a non-boolean default, case twins, typos inside list items and in the append form, and
// maps whose keys are free. The last case shows that lines come sorted by path, alpha before zeta.
TEST(UnknownKeysTest, ReportsMisplacedAndMisspeltKeys) {
  const KeyCase cases[] = {
      {".vexo.yaml",
       "sourceRoots: [a]",
       {"warning: .vexo.yaml: unknown setting sourceRoots, ignored (settings go under common: or "
        "an environment: common.sourceRoots)"}},
      {".vexo/config.yaml",
       "workRoot: /w",
       {"warning: .vexo/config.yaml: unknown setting workRoot, ignored (it is only read from the "
        "user-level config file)"}},
      {"user config", "workRoot: /w\nupdates: {mode: off}\n", {}},
      {".vexo.yaml",
       "common: {extends: [a]}",
       {"warning: .vexo.yaml: unknown setting common.extends, ignored (extends only applies to an "
        "environment)"}},
      {".vexo.yaml",
       "environments: {dev: {default: 'yes'}}",
       {"error: .vexo.yaml: environments.dev.default must be true or false"}},
      {".vexo.yaml", "environments: {dev: {default: ~, extends: base}}", {}},
      {".vexo.yaml",
       "common: {Propath: [a]}",
       {"warning: .vexo.yaml: unknown setting common.Propath, ignored"}},
      {".vexo.yaml",
       "environments: {dev: {databases: [{name: a, conect: x, remove: true}]}}",
       {"warning: .vexo.yaml: unknown setting environments.dev.databases[0].conect, ignored"}},
      {".vexo.yaml",
       "common: {sourceRoots: {append: [{pth: src}]}}",
       {"warning: .vexo.yaml: unknown setting common.sourceRoots.append[0].pth, ignored"}},
      {".vexo.yaml", "common: {sourceRoots: {foo: [{pth: src}]}}", {}},
      {".vexo.yaml",
       "common: {ssh: {hostname: x}, container: {image: y}}",
       {"warning: .vexo.yaml: unknown setting common.container.image, ignored",
        "warning: .vexo.yaml: unknown setting common.ssh.hostname, ignored"}},
      {".vexo.yaml", "common: {pathAliases: {'C:/x': .}, relations: {any: 1}}", {}},
      {".vexo.yaml",
       "zeta: 1\nalpha: 2\n",
       {"warning: .vexo.yaml: unknown setting alpha, ignored",
        "warning: .vexo.yaml: unknown setting zeta, ignored"}},
  };
  for (const KeyCase& c : cases) {
    // UnknownKeys can change the file it is given, so each case parses a fresh copy.
    Value file = testkit::ParsedYaml(c.Yaml);
    EXPECT_EQ(UnknownKeys(file, c.Label), c.Want) << c.Yaml;
  }
}

// Parts that cannot merge are taken out of the file: common.extends and the list under
// environments.dev. A null environment stays, with a warning, and the empty ok stays with no line
// at all.
TEST(UnknownKeysTest, TakesOutWhatCannotTakePartInTheMerge) {
  Value file = testkit::ParsedYaml(
      "common: {extends: a, propath: [x]}\nenvironments: {dev: [a], qa: ~, ok: {}}\n");
  auto lines = UnknownKeys(file, ".vexo.yaml");
  EXPECT_EQ(base::json::Dump(file),
            R"({"common":{"propath":["x"]},"environments":{"ok":{},"qa":null}})");
  EXPECT_THAT(
      lines,
      ElementsAre("warning: .vexo.yaml: unknown setting common.extends, ignored (extends only "
                  "applies to an environment)",
                  "warning: .vexo.yaml: environments.dev is a list, not a map of settings, ignored",
                  "warning: .vexo.yaml: environments.qa is null: it counts as an environment "
                  "without settings of its own, and hides those of lower files"));

  // When common and environments are themselves lists, both are dropped, which leaves an empty
  // map.
  Value lists = testkit::ParsedYaml("common: [a]\nenvironments: [dev]\n");
  EXPECT_THAT(UnknownKeys(lists, ".vexo/config.yaml"),
              ElementsAre("warning: .vexo/config.yaml: common is a list, not a map of settings, "
                          "ignored",
                          "warning: .vexo/config.yaml: environments is a list, not a map from "
                          "environment names to settings, ignored"));
  EXPECT_EQ(lists, Value::object());
}

}  // namespace
}  // namespace vexo::config
