#include "internal/project/workdir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>

#include "internal/platform/testkit.h"

namespace vexo::project {
namespace {

using platform::MapEnviron;
using platform::testkit::ScratchDir;

// SetWorkRoot is process-wide: each test leaves it cleared.
struct WorkRootGuard {
  ~WorkRootGuard() { SetWorkRoot(""); }
};

TEST(WorkRootTest, ChoosesTheFirstPlaceThatApplies) {
  WorkRootGuard guard;
  struct Case {
    const char* Name;
    std::map<std::string, std::string> Env;
    const char* Configured;
    const char* Want;
  } cases[] = {
      {"variable beats the configuration",
       {{"VEXO_WORK_ROOT", "/w/env"}, {"HOME", "/home/u"}},
       "/w/conf",
       "/w/env"},
      {"configuration", {{"LOCALAPPDATA", "/lad"}, {"HOME", "/home/u"}}, "/w/conf", "/w/conf"},
      {"empty variable is unset",
       {{"VEXO_WORK_ROOT", ""}, {"HOME", "/home/u"}},
       "",
       "/home/u/.cache/vexo/work"},
      {"local application data",
       {{"LOCALAPPDATA", "/lad"}, {"HOME", "/home/u"}},
       "",
       "/lad/vexo/work"},
      {"cache folder", {{"XDG_CACHE_HOME", "/xdg"}, {"HOME", "/home/u"}}, "", "/xdg/vexo/work"},
      {"home cache", {{"HOME", "/home/u"}}, "", "/home/u/.cache/vexo/work"},
  };
  for (const Case& c : cases) {
    SetWorkRoot(c.Configured);
    MapEnviron env;
    for (const auto& [k, v] : c.Env) env.Set(k, v);
    EXPECT_EQ(WorkRoot(env), c.Want) << c.Name;
  }
}

TEST(WorkFolderTest, NamesTheFolderAfterTheProject) {
  WorkRootGuard guard;
  MapEnviron env{{"VEXO_WORK_ROOT", "/w"}};
  std::string upper = WorkFolder("/srv/My App", env);
  std::string lower = WorkFolder("/srv/my app", env);
  std::string suffix;
  ASSERT_TRUE(RE2::FullMatch(upper, R"(/w/My_App-([0-9a-f]{8}))", &suffix)) << upper;
  EXPECT_TRUE(RE2::FullMatch(lower, R"(/w/my_app-[0-9a-f]{8})")) << lower;
  // Letter case counts in paths here, so these are two projects with two work folders.
  EXPECT_NE(upper.substr(upper.size() - 8), lower.substr(lower.size() - 8));
  EXPECT_EQ(WorkFolder("/srv/My App/", env), upper);
  EXPECT_EQ(WorkFolder("/srv/x/../My App", env), upper);
  EXPECT_NE(WorkFolder("/other/My App", env), upper);
  EXPECT_TRUE(RE2::FullMatch(WorkFolder("/", env), R"(/w/_-[0-9a-f]{8})"));
  EXPECT_TRUE(RE2::FullMatch(WorkFolder("/srv/café+ü", env), R"(/w/caf___-[0-9a-f]{8})"));
}

TEST(WorkDirTest, MakesTheNamedFolder) {
  WorkRootGuard guard;
  ScratchDir dir;
  MapEnviron env{{"VEXO_WORK_ROOT", dir.At("work")}};
  WorkDirResult got = WorkDir("/srv/app", "usages", env);
  EXPECT_FALSE(got.Err) << got.Err.message();
  EXPECT_EQ(got.Path, WorkFolder("/srv/app", env) + "/usages");
  EXPECT_TRUE(std::filesystem::is_directory(got.Path));
}

TEST(WorkDirTest, ReturnsThePathBesideAFailure) {
  WorkRootGuard guard;
  ScratchDir dir;
  dir.Write("work", "a file in the way");
  MapEnviron env{{"VEXO_WORK_ROOT", dir.At("work")}};
  WorkDirResult got = WorkDir("/srv/app", "lint", env);
  EXPECT_TRUE(got.Err);
  EXPECT_EQ(got.Path, WorkFolder("/srv/app", env) + "/lint");
}

TEST(WorkDirTest, StaysInsideTheWorkRoot) {
  WorkRootGuard guard;
  ScratchDir dir;
  std::filesystem::create_directories(dir.At("work"));
  std::filesystem::create_directories(dir.At("elsewhere"));
  MapEnviron env{{"VEXO_WORK_ROOT", dir.At("work")}};
  // A link in the project's work folder, and a name that climbs, lead out of the work root.
  std::filesystem::create_directories(WorkFolder("/srv/app", env));
  std::filesystem::create_directory_symlink(dir.At("elsewhere"),
                                            WorkFolder("/srv/app", env) + "/lint");
  for (std::string name : {"lint", "../../elsewhere/x"}) {
    WorkDirResult got = WorkDir("/srv/app", name, env);
    EXPECT_TRUE(got.Err) << name;
    EXPECT_TRUE(std::filesystem::is_empty(dir.At("elsewhere"))) << name;
  }
  // The work root itself may be a link the user made.
  std::filesystem::create_directory_symlink(dir.At("elsewhere"), dir.At("linked-root"));
  MapEnviron linked{{"VEXO_WORK_ROOT", dir.At("linked-root")}};
  WorkDirResult got = WorkDir("/srv/app", "usages", linked);
  EXPECT_FALSE(got.Err) << got.Err.message();
}

}  // namespace
}  // namespace vexo::project
