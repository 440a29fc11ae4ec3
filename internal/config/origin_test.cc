#include "internal/config/origin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/config/testkit.h"

namespace vexo::config {
namespace {

using ::testing::HasSubstr;
using testkit::Project;

// Where a setting came from, for each file that can give it: only the user's own file (and the
// built-in defaults) count as the user's; a path alias of a project file makes a value the
// project's whoever wrote it.
TEST(OriginTest, OnlyTheUsersOwnFileAndDefaultsAreTheUsers) {
  struct Case {
    const char* Name;
    std::string User, Shared, Machine, OEProject;
    const char* Path;
    Origin Want;
  } cases[] = {
      {"the user's file", "common: {dlc: /opt/dlc}\n", "", "", "", "dlc", Origin::kUser},
      {"the user's file, in an environment", "environments: {dev: {dlc: /opt/dlc}}\n",
       "environments: {dev: {}}\n", "", "", "dlc", Origin::kUser},
      {"the shared file", "", "common: {dlc: /opt/dlc}\n", "", "", "dlc", Origin::kProject},
      {"the machine file, which a clone can ship", "", "", "common: {dlc: /opt/dlc}\n", "", "dlc",
       Origin::kProject},
      {"the project file over the user's", "common: {dlc: /opt/dlc}\n",
       "common: {dlc: tools/dlc}\n", "", "", "dlc", Origin::kProject},
      {"openedge-project.json", "", "", "", R"({"workingDirectory": "/tmp"})", "workingDirectory",
       Origin::kProject},
      {"a default", "", "", "", "", "workingDirectory", Origin::kUser},
      {"a setting nobody gave", "", "common: {charset: utf-8}\n", "", "", "ssh.keyFile",
       Origin::kProject},
      {"the user's key file beside the project's host", "common: {ssh: {keyFile: /k}}\n",
       "common: {ssh: {host: h}}\n", "", "", "ssh.keyFile", Origin::kUser},
      {"an item of a keyed list", "common: {databases: [{name: db, schemaFile: /db.df}]}\n",
       "common: {databases: [{name: other}]}\n", "", "", "databases[db].schemaFile", Origin::kUser},
      {"the user's root moved by the project's alias", "common: {sourceRoots: [{path: /a/src}]}\n",
       "common: {pathAliases: {/a: /b}}\n", "", "", "sourceRoots[/a/src].path", Origin::kProject},
      {"the user's root moved by the user's alias",
       "common: {sourceRoots: [{path: /a/src}], pathAliases: {/a: /b}}\n", "", "", "",
       "sourceRoots[/a/src].path", Origin::kUser},
  };
  for (const Case& c : cases) {
    Project p;
    if (!c.User.empty()) p.User(c.User);
    if (!c.Shared.empty()) p.Shared(c.Shared);
    if (!c.Machine.empty()) p.Machine(c.Machine);
    if (!c.OEProject.empty()) p.OEProject(c.OEProject);
    Model m = p.Load();
    auto env = m.Resolve("");
    ASSERT_TRUE(env.ok()) << c.Name << ": " << env.error().message();
    EXPECT_EQ(env->Settings.Origins.Of(c.Path), c.Want) << c.Name;
    auto with_dlc = env->WithDLC("/opt/dlc");
    ASSERT_TRUE(with_dlc.ok()) << c.Name;
    EXPECT_EQ(with_dlc->Origins.Of(c.Path), c.Want) << c.Name;
  }
}

// A project file reads only DLC and VEXO_ variables, and those the user's own file lets it;
// any other reference is an error line naming the variable (never its value), and stays as
// written.
TEST(OriginTest, ProjectFilesReadOnlyTheVariablesTheyMay) {
  struct Case {
    const char* Name;
    std::string User, Shared, Machine, OEProject;
    const char* Want;     // the charset as resolved
    const char* Refused;  // the start of the error line; empty for none
  } cases[] = {
      {"the user's file reads any", "common: {charset: '${env:HOST_TOKEN}'}\n", "", "", "",
       "s3cr3t", ""},
      {"a project file reads a VEXO_ one", "", "common: {charset: '${env:VEXO_CP}'}\n", "", "",
       "utf-8", ""},
      {"and DLC", "", "common: {charset: '${env:DLC}'}\n", "", "", "/opt/dlc", ""},
      {"not another", "", "common: {charset: 'x${env:HOST_TOKEN}'}\n", "", "", "x${env:HOST_TOKEN}",
       "error: .vexo.yaml: common.charset reads the environment variable HOST_TOKEN, but a "
       "project file may read only DLC and variables whose names begin with VEXO_, so it stays "
       "unexpanded; list HOST_TOKEN under projectVariables in the user configuration file "},
      {"not in the machine file either", "", "",
       "environments: {default: {charset: '${env:HOST_TOKEN}'}}\n", "", "${env:HOST_TOKEN}",
       "error: .vexo/config.yaml: environments.default.charset reads the environment variable "
       "HOST_TOKEN"},
      {"nor in openedge-project.json", "", "", "", R"({"charset": "${env:HOST_TOKEN}"})",
       "${env:HOST_TOKEN}",
       "error: openedge-project.json: charset reads the environment variable HOST_TOKEN"},
      {"unless the user's file lists it", "projectVariables: [HOST_TOKEN]\n",
       "common: {charset: '${env:HOST_TOKEN}'}\n", "", "", "s3cr3t", ""},
  };
  for (const Case& c : cases) {
    Project p;
    p.Env.Set("HOST_TOKEN", "s3cr3t");
    p.Env.Set("VEXO_CP", "utf-8");
    p.Env.Set("DLC", "/opt/dlc");
    if (!c.User.empty()) p.User(c.User);
    if (!c.Shared.empty()) p.Shared(c.Shared);
    if (!c.Machine.empty()) p.Machine(c.Machine);
    if (!c.OEProject.empty()) p.OEProject(c.OEProject);
    Model m = p.Load();
    std::string lines;
    for (const auto& l : m.Problems) lines += l + "\n";
    EXPECT_THAT(lines, ::testing::Not(HasSubstr("s3cr3t"))) << c.Name;
    if (*c.Refused) {
      EXPECT_THAT(lines, HasSubstr(c.Refused)) << c.Name;
    } else {
      EXPECT_EQ(lines, "") << c.Name;
    }
    auto env = m.Resolve("");
    ASSERT_TRUE(env.ok()) << c.Name << ": " << env.error().message();
    EXPECT_EQ(env->Settings.Charset, c.Want) << c.Name;
  }
}

}  // namespace
}  // namespace vexo::config
