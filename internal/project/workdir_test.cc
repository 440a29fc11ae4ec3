#include "internal/project/workdir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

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
  std::string upper = *WorkFolder("/srv/My App", env);
  std::string lower = *WorkFolder("/srv/my app", env);
  std::string suffix;
  ASSERT_TRUE(RE2::FullMatch(upper, R"(/w/My_App-([0-9a-f]{8}))", &suffix)) << upper;
  EXPECT_TRUE(RE2::FullMatch(lower, R"(/w/my_app-[0-9a-f]{8})")) << lower;
  // Letter case counts in paths here, so these are two projects with two work folders.
  EXPECT_NE(upper.substr(upper.size() - 8), lower.substr(lower.size() - 8));
  EXPECT_EQ(*WorkFolder("/srv/My App/", env), upper);
  EXPECT_EQ(*WorkFolder("/srv/x/../My App", env), upper);
  EXPECT_NE(*WorkFolder("/other/My App", env), upper);
  EXPECT_TRUE(RE2::FullMatch(*WorkFolder("/", env), R"(/w/_-[0-9a-f]{8})"));
  EXPECT_TRUE(RE2::FullMatch(*WorkFolder("/srv/café+ü", env), R"(/w/caf___-[0-9a-f]{8})"));
}

TEST(WorkDirTest, MakesTheNamedFolder) {
  WorkRootGuard guard;
  ScratchDir dir;
  MapEnviron env{{"VEXO_WORK_ROOT", dir.At("work")}};
  WorkDirResult got = WorkDir("/srv/app", "usages", env);
  EXPECT_FALSE(got.Err) << got.Err.message();
  EXPECT_EQ(got.Path, *WorkFolder("/srv/app", env) + "/usages");
  EXPECT_TRUE(std::filesystem::is_directory(got.Path));
}

TEST(WorkDirTest, ReturnsThePathBesideAFailure) {
  WorkRootGuard guard;
  ScratchDir dir;
  dir.Write("work", "a file in the way");
  MapEnviron env{{"VEXO_WORK_ROOT", dir.At("work")}};
  WorkDirResult got = WorkDir("/srv/app", "lint", env);
  EXPECT_TRUE(got.Err);
  EXPECT_EQ(got.Path, *WorkFolder("/srv/app", env) + "/lint");
}

TEST(WorkDirTest, StaysInsideTheWorkRoot) {
  WorkRootGuard guard;
  ScratchDir dir;
  std::filesystem::create_directories(dir.At("work"));
  std::filesystem::create_directories(dir.At("elsewhere"));
  MapEnviron env{{"VEXO_WORK_ROOT", dir.At("work")}};
  // A link in the project's work folder, and a name that climbs, lead out of the work root.
  ASSERT_FALSE(WorkDir("/srv/app", "usages", env).Err);
  std::filesystem::create_directory_symlink(dir.At("elsewhere"),
                                            *WorkFolder("/srv/app", env) + "/lint");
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

// A work folder's name is short enough to be made to collide: each records whose it is, and a
// project never uses one that another root's record (forged or not) or unknown data holds. It
// takes the next name, keeps it, and never reads the other folder's files. A record that is no
// regular file (a FIFO would hold the read up for good, a device feed it without end) is not
// read: whose the folder is can't be told.
TEST(WorkDirTest, AFolderRecordedForAnotherRootIsNeverUsed) {
  WorkRootGuard guard;
  ScratchDir dir;
  MapEnviron env{{"VEXO_WORK_ROOT", dir.At("work")}};
  const std::string root = "/srv/app";
  const std::string first = *WorkFolder(root, env);
  auto record = [](const std::string& folder) {
    std::ifstream in(folder + "/project-root", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  struct Case {
    const char* Name;
    std::map<std::string, std::string> Files;  // what lies in the first name's folder
    bool Taken;                                // the project takes the next name
    const char* Record = "";  // "fifo": a FIFO is the record; else a link to this file
  } cases[] = {
      {"another root's record", {{"project-root", "/srv/other/app"}, {"lint/x", "other's"}}, true},
      {"a record naming a parent of the root", {{"project-root", "/srv"}}, true},
      {"data without a record", {{"usages/dev.msgpack.gz", "other's"}}, true},
      {"an empty folder without a record", {}, false},
      {"the root's own record", {{"project-root", root}, {"lint/x", "own"}}, false},
      {"the root's own record and more", {{"project-root", root + "\n"}}, true},
      {"a FIFO as the record", {}, true, "fifo"},
      {"a link to an endless device as the record", {}, true, "/dev/zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(dir.At("work"));
    std::filesystem::create_directories(first);
    for (const auto& [name, text] : c.Files)
      dir.Write("work/" + first.substr(first.rfind('/') + 1) + "/" + name, text);
    if (std::string_view(c.Record) == "fifo") {
      ASSERT_EQ(::mkfifo((first + "/project-root").c_str(), 0644), 0);
    } else if (*c.Record != '\0') {
      std::filesystem::create_symlink(c.Record, first + "/project-root");
    }
    auto before = std::filesystem::last_write_time(first);

    WorkDirResult got = WorkDir(root, "lint", env);
    ASSERT_FALSE(got.Err) << got.Err.message();
    const std::string used = got.Path.substr(0, got.Path.rfind('/'));
    EXPECT_EQ(used, c.Taken ? first + "-2" : first);
    EXPECT_EQ(*WorkFolder(root, env), used);
    EXPECT_EQ(record(used), root);
    EXPECT_EQ(WorkDir(root, "usages", env).Path, used + "/usages");
    if (c.Taken) {
      // The other folder is left as it was: nothing added to it, its record kept.
      EXPECT_EQ(std::filesystem::last_write_time(first), before);
      if (c.Files.count("project-root")) EXPECT_EQ(record(first), c.Files.at("project-root"));
    }
  }
  // Every name taken: an error, and no folder to write to.
  std::filesystem::remove_all(dir.At("work"));
  for (int n = 1; n <= 16; ++n) {
    std::string name = first.substr(first.rfind('/') + 1) + (n > 1 ? "-" + std::to_string(n) : "");
    dir.Write("work/" + name + "/project-root", "/srv/other/app");
  }
  WorkDirResult full = WorkDir(root, "lint", env);
  EXPECT_THAT(full.Err.message(), testing::HasSubstr("all belong to other projects"));
  EXPECT_EQ(full.Path, "");
  EXPECT_FALSE(WorkFolder(root, env).ok());
}

}  // namespace
}  // namespace vexo::project
