#include "internal/config/environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>

#include "internal/base/strings.h"
#include "internal/config/secrets.h"
#include "internal/config/testkit.h"

namespace vexo::config {
namespace {

using base::json::Value;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testkit::Project;

TEST(DefaultChoiceTest, FollowsTheRulesInOrder) {
  struct Case {
    const char* Name;
    const char* Shared;
    const char* WantName;
    const char* WantSource;
  } cases[] = {
      {"no environments", "common: {}\n", "default", "the only environment"},
      {"setting", "defaultEnvironment: b\nenvironments: {a: {default: true}, b: {}}\n", "b",
       "defaultEnvironment (.vexo.yaml)"},
      {"unknown setting passed over",
       "defaultEnvironment: qa\nenvironments: {a: {default: true}, b: {}}\n", "a",
       "default: true on the environment (.vexo.yaml)"},
      {"only one", "environments: {dev: {}}\n", "dev", "the only environment"},
      {"named default", "environments: {default: {}, dev: {}}\n", "default",
       "the environment named default"},
      {"two marked", "environments: {a: {default: true}, b: {default: true}, c: {}}\n", "",
       "none: 3 environments are configured and none is the default; set defaultEnvironment: "
       "<name> at the top level of .vexo/config.yaml (this machine) or .vexo.yaml (the team), or "
       "default: true on one environment"},
  };
  for (const Case& c : cases) {
    Project p;
    p.Shared(c.Shared);
    DefaultChoice got = p.Load().DefaultChoice();
    EXPECT_EQ(got.Name, c.WantName) << c.Name;
    EXPECT_EQ(got.Source, c.WantSource) << c.Name;
  }
  EXPECT_EQ(base::json::Dump(base::json::Encode(DefaultChoice{"", "none"})),
            R"({"source":"none"})");
}

TEST(ResolveTest, RefusesWhatCannotBeResolved) {
  Project p;
  p.Shared(
      "environments:\n"
      "  dev: {}\n"
      "  prod: {}\n"
      "  a: {extends: b}\n"
      "  b: {extends: a}\n"
      "  c: {extends: x}\n"
      "  bad: {graphicalMode: maybe}\n");
  Model m = p.Load();
  struct Case {
    const char* Env;
    const char* Want;
  } cases[] = {
      {"",
       "no environment given and none is the default (configured: a, b, bad, c, dev, prod): "
       "pass env, or set defaultEnvironment: <name> at the top level of .vexo/config.yaml (this "
       "machine) or .vexo.yaml (the team), or default: true on one environment"},
      {"Dev", "unknown environment \"Dev\" (configured: a, b, bad, c, dev, prod)"},
      {"a", "environment inheritance cycle: a → b → a"},
      {"c", "environment \"c\" extends unknown environment \"x\""},
      {"bad", "environment \"bad\": .vexo.yaml:7: graphicalMode: expected boolean, got string"},
  };
  for (const Case& c : cases) {
    auto env = m.Resolve(c.Env);
    ASSERT_FALSE(env.ok()) << c.Env;
    EXPECT_EQ(env.error().message(), c.Want) << c.Env;
  }
}

// A cycle is named by the chain of the environment asked for, up to the name it repeats; a long
// chain by its first names, "…" and the repeated name, and a long name cut short, so that the
// text stays short however long the chain and its names.
TEST(ResolveTest, NamesTheChainIntoACycle) {
  auto ring = [](const std::string& prefix, int n) {
    std::string yaml;
    for (int i = 0; i < n; ++i) {
      yaml += "  " + prefix + std::to_string(i) + ": {extends: " + prefix +
              std::to_string((i + 1) % n) + "}\n";
    }
    return yaml;
  };
  const std::string long_name = "l" + std::string(300, 'x');
  Project p;
  p.Shared(
      "environments:\n  a: {extends: b}\n  b: {extends: a}\n  c: {extends: a}\n"
      "  self: {extends: self}\n  d: {extends: c}\n  " +
      long_name + ": {extends: " + long_name + "}\n  into: {extends: r500}\n" + ring("e", 8) +
      ring("n", 9) + ring("r", 1000));
  Model m = p.Load();
  const std::string shown = "l" + std::string(199, 'x') + "…";
  struct Case {
    std::string Env, Want;  // after "environment inheritance cycle: "
  } cases[] = {
      {"a", "a → b → a"},
      {"b", "b → a → b"},
      {"c", "c → a → b → a"},
      {"d", "d → c → a → b → a"},
      {"self", "self → self"},
      {long_name, shown + " → " + shown},
      {"e3", "e3 → e4 → e5 → e6 → e7 → e0 → e1 → e2 → e3"},
      {"n0", "n0 → n1 → n2 → n3 → n4 → n5 → … → n0"},
      {"r0", "r0 → r1 → r2 → r3 → r4 → r5 → … → r0"},
      {"into", "into → r500 → r501 → r502 → r503 → r504 → … → r500"},
  };
  for (const Case& c : cases) {
    auto env = m.Resolve(c.Env);
    ASSERT_FALSE(env.ok()) << c.Env;
    EXPECT_EQ(env.error().message(), "environment inheritance cycle: " + c.Want) << c.Env;
  }
}

// A value of the wrong type names the file and line that hold it, whichever layer gave it.
TEST(ResolveTest, AWrongTypeNamesTheFileAndLineHoldingIt) {
  struct Case {
    const char* Name;
    std::string User, Shared, Machine;
    std::string Want;  // after "environment \"dev\": "; "USER" stands for the user file's path
  } cases[] = {
      {"yes is a text", "", "# team settings\ncommon:\n  policy: {run: yes}\n", "",
       ".vexo.yaml:3: policy.run: expected boolean, got string"},

      {"the machine file wins", "", "common:\n  policy: {run: true}\n",
       "environments:\n  dev:\n    charset: UTF-8\n    policy:\n      run: 'no'\n",
       ".vexo/config.yaml:5: policy.run: expected boolean, got string"},
      {"a list item names its list", "",
       "common:\n  charset: UTF-8\n  databases:\n    - name: sports\n      connect: [a]\n", "",
       ".vexo.yaml:3: databases[0].connect: expected string, got array"},
      {"the user file by its path", "common:\n  query:\n    maxCount: lots\n", "", "",
       "USER:3: query.maxCount: expected integer, got string"},
  };
  for (const Case& c : cases) {
    Project p;
    if (!c.User.empty()) p.User(c.User);
    p.Trust();
    p.Shared(c.Shared.empty() ? "environments: {dev: {}}\n"
                              : c.Shared + "environments: {dev: {}}\n");
    if (!c.Machine.empty()) p.Machine(c.Machine);
    auto env = p.Load().Resolve("dev");
    ASSERT_FALSE(env.ok()) << c.Name;
    std::string want = c.Want;
    if (want.starts_with("USER")) want.replace(0, 4, p.UserConfig);
    EXPECT_EQ(env.error().message(), "environment \"dev\": " + want) << c.Name;
  }
}

// The OpenEdge version chooses installations and names the library download: a release's
// numbers only. Anything else fails the environment with the file and line that hold it, quoting
// the value as written, so that a variable's value never shows.
TEST(ResolveTest, TakesOnlyAReleaseForTheOpenEdgeVersion) {
  const std::string refused =
      " is not an OpenEdge version: write its numbers joined by dots, "
      "such as 12.8";
  struct Case {
    const char* Written;
    std::string Want;  // after "environment \"dev\": "; empty: accepted
  } cases[] = {
      {"'12.8'", ""},
      {"'12.8.3'", ""},
      {"'11.7'", ""},
      {"13", ""},
      {"'12?evil=1#.8'", ".vexo.yaml:2: oeVersion: \"12?evil=1#.8\"" + refused},
      {"'12.8.x'", ".vexo.yaml:2: oeVersion: \"12.8.x\"" + refused},
      {"'12.8/../../x'", ".vexo.yaml:2: oeVersion: \"12.8/../../x\"" + refused},
      {"'${env:VEXO_OE}'", ".vexo.yaml:2: oeVersion: \"${env:VEXO_OE}\"" + refused},
  };
  for (const Case& c : cases) {
    Project p;
    p.Env.Set("VEXO_OE", "12.8#secret");
    p.Trust();
    p.Shared(std::string("common:\n  oeVersion: ") + c.Written + "\nenvironments: {dev: {}}\n");
    auto env = p.Load().Resolve("dev");
    if (c.Want.empty()) {
      EXPECT_TRUE(env.ok()) << c.Written << ": " << env.error().message();
      continue;
    }
    ASSERT_FALSE(env.ok()) << c.Written;
    EXPECT_EQ(env.error().message(), "environment \"dev\": " + c.Want) << c.Written;
  }

  // openedge-project.json of a project that isn't trusted is held to the same.
  Project p;
  p.OEProject(R"({"oeversion": "12?evil=1#.8"})");
  p.Shared("environments: {dev: {}}\n");
  auto env = p.Load().Resolve("dev");
  ASSERT_FALSE(env.ok());
  EXPECT_THAT(env.error().message(), HasSubstr("oeVersion: \"12?evil=1#.8\"" + refused));
}

// An environment stacks on what the environments it extends stacked for earlier look-ups only
// where that is the same: the profile of openedge-project.json below them is its own.
TEST(ResolveTest, GivesTheSameEnvironmentWhateverWasResolvedBefore) {
  auto lay = [](Project& p) {
    p.Trust();
    p.OEProject(R"({"oeversion": "12.2", "charset": "UTF-8",
                    "buildPath": [{"type": "source", "path": "src"}],
                    "profiles": [{"name": "p1", "value": {"oeversion": "12.7"}},
                                 {"name": "p2", "value": {"oeversion": "12.8"}}]})");
    p.Shared(
        "common: {propath: [a]}\n"
        "environments:\n"
        "  base: {profile: p1, propath: {append: [b]}}\n"
        "  mid: {extends: base, databases: [{name: d, connect: -db d}]}\n"
        "  top: {extends: mid, profile: p2, propath: {prepend: [t]}}\n"
        "  side: {extends: mid, databases: [{name: d, remove: true}]}\n"
        "  a: {extends: b}\n"
        "  b: {extends: a}\n"
        "  into: {extends: a}\n");
  };
  auto shown = [](const Model& m, const std::string& name) {
    auto env = m.Resolve(name);
    if (!env.ok()) return env.error().message();
    return base::json::Dump(env->Raw) + "\n" + base::json::Dump(base::json::Encode(env->Prov)) +
           "\n" + base::Join(env->Extends.Names(), ",");
  };
  const std::vector<std::string> names = {"base", "mid", "top", "side", "into", "a"};
  std::map<std::string, std::string> fresh;
  for (const std::string& name : names) {
    Project p;
    lay(p);
    fresh[name] = shown(p.Load(), name);
  }
  EXPECT_THAT(fresh["top"], HasSubstr("\"oeVersion\":\"12.8\""));
  EXPECT_THAT(fresh["mid"], HasSubstr("\"oeVersion\":\"12.7\""));
  EXPECT_EQ(fresh["into"], "environment inheritance cycle: into → a → b → a");
  for (bool reversed : {false, true}) {
    Project p;
    lay(p);
    Model m = p.Load();
    std::vector<std::string> order = names;
    if (reversed) std::reverse(order.begin(), order.end());
    for (const std::string& name : order) {
      EXPECT_EQ(shown(m, name), fresh[name]) << name << (reversed ? ", reversed" : "");
    }
  }
}

TEST(ResolveTest, StacksLayersWithTheirSources) {
  Project p;
  p.Trust();
  p.OEProject(R"({"oeversion": "12.2", "buildPath": [{"type": "source", "path": "src"}],
                  "dbConnections": [{"name": "b", "connect": "-db b"}]})");
  p.Shared(
      "common:\n"
      "  propath: [a, b]\n"
      "  dlc: /opt/dlc\n"
      "  databases: [{name: a, connect: -db a}]\n"
      "environments:\n"
      "  base: {oeVersion: '12.8', policy: {run: true}}\n"
      "  prod: {extends: base, default: true, charset: UTF-8}\n");
  p.Machine(
      "common: {databases: [{name: b, remove: true}]}\n"
      "environments: {prod: {propath: {append: [x]}, dlc: ~}}\n");
  Model m = p.Load();
  ASSERT_THAT(m.Problems, IsEmpty());
  auto env = m.Resolve("");
  ASSERT_TRUE(env.ok()) << env.error().message();
  EXPECT_EQ(env->Name, "prod");
  EXPECT_THAT(env->Extends.Names(), ElementsAre("base"));
  const Settings& s = env->Settings;
  EXPECT_THAT(s.Propath, ElementsAre("a", "b", "x"));
  EXPECT_EQ(s.OEVersion, "12.8");
  EXPECT_EQ(s.DLC, "");
  ASSERT_EQ(s.Databases.List.size(), 1u);
  EXPECT_EQ(s.Databases.List[0].Name, "a");
  ASSERT_EQ(s.SourceRoots.size(), 1u);  // from openedge-project.json
  EXPECT_TRUE(s.Policy.Run);
  EXPECT_FALSE(s.Policy.Query);
  EXPECT_EQ(s.WorkDir, ".vexo/prod");
  EXPECT_EQ(s.Runtime, "local");
  EXPECT_TRUE(s.RunStartupProcedures);

  const Provenance& prov = env->Prov;
  EXPECT_EQ(prov.SourceOf("propath"), ".vexo/config.yaml (environments.prod)");
  EXPECT_EQ(prov.SourceOf("oeVersion"), ".vexo.yaml (environments.base)");
  EXPECT_EQ(prov.SourceOf("charset"), ".vexo.yaml (environments.prod)");
  EXPECT_EQ(prov.SourceOf("databases[a].connect"), ".vexo.yaml (common)");
  EXPECT_EQ(prov.SourceOf("sourceRoots[src].path"), "openedge-project.json");
  EXPECT_EQ(prov.SourceOf("policy.run"), ".vexo.yaml (environments.base)");
  EXPECT_EQ(prov.SourceOf("policy.query"), "default");
  EXPECT_EQ(prov.SourceOf("workDir"), "default");
  EXPECT_EQ(prov.SourceOf("dlc"), "");
}

TEST(ResolveTest, WithoutEnvironmentsStacksTheProjectFileCommonAndDefaults) {
  Project p;
  p.OEProject(R"({"charset": "ISO8859-1"})");
  p.Shared("common: {propath: [src]}\n");
  auto env = p.Load().Resolve("default");
  ASSERT_TRUE(env.ok()) << env.error().message();
  EXPECT_EQ(env->Settings.Charset, "ISO8859-1");
  EXPECT_EQ(env->Prov.SourceOf("propath"), ".vexo.yaml (common)");
  auto unset = env->Unset(base::kToolWords);
  for (const char* key : {"runtime", "workingDirectory", "graphicalMode", "runStartupProcedures",
                          "workDir", "policy", "query", "reference", "propath", "charset"}) {
    EXPECT_FALSE(unset.contains(key)) << key;
  }
  EXPECT_EQ(unset.at("dlc"), "path of the OpenEdge installation");
  EXPECT_EQ(unset.size(), 28u - 10u);
}

// Environments are found by halving the merged map, whose keys are in byte order: names that
// differ in case, in bytes past ASCII or as prefixes, set in three files, each resolve as itself.
TEST(ResolveTest, FindsEachEnvironmentByItsExactName) {
  Project p;
  p.User("environments:\n  \"\xC3\xA9t\xC3\xA9\": {description: summer}\n");
  p.Shared(
      "environments:\n"
      "  b: {description: lower}\n"
      "  B: {description: upper, extends: \"a b\"}\n"
      "  ab: {description: longer}\n");
  p.Machine("environments:\n  \"a b\": {description: blank, propath: [x]}\n  a: {}\n");
  Model m = p.Load();
  ASSERT_THAT(m.Problems, IsEmpty());
  struct Case {
    const char* Env;
    const char* Description;
  } cases[] = {{"b", "lower"},   {"B", "upper"}, {"ab", "longer"}, {"\xC3\xA9t\xC3\xA9", "summer"},
               {"a b", "blank"}, {"a", ""}};
  for (const Case& c : cases) {
    auto env = m.Resolve(c.Env);
    ASSERT_TRUE(env.ok()) << c.Env << ": " << env.error().message();
    EXPECT_EQ(env->Settings.Description, c.Description) << c.Env;
  }
  EXPECT_THAT(m.Resolve("B")->Settings.Propath, ElementsAre("x"));
  for (const char* unknown : {"A", "\xC3\xA9", "ab ", ""}) {
    auto env = m.Resolve(unknown);
    ASSERT_FALSE(env.ok()) << unknown;
    EXPECT_THAT(env.error().message(),
                HasSubstr("(configured: B, a, a b, ab, b, \xC3\xA9t\xC3\xA9)"))
        << unknown;
  }
}

TEST(ResolveTest, ANullEnvironmentCountsAsEmpty) {
  Project p;
  p.Shared("environments: {dev: {charset: x}}\n");
  p.Machine("environments: {dev: ~}\n");
  Model m = p.Load();
  EXPECT_THAT(m.EnvironmentNames(), ElementsAre("dev"));
  auto env = m.Resolve("dev");
  ASSERT_TRUE(env.ok());
  EXPECT_EQ(env->Settings.Charset, "");
}

TEST(ResolveTest, ExpandsVariablesInValues) {
  Project p;
  p.Trust();
  p.Env.Set("VEXO_DBHOST", "db1");
  p.Shared(
      "common:\n"
      "  startupParameters: -H ${env:VEXO_DBHOST} -S ${env:VEXO_UNSET_PORT} -T ${TMP}\n"
      "  propath: ['${vexo:root}/src', '${DLC}/tty', '~/ade', '~ade', '${vexo:env}']\n"
      "  pathMap: {'${vexo:root}': /remote}\n");
  auto env = p.Load().Resolve("");
  ASSERT_TRUE(env.ok()) << env.error().message();
  EXPECT_EQ(env->Settings.StartupParameters, "-H db1 -S  -T ${TMP}");
  EXPECT_THAT(env->Settings.Propath, ElementsAre(p.Root + "/src", "${DLC}/tty",
                                                 p.Dir.At("home") + "/ade", "~ade", "default"));
  EXPECT_TRUE(env->Settings.PathMap.contains("${vexo:root}"));
  // What a display shows: no variable's value.
  EXPECT_EQ(env->Unexpanded["startupParameters"],
            "-H ${env:VEXO_DBHOST} -S ${env:VEXO_UNSET_PORT} -T ${TMP}");

  auto with_dlc = env->WithDLC("/opt/progress/dlc", p.Root);
  ASSERT_TRUE(with_dlc.ok());
  EXPECT_EQ(with_dlc->Propath[1], "/opt/progress/dlc/tty");
  EXPECT_EQ(env->Settings.Propath[1], "${DLC}/tty");
}

TEST(ResolveTest, AppliesPathAliasesAfterVariables) {
  Project p;
  p.Trust();
  p.Shared(
      "common: {pathAliases: {'C:\\work\\app': .}, propath: ['c:/WORK/app/src', "
      "'${env:VEXO_OLD}/lib']}\n");
  p.Env.Set("VEXO_OLD", "C:/work/app");
  auto env = p.Load().Resolve("");
  ASSERT_TRUE(env.ok());
  EXPECT_THAT(env->Settings.Propath, ElementsAre(p.Root + "/src", p.Root + "/lib"));
}

// In texts "{P}" stands for the project root and "{S}" for the folder that holds it, where
// "{S}/alias" is the user's own link to the project.
TEST(ResolveTest, UserPathsAreThoseOfTheUsersOwnFile) {
  struct Case {
    const char* Name;
    std::string User, Shared;
    std::set<std::string> Want;
    bool Trusted = false;
  } cases[] = {
      {"roots and a schema file of the user's file",
       "common:\n  sourceRoots: [{path: /elsewhere/src}]\n  testRoots: [/elsewhere/t]\n"
       "  runnableRoots: [/elsewhere/r]\n  databases: [{name: db, schemaFile: /x/db.df}]\n",
       "",
       {"/elsewhere/src", "/elsewhere/t", "/elsewhere/r", "/x/db.df"}},
      {"the same settings in the project's file",
       "",
       "common:\n  sourceRoots: [{path: /elsewhere/src}]\n  testRoots: [/elsewhere/t]\n"
       "  runnableRoots: [/elsewhere/r]\n  databases: [{name: db, schemaFile: /x/db.df}]\n",
       {}},
      {"the project's file replaces the user's list",
       "common: {testRoots: [/elsewhere/t]}\n",
       "common: {testRoots: [/]}\n",
       {}},
      {"the project's file adds to the user's list",
       "common: {testRoots: [/elsewhere/t]}\n",
       "common: {testRoots: {append: [/]}}\n",
       {}},
      {"the project's alias leaves the user's root as written",
       "common: {sourceRoots: [{path: /a/src}]}\n",
       "common: {pathAliases: {/a: /}}\n",
       {"/a/src"}},
      {"the user's alias moves the user's root",
       "common: {sourceRoots: [{path: /a/src}], pathAliases: {/a: /b}}\n",
       "",
       {"/b/src"}},
      {"the user's PROPATH, whose folder in the project is the project's",
       "common: {propath: [/shared/lib, src]}\n",
       "common: {testRoots: [t]}\n",
       {"/shared/lib"}},
      {"every place of the user's in the project, relative or absolute",
       "common:\n  propath: [lib, '{P}/src', ../shared, 'lib/../../other', '{S}/alias/x']\n"
       "  testRoots: [tests]\n  sourceRoots: [{path: '{P}'}]\n"
       "  databases: [{name: db, schemaFile: db/app.df}]\n"
       "  classDocumentation: [{file: doc/src.json, path: src}]\n  adeSource: ade\n",
       "",
       {"../shared", "lib/../../other"}},
      {"the same in a trusted project",
       "common: {propath: [lib, ../shared], testRoots: [tests]}\n",
       "",
       {"lib", "../shared", "tests"},
       true},
      {"the files the user's file reads",
       "common:\n  classDocumentation: [/docs/a.json, {file: /docs/b.json, path: src}]\n"
       "  adeSource: /ade\n  reference: {chm: /help/abl.chm}\n",
       "",
       {"/docs/a.json", "/docs/b.json", "/ade"}},  // no help file: a project's is never used
      {"the same files in the project's file",
       "",
       "common:\n  classDocumentation: [/docs/a.json, {file: /docs/b.json, path: src}]\n"
       "  adeSource: /ade\n  reference: {chm: /help/abl.chm}\n",
       {}},
      {"the project's file names a user's database",
       "common: {databases: [{name: db}]}\n",
       "common: {databases: [{name: db, schemaFile: /etc/db.df}]}\n",
       {}},
  };
  for (const auto& c : cases) {
    Project p;
    ASSERT_EQ(::symlink(p.Root.c_str(), p.Dir.At("alias").c_str()), 0);
    if (!c.User.empty()) p.User(p.Placed(c.User));
    if (!c.Shared.empty()) p.Shared(c.Shared);
    if (c.Trusted) p.Trust();
    auto env = p.Load().Resolve("");
    ASSERT_TRUE(env.ok()) << c.Name << ": " << env.error().message();
    EXPECT_EQ(env->Settings.UserPaths, c.Want) << c.Name;
    auto with_dlc = env->WithDLC("/opt/dlc", p.Root);
    ASSERT_TRUE(with_dlc.ok()) << c.Name;
    EXPECT_EQ(with_dlc->UserPaths, c.Want) << c.Name;
  }
}

TEST(SecretsTest, RefusesSecretsInTheSharedFileOnly) {
  Project p;
  p.Trust();
  p.Shared(
      "common:\n"
      "  databases:\n"
      "    - {name: a, connect: -db a -P \"\"}\n"
      "    - {name: b, connect: '-db b -P ${env:VEXO_B_PW}'}\n"
      "    - {name: c, connect: -db c -P 'x'}\n"
      "  ssh: {keyFile: \"-----BEGIN OPENSSH PRIVATE KEY-----\\nabc\\n-----END OPENSSH PRIVATE "
      "KEY-----\"}\n"
      "  propath: [\"-----BEGIN RSA PRIVATE KEY-----\"]\n");
  p.Machine("environments: {dev: {databases: [{name: d, connect: -db d -P open}]}}\n");
  Model m = p.Load();
  EXPECT_THAT(
      m.Problems,
      ElementsAre("error: .vexo.yaml: common.databases[0].connect contains an inline password; use "
                  "-P ${env:VEXO_NAME} instead",
                  "error: .vexo.yaml: common.databases[2].connect contains an inline password; use "
                  "-P ${env:VEXO_NAME} instead",
                  "error: .vexo.yaml: common.ssh.keyFile contains a private key; reference a key "
                  "file instead"));
  const Value& dbs = m.Merged["common"]["databases"];
  EXPECT_EQ(dbs[0]["connect"], "-db a -P ****");
  EXPECT_EQ(dbs[1]["connect"], "-db b -P ${env:VEXO_B_PW}");
  EXPECT_EQ(dbs[2]["connect"], "-db c -P ****");
  EXPECT_EQ(m.Merged["common"]["ssh"]["keyFile"], "");
  EXPECT_EQ(m.Merged["environments"]["dev"]["databases"][0]["connect"], "-db d -P open");
}

TEST(SecretsTest, MasksPasswordsWhereverShown) {
  EXPECT_EQ(MaskSecrets("-db x -P  \"pw d\" -H h -keyaliaspasswd k1 -Pq"),
            "-db x -P  **** -H h -keyaliaspasswd **** -Pq");
  Value tree = Value::parse(R"({
    "startupParameters": "-P 'a b'",
    "databases": [{"name": "s", "connect": "-db s -P x -keyaliaspasswd y"}],
    "description": "-P visible"
  })");
  Value masked = Masked(tree);
  EXPECT_EQ(masked["startupParameters"], "-P ****");
  EXPECT_EQ(masked["databases"][0]["connect"], "-db s -P **** -keyaliaspasswd ****");
  EXPECT_EQ(masked["description"], "-P visible");
  EXPECT_EQ(tree["databases"][0]["connect"], "-db s -P x -keyaliaspasswd y");
}

}  // namespace
}  // namespace vexo::config
