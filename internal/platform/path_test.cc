#include "internal/platform/path.h"

#include <gtest/gtest.h>

namespace vexo::platform {
namespace {

TEST(PathTest, CleanAndJoin) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", "."},
           {"/", "/"},
           {"//a//b/", "/a/b"},
           {"a/./b/.", "a/b"},
           {"a/b/../c", "a/c"},
           {"/../x", "/x"},
           {"../../x", "../../x"},
           {"a/../..", ".."},
           {"a/..", "."},
       }) {
    EXPECT_EQ(Clean(c.in), c.want) << c.in;
  }
  EXPECT_EQ(Join({"/srv", "app/", "src/x.p"}), "/srv/app/src/x.p");
  EXPECT_EQ(Join({"", "a", "", "b"}), "a/b");
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Join("/srv/app", "../lib"), "/srv/lib");
}

TEST(PathTest, AbsoluteAndForeignForms) {
  struct Case {
    std::string_view path;
    bool abs;
    bool foreign;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/srv/app", true, false},
           {"src/app", false, false},
           {"C:\\work\\app", false, true},
           {"c:/work/app", false, true},
           {"\\\\server\\share\\x", false, true},
           {"\\\\server/share/x", false, true},
           {"C:", false, false},
           {"C:x", false, false},
           {"1:/x", false, false},
           {"\\\\", false, false},
           {"\\x", false, false},
       }) {
    EXPECT_EQ(IsAbs(c.path), c.abs) << c.path;
    EXPECT_EQ(IsForeignAbs(c.path), c.foreign) << c.path;
  }
}

TEST(PathTest, WindowsTextUsesBackslashAsSeparator) {
  EXPECT_EQ(FromWindowsText("src\\app\\x.p"), "src/app/x.p");
  EXPECT_EQ(FromWindowsText("..\\lib"), "../lib");
  EXPECT_EQ(FromWindowsText("C:\\work\\app"), "C:/work/app");
  EXPECT_EQ(FromWindowsText("\\\\srv\\share\\x"), "\\\\srv/share/x");
  EXPECT_TRUE(IsForeignAbs(FromWindowsText("\\\\srv\\share\\x")));
  // On this platform "\" is an ordinary character in a host path.
  EXPECT_EQ(ToSlash("a\\b/c"), "a\\b/c");
  EXPECT_EQ(HostPath("/mnt/c/work"), "/mnt/c/work");
}

TEST(PathTest, PrefixOnlyAtPathBoundaries) {
  struct Case {
    std::string_view path;
    std::string_view dir;
    bool under;
    std::string_view rel;  // expected Rel when under
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/srv/app/src", "/srv/app", true, "src"},
           {"/srv/app", "/srv/app/", true, "."},
           {"/srv/app/./src/../x.p", "/srv/app", true, "x.p"},
           {"/srv/app/src", "/app", false, ""},
           {"/application", "/app", false, ""},
           {"/srv/ap", "/srv/app", false, ""},
           {"/srv/app/../other", "/srv/app", false, ""},
           {"/srv/App/x", "/srv/app", false, ""},  // case-sensitive here
           {"/x/y", "/", true, "x/y"},
           {"src/x.p", ".", true, "src/x.p"},
           {"../x.p", ".", false, ""},
           {"src/x.p", "/srv", false, ""},
           {"/srv/x.p", "srv", false, ""},
       }) {
    EXPECT_EQ(HasPathPrefix(c.path, c.dir), c.under) << c.path << " in " << c.dir;
    base::Result<std::string> rel = Rel(c.dir, c.path);
    if (c.under) {
      ASSERT_TRUE(rel.ok()) << rel.error().message();
      EXPECT_EQ(*rel, c.rel) << c.path << " in " << c.dir;
    } else {
      ASSERT_FALSE(rel.ok()) << c.path << " gave " << *rel;
      EXPECT_EQ(rel.error().message(),
                "\"" + std::string(c.path) + "\" is outside \"" + std::string(c.dir) + "\"");
    }
  }
}

TEST(PathTest, SamePathComparesCleanedPathsExactly) {
  EXPECT_TRUE(SamePath("/srv/app/", "/srv//app"));
  EXPECT_TRUE(SamePath("a/b/../c", "a/c"));
  EXPECT_FALSE(SamePath("/srv/App", "/srv/app"));
  EXPECT_FALSE(SamePath("/srv/app", "srv/app"));
}

}  // namespace
}  // namespace vexo::platform
