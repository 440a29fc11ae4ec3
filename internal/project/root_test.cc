#include "internal/project/root.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/platform/testkit.h"

namespace vexo::project {
namespace {

using platform::testkit::ScratchDir;

TEST(FindTest, AnswersTheNearestFolderWithAMarker) {
  struct Case {
    const char* Name;
    std::vector<const char*> Files;  // made under the scratch folder; "/" ends a folder
    const char* Start;
    const char* Want;  // relative to the scratch folder
  } cases[] = {
      {"parent file beats grandparent state folder",
       {"a/.vexo/", "a/b/openedge-project.json", "a/b/c/"},
       "a/b/c",
       "a/b"},
      {"shared file in the start folder", {"p/.vexo.yaml", "p/src/"}, "p", "p"},
      {"state folder several levels up", {"p/.vexo/", "p/x/y/z/"}, "p/x/y/z", "p"},
      {"a file named .vexo counts", {"p/.vexo", "p/src/"}, "p/src", "p"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    for (const char* f : c.Files) {
      std::string rel = f;
      if (rel.ends_with("/")) {
        std::filesystem::create_directories(dir.At(rel));
      } else {
        dir.Write(rel, "");
      }
    }
    FindResult got = Find(dir.At(c.Start));
    EXPECT_TRUE(got.Found) << c.Name;
    EXPECT_EQ(got.Root, dir.At(c.Want)) << c.Name;
    EXPECT_EQ(FindRoot(dir.At(c.Start)), dir.At(c.Want)) << c.Name;
  }
}

TEST(FindTest, ADanglingSymlinkIsAMarker) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.At("p/src"));
  std::filesystem::create_symlink(dir.At("nowhere"), dir.At("p/.vexo.yaml"));
  EXPECT_EQ(Find(dir.At("p/src")).Root, dir.At("p"));
}

TEST(FindTest, WithoutAMarkerAnswersTheCleanAbsoluteStart) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.At("x/y"));
  if (Find(dir.path()).Found) GTEST_SKIP() << "a folder above the temporary folder is a project";
  FindResult got = Find(dir.At("x/y") + "/../y/");
  EXPECT_FALSE(got.Found);
  EXPECT_EQ(got.Root, dir.At("x/y"));
}

// A project is its real folder: the walk for markers starts where the links of the folder lead,
// so a link in one project to a folder elsewhere is that folder, and ".." after a link climbs out
// of its target, as the system takes it.
TEST(FindTest, StartsFromTheRealFolder) {
  ScratchDir dir;
  dir.Write("team/.vexo.yaml", "");
  dir.Write("team/src/a.p", "");
  dir.Write("plain/x/.keep", "");
  dir.Write("clone/.vexo.yaml", "");
  std::filesystem::create_symlink("../team", dir.At("clone/app"));
  std::filesystem::create_symlink("../plain/x", dir.At("clone/out"));
  if (Find(dir.path()).Found) GTEST_SKIP() << "a folder above the temporary folder is a project";
  struct Case {
    std::string Start;  // relative to the scratch folder, not cleaned
    const char* Want;
    bool Found;
  } cases[] = {
      {"clone/app", "team", true},
      {"clone/app/src", "team", true},
      {"clone/app/../team/src", "team", true},
      {"clone/out", "plain/x", false},
  };
  for (const Case& c : cases) {
    std::string start = dir.path() + "/" + c.Start;
    FindResult got = Find(start);
    EXPECT_EQ(got.Root, dir.At(c.Want)) << c.Start;
    EXPECT_EQ(got.Found, c.Found) << c.Start;
    auto existing = ExistingRoot(start);
    ASSERT_TRUE(existing.ok()) << c.Start << ": " << existing.error().message();
    EXPECT_EQ(*existing, dir.At(c.Want)) << c.Start;
  }
}

// A file named through a link to the project is named as the project's own; what the link's
// target holds keeps its names, and a path that doesn't lead into the project stays as it is.
TEST(UnderRootTest, NamesAFileReachedThroughALinkFromTheRoot) {
  ScratchDir dir;
  dir.Write("team/.vexo.yaml", "");
  dir.Write("team/src/a.p", "");
  dir.Write("team/lib/b.p", "");
  dir.Write("outside/c.p", "");
  std::filesystem::create_symlink("../lib", dir.At("team/src/lib"));
  std::filesystem::create_symlink("team", dir.At("clone-app"));
  std::filesystem::create_symlink("team/src", dir.At("src-only"));
  std::filesystem::create_symlink("outside", dir.At("elsewhere"));
  const std::string root = dir.At("team");
  struct Case {
    std::string Path;
    std::string Want;
  } cases[] = {
      {dir.At("team/src/a.p"), dir.At("team/src/a.p")},
      {dir.At("clone-app/src/a.p"), dir.At("team/src/a.p")},
      {dir.At("clone-app/src/new.p"), dir.At("team/src/new.p")},
      {dir.At("clone-app") + "/./src//a.p", dir.At("team/src/a.p")},
      {dir.At("clone-app"), root},
      {dir.At("src-only/a.p"), dir.At("team/src/a.p")},
      {dir.At("clone-app/src/lib/b.p"), dir.At("team/src/lib/b.p")},
      {dir.At("elsewhere/c.p"), dir.At("elsewhere/c.p")},
      {dir.At("outside/c.p"), dir.At("outside/c.p")},
      {"src/a.p", "src/a.p"},
  };
  for (const Case& c : cases) EXPECT_EQ(UnderRoot(root, c.Path), c.Want) << c.Path;
}

// A folder that isn't there is an error naming it, never a project of its own, also below a
// project (where Find would walk up) and for a file in its place. The folder named is the one
// the system looks for: ".." after a link climbs out of the link's target, not back to the
// folder the text names (p/x exists, q/x doesn't).
TEST(ExistingRootTest, RefusesWhatIsNoFolder) {
  ScratchDir dir;
  dir.Write("p/.vexo.yaml", "");
  dir.Write("p/src/a.p", "");
  dir.Write("p/x/.keep", "");
  dir.Write("q/deep/.keep", "");
  std::filesystem::create_symlink(dir.At("p/src"), dir.At("p/linked"));
  std::filesystem::create_symlink(dir.At("q/deep"), dir.At("p/away"));
  struct Case {
    const char* Start;
    std::string Want;  // the root, or the start of the error
  } cases[] = {
      {"p/src", dir.At("p")},
      {"p/linked", dir.At("p")},
      {"typo", "project folder \"" + dir.At("typo") + "\" does not exist"},
      {"p/src/typo", "project folder \"" + dir.At("p/src/typo") + "\" does not exist"},
      {"p/src/a.p", "project folder \"" + dir.At("p/src/a.p") + "\" is a file, not a folder"},
      {"p/away/../x", "project folder \"" + dir.At("q/x") + "\" does not exist (" + dir.path() +
                          "/p/away/../x leads there)"},
  };
  for (const Case& c : cases) {
    auto got = ExistingRoot(dir.path() + "/" + c.Start);
    if (got.ok()) {
      EXPECT_EQ(*got, c.Want) << c.Start;
    } else {
      EXPECT_EQ(got.error().message().rfind(c.Want, 0), 0u)
          << c.Start << ": " << got.error().message();
    }
  }
}

}  // namespace
}  // namespace vexo::project
