/*
 * Tests of Load and the user-file helpers. Each builds a scratch project with testkit::Project,
 * writing the user file, the shared file (.vexo.yaml), the machine file (.vexo/config.yaml) or
 * openedge-project.json, then loads it and checks Files, Problems, Merged, FileProv and the chosen
 * default. Work-root cases change process-wide state through project::SetWorkRoot and reset it
 * themselves.
 */
#include "internal/config/model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "internal/config/testkit.h"
#include "internal/project/workdir.h"

namespace vexo::config {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testkit::Project;

// The shared file holds only a comment yet still counts as read. The machine file's plain list [m]
// replaces the user's [u] because later files win, and FileProv names it by its label, not its
// path. Name() falls back to openedge-project.json because no `name` setting exists.
TEST(LoadTest, ReadsTheFilesInOrder) {
  Project p;
  p.User("common: {propath: [u]}\n");
  p.Shared("# only comments\n");
  p.Machine("common: {propath: [m]}\n");
  p.OEProject(R"({"name": "demo"})");
  Model m = p.Load();
  EXPECT_THAT(m.Problems, IsEmpty());
  EXPECT_THAT(m.Files,
              ElementsAre(p.UserConfig, p.Root + "/.vexo.yaml", p.Root + "/.vexo/config.yaml",
                          p.Root + "/openedge-project.json"));
  EXPECT_EQ(m.Merged["common"]["propath"], base::json::Value({"m"}));
  EXPECT_EQ(m.FileProv.SourceOf("common.propath"), ".vexo/config.yaml");
  EXPECT_EQ(m.OpenEdgeProjectPath, p.Root + "/openedge-project.json");
  EXPECT_EQ(m.Name(), "demo");
}

// Each case breaks only the machine file. Loading still yields exactly one problem, keeps the
// shared file alone in Files, and keeps its charset in Merged, showing that one unreadable file
// does not stop the rest.
TEST(LoadTest, ReportsUnreadableFilesAndGoesOn) {
  struct Case {
    const char* Name;
    const char* Machine;
    const char* Want;
  } cases[] = {
      {"top level is a list", "- a\n- b\n",
       "error: .vexo/config.yaml: yaml: the top level is a list, not a mapping of settings"},
      {"syntax", "common: [a\n", "error: .vexo/config.yaml: yaml: line "},
      {"duplicate key", "common: {}\ncommon: {}\n",
       "error: .vexo/config.yaml: yaml: line 2: mapping key \"common\" already defined at line 1"},
      {"two documents", "a: 1\n---\nb: 2\n",
       "error: .vexo/config.yaml: yaml: the file holds more than one document"},
  };
  // A fresh Project per case keeps files from one case out of the next.
  for (const Case& c : cases) {
    Project p;
    p.Shared("common: {charset: UTF-8}\n");
    p.Machine(c.Machine);
    Model m = p.Load();
    ASSERT_EQ(m.Problems.size(), 1u) << c.Name;
    EXPECT_THAT(m.Problems[0], StartsWith(c.Want)) << c.Name;
    EXPECT_THAT(m.Files, ElementsAre(p.Root + "/.vexo.yaml")) << c.Name;
    EXPECT_EQ(m.Merged["common"]["charset"], "UTF-8") << c.Name;
  }
}

// The expected order is the shared file's own lines first (password, unknown key, version,
// graphical mode), then the openedge-project.json warning, then the checks across files on the
// default environment, which run after every file is read.
TEST(LoadTest, ReportsProblemsInTheirOrder) {
  Project p;
  p.Shared(
      "common:\n"
      "  databases: [{name: s, connect: -db s -P secret}]\n"
      "  oeVersion: 12.10\n"
      "defaultEnvironment: qa\n"
      "environments: {a: {default: true}, b: {default: true, graphicalMode: true}}\n"
      "zzz: 1\n");
  p.OEProject("{not json");
  Model m = p.Load();
  EXPECT_THAT(
      m.Problems,
      ElementsAre(
          "error: .vexo.yaml: common.databases[0].connect contains an inline password; use -P "
          "${env:VEXO_NAME} instead",
          "warning: .vexo.yaml: unknown setting zzz, ignored",
          "warning: .vexo.yaml: common.oeVersion is written 12.10, which reads as the number 12.1; "
          "quote it (\"12.10\") to keep it as written",
          "warning: .vexo.yaml: environments.b.graphicalMode is true, but there is no graphical "
          "OpenEdge client on this platform: sessions run _progres",
          StartsWith("warning: openedge-project.json ignored: invalid JSON"),
          "error: defaultEnvironment (.vexo.yaml) names \"qa\", which isn't configured "
          "(configured: a, b)",
          "error: several environments have default: true (a, b): keep it on one, or set "
          "defaultEnvironment"));
  // The inline password is masked in Merged as well as reported, so the secret never reaches the
  // stacked settings.
  EXPECT_EQ(m.Merged["common"]["databases"][0]["connect"], "-db s -P ****");
}

// 12.8 reads back as 12.8 and '11.7' is quoted, so neither is reported. 13.0 reads as the number
// 13, which differs from the text, so it gives the only problem.
TEST(LoadTest, LeavesUnquotedVersionsThatReadTheSameAlone) {
  Project p;
  p.Shared(
      "common: {oeVersion: 12.8}\nenvironments: {old: {oeVersion: '11.7'}, new: {oeVersion: "
      "13.0}}\n");
  Model m = p.Load();
  EXPECT_THAT(m.Problems, ElementsAre(HasSubstr("environments.new.oeVersion is written 13.0, which "
                                                "reads as the number 13")));
}

// The user's and shared appends stack in reading order into ["u","s"], with empty prepend and
// remove lists filled in. The machine file's removal of b stays in the list as a pending entry
// rather than deleting b while stacking.
TEST(LoadTest, StacksPendingOperationsAndRemovals) {
  Project p;
  p.User("common: {propath: {append: [u]}}\n");
  p.Shared("common: {propath: {append: [s]}, databases: [{name: a}, {name: b}]}\n");
  p.Machine("common: {databases: [{name: b, remove: true}]}\n");
  Model m = p.Load();
  EXPECT_EQ(base::json::Dump(m.Merged["common"]),
            R"({"databases":[{"name":"a"},{"name":"b","remove":true}],)"
            R"("propath":{"append":["u","s"],"prepend":[],"remove":[]}})");
}

// Trust is needed because an untrusted project's `dlc` would be taken out. The YAML "~" is kept as
// a null, not dropped, and credited to the machine file.
TEST(LoadTest, KeepsANullOfTheMachineFile) {
  Project p;
  p.Trust();
  p.Shared("common: {dlc: /opt/dlc}\n");
  p.Machine("common: {dlc: ~}\n");
  Model m = p.Load();
  EXPECT_TRUE(m.Merged["common"]["dlc"].is_null());
  EXPECT_EQ(m.FileProv.SourceOf("common.dlc"), ".vexo/config.yaml");
}

// VEXO_ENV outranks the machine file's defaultEnvironment: "test" wins over "dev", and both the
// provenance and the choice's Source say the variable.
TEST(LoadTest, TakesTheDefaultEnvironmentFromTheVariable) {
  Project p;
  p.Machine("defaultEnvironment: dev\nenvironments: {dev: {}, test: {}}\n");
  p.Env.Set("VEXO_ENV", "test");
  Model m = p.Load();
  EXPECT_EQ(m.FileProv.SourceOf("defaultEnvironment"), "environment variable");
  EXPECT_EQ(m.DefaultChoice().Name, "test");
  EXPECT_EQ(m.DefaultChoice().Source, "defaultEnvironment (environment variable)");
}

TEST(LoadTest, ImportsOpenEdgeProjectAsConfigured) {
  {
    Project p;
    // The value is quoted so YAML keeps the text 'off' rather than a boolean. Turning the import
    // off means even a broken openedge-project.json gives no problem.
    p.Shared("openedgeProject: 'off'\n");
    p.OEProject("{broken");
    Model m = p.Load();
    EXPECT_THAT(m.Problems, IsEmpty());
    EXPECT_FALSE(m.OEProject.has_value());
  }
  {
    Project p;
    p.Shared("openedgeProject: conf/oe.json\n");
    Model m = p.Load();
    // A named file that is missing is an error, with the name made absolute against the root.
    EXPECT_THAT(m.Problems,
                ElementsAre("error: openedgeProject: " + p.Root + "/conf/oe.json not found"));
    // Writing the file and loading the same Project again clears the error.
    p.File("conf/oe.json", R"({"oeversion": "12.8"})");
    m = p.Load();
    EXPECT_THAT(m.Problems, IsEmpty());
    EXPECT_EQ(m.OpenEdgeProjectPath, p.Root + "/conf/oe.json");
  }
  {
    Project p;
    // A wrongly typed member makes the whole import ignored with a warning, and the rejected file
    // is not listed in Files.
    p.OEProject(R"({"graphicalMode": "yes"})");
    Model m = p.Load();
    EXPECT_THAT(m.Problems, ElementsAre(StartsWith("warning: openedge-project.json ignored: ")));
    EXPECT_THAT(m.Files, IsEmpty());
  }
}

// A clone may commit its configuration as links to any file of the machine, name one in
// openedgeProject, or put a FIFO or a device there: an untrusted project's regular files are read
// only inside it, each refusal a warning with the remedy; a trusted project's files, and what the
// user's own file names, are read wherever they lie, and a device never.
TEST(LoadTest, ReadsAnUntrustedProjectsFilesOnlyFromInsideIt) {
  struct Case {
    const char* Name;
    bool Trusted;
    std::string User, Shared;
    std::vector<std::pair<std::string, std::string>> Links;  // target (outside: relative to the
                                                             // scratch folder), link in proj
    std::string Problem;  // how the first problem line starts; empty: none
    bool Imported = false;
    bool Merged = false;  // the outside configuration file was read
  } cases[] = {
      {".vexo.yaml links out",
       false,
       "",
       "",
       {{"outside/shared.yaml", ".vexo.yaml"}},
       "warning: .vexo.yaml: PROJ/.vexo.yaml links outside the project and is not read"},
      {".vexo.yaml links out, trusted",
       true,
       "",
       "",
       {{"outside/shared.yaml", ".vexo.yaml"}},
       "",
       false,
       true},
      {".vexo/config.yaml links out",
       false,
       "",
       "",
       {{"outside/shared.yaml", ".vexo/config.yaml"}},
       "warning: .vexo/config.yaml: PROJ/.vexo/config.yaml links outside the project and is not "
       "read"},
      {".vexo.yaml is a device",
       false,
       "",
       "",
       {{"/dev/zero", ".vexo.yaml"}},
       "warning: .vexo.yaml: PROJ/.vexo.yaml links outside the project and is not read"},
      {".vexo.yaml is a device, trusted",
       true,
       "",
       "",
       {{"/dev/zero", ".vexo.yaml"}},
       "error: .vexo.yaml: PROJ/.vexo.yaml is not a regular file"},
      {"openedge-project.json links out",
       false,
       "",
       "",
       {{"outside/op.json", "openedge-project.json"}},
       "warning: openedge-project.json: PROJ/openedge-project.json links outside the project and "
       "is not read"},
      {"openedge-project.json links out, trusted",
       true,
       "",
       "",
       {{"outside/op.json", "openedge-project.json"}},
       "",
       true},
      {"openedgeProject names an outside file",
       false,
       "",
       "openedgeProject: OUT/op.json\n",
       {},
       "warning: openedgeProject (.vexo.yaml): OUT/op.json is outside the project and is not read"},
      {"openedgeProject names an outside file, trusted",
       true,
       "",
       "openedgeProject: OUT/op.json\n",
       {},
       "",
       true},
      {"openedgeProject names a device",
       false,
       "",
       "openedgeProject: /dev/zero\n",
       {},
       "warning: openedgeProject (.vexo.yaml): /dev/zero is outside the project and is not read"},
      {"the user's file names an outside file",
       false,
       "openedgeProject: OUT/op.json\n",
       "",
       {},
       "",
       true},
      {"the user's file names a device",
       false,
       "openedgeProject: /dev/zero\n",
       "",
       {},
       "warning: openedge-project.json ignored: /dev/zero is not a regular file"},
  };
  // Each case sets up trust, the user and shared files and the links, then loads once and checks
  // the first problem line and what was read.
  for (const Case& c : cases) {
    Project p;
    std::string out = p.Dir.At("outside");
    // Rewrites OUT into the scratch "outside" folder and PROJ into the project root, so that case
    // texts can spell out real paths.
    auto place = [&](std::string text) {
      for (size_t at; (at = text.find("OUT")) != std::string::npos;) text.replace(at, 3, out);
      for (size_t at; (at = text.find("PROJ")) != std::string::npos;) text.replace(at, 4, p.Root);
      return text;
    };
    p.Dir.Write("outside/shared.yaml", "common: {charset: ISO8859-1}\n");
    p.Dir.Write("outside/op.json", R"({"oeversion": "12.8"})");
    if (!c.User.empty()) p.User(place(c.User));
    if (c.Trusted) p.Trust();
    if (!c.Shared.empty()) p.Shared(place(c.Shared));
    for (const auto& [target, link] : c.Links) {
      // Absolute targets such as /dev/zero are used as they are; the others lie in the scratch
      // folder outside the project.
      std::string to = target.starts_with("/") ? target : p.Dir.At(target);
      // Writing .vexo/.keep creates the .vexo folder, which a link at .vexo/config.yaml needs.
      p.File(".vexo/.keep", "");
      ASSERT_EQ(::symlink(to.c_str(), (p.Root + "/" + link).c_str()), 0) << c.Name;
    }
    Model m = p.Load();
    if (c.Problem.empty()) {
      EXPECT_THAT(m.Problems, IsEmpty()) << c.Name;
    } else {
      ASSERT_THAT(m.Problems, Not(IsEmpty())) << c.Name;
      EXPECT_THAT(m.Problems[0], StartsWith(place(c.Problem))) << c.Name;
      // The remedy is said once beside such lines, not in each.
      if (c.Problem.find(" is not read") != std::string::npos) {
        EXPECT_TRUE(m.Restricted) << c.Name;
        EXPECT_THAT(m.Problems[0], Not(HasSubstr(p.Remedy()))) << c.Name;
      }
    }
    // OEProject is present only when outside/op.json was imported, and Merged holds `common` only
    // when outside/shared.yaml, its sole source of `common`, was read.
    EXPECT_EQ(m.OEProject.has_value(), c.Imported) << c.Name;
    EXPECT_EQ(m.Merged.contains("common"), c.Merged) << c.Name;
  }
}

// The user's file sets the work root: variables and "~" expanded, and a relative one taken from
// the file's own folder, never from the working folder (a project's, where a command runs).
TEST(LoadTest, SetsTheWorkRootFromTheUserFile) {
  struct Case {
    const char* Written;
    std::string Want;
  };
  Project p;
  // For example, "${env:REL}/../work" becomes "shared/../work", taken from the user file's folder,
  // and is cleaned to that folder's "work"; ${vexo:env} has no value here and stays as written.
  p.Env.Set("WORK", "/big");
  p.Env.Set("REL", "shared");
  const Case cases[] = {
      {"${env:WORK}/vexo/${vexo:env}", "/big/vexo/${vexo:env}"},
      {"~/work", p.Dir.At("home") + "/work"},
      {".vexo-work", p.Dir.At(".vexo-work")},
      {"${env:REL}/../work", p.Dir.At("work")},
  };
  // The environment given to WorkRoot holds only HOME, so the expected values can only come from
  // what Load set.
  platform::MapEnviron bare{{"HOME", "/home/u"}};
  for (const Case& c : cases) {
    // Clearing first keeps a case from passing on the value the previous case left.
    project::SetWorkRoot("");
    p.User(std::string("workRoot: ") + c.Written + "\n");
    p.Load();
    EXPECT_EQ(platform::Clean(project::WorkRoot(bare)), platform::Clean(c.Want)) << c.Written;
  }

  // With no user file, the root stays as the last case set it: the scratch folder's "work".
  Project none;  // no user file: the work root stays
  none.Load();
  EXPECT_EQ(platform::Clean(project::WorkRoot(bare)), p.Dir.At("work"));
  // Resets the process-wide root so that later tests start from none.
  project::SetWorkRoot("");
}

// testkit's environment puts the user's configuration folder at the scratch "config", so the
// default file is config/vexo/config.yaml. With no file the mode is empty; a quoted 'off' is read
// as text.
TEST(UserUpdatesModeTest, ReadsTheDefaultUserFile) {
  Project p;
  EXPECT_EQ(UserUpdatesMode(p.Env), "");
  p.Dir.Write("config/vexo/config.yaml", "updates: {mode: 'off'}\n");
  EXPECT_EQ(UserUpdatesMode(p.Env), "off");
  EXPECT_EQ(UserConfigPath(p.Env), p.Dir.At("config/vexo/config.yaml"));
  // Here `updates` is a scalar, not a mapping, so there is no mode text and the answer is empty.
  p.Dir.Write("config/vexo/config.yaml", "updates: off\n");
  EXPECT_EQ(UserUpdatesMode(p.Env), "");
}

}  // namespace
}  // namespace vexo::config
