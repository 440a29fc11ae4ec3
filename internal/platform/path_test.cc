/*
 * Table tests of the path helpers, where "/" is the only separator of a host path and drive
 * letters, backslashes and UNC names are foreign text. The prefix, relative and sameness checks
 * work on cleaned text, so their cases also check Clean.
 */
#include "internal/platform/path.h"

#include <gtest/gtest.h>

namespace vexo::platform {
namespace {

TEST(PathTest, CleanAndJoin) {
  struct Case {
    std::string_view In;
    std::string_view Want;
  };
  // Clean drops empty and "." elements and folds each ".." into the element before it. At the root
  // a ".." has nothing to climb ("/../x" gives "/x"), a relative path keeps its leading ".." ones,
  // and an empty result is ".".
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
    EXPECT_EQ(Clean(c.In), c.Want) << c.In;
  }
  EXPECT_EQ(Join({"/srv", "app/", "src/x.p"}), "/srv/app/src/x.p");
  // Empty elements are skipped, so no "//" or stray leading "/" appears; when every element is
  // empty the result stays "", not Clean's ".".
  EXPECT_EQ(Join({"", "a", "", "b"}), "a/b");
  EXPECT_EQ(Join({"", ""}), "");
  // The joined text is cleaned, so "/srv/app/../lib" comes out as "/srv/lib".
  EXPECT_EQ(Join("/srv/app", "../lib"), "/srv/lib");
}

TEST(PathTest, AbsoluteAndForeignForms) {
  struct Case {
    std::string_view Path;
    bool Abs;
    bool Foreign;
  };
  // Only a leading "/" is absolute here. A foreign form needs a drive letter with a separator
  // after the colon, or two backslashes, a server name and then a separator of either kind. "C:x"
  // is drive-relative, "1" is no letter, and a bare "\\\\" names no server.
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
    EXPECT_EQ(IsAbs(c.Path), c.Abs) << c.Path;
    EXPECT_EQ(IsForeignAbs(c.Path), c.Foreign) << c.Path;
  }
}

TEST(PathTest, WindowsTextUsesBackslashAsSeparator) {
  EXPECT_EQ(FromWindowsText("src\\app\\x.p"), "src/app/x.p");
  EXPECT_EQ(FromWindowsText("..\\lib"), "../lib");
  // A path rooted here is this machine's: its "\" is part of a name (a project in "a\b").
  EXPECT_EQ(FromWindowsText("/home/a\\b/proj/src"), "/home/a\\b/proj/src");
  // A drive path is foreign, so its backslashes become slashes and the drive stays.
  EXPECT_EQ(FromWindowsText("C:\\work\\app"), "C:/work/app");
  // The two leading backslashes are kept, so the result still reads as a foreign absolute name
  // (checked next).
  EXPECT_EQ(FromWindowsText("\\\\srv\\share\\x"), "\\\\srv/share/x");
  EXPECT_TRUE(IsForeignAbs(FromWindowsText("\\\\srv\\share\\x")));
  // On this platform "\" is an ordinary character in a host path.
  EXPECT_EQ(ToSlash("a\\b/c"), "a\\b/c");
  EXPECT_EQ(HostPath("/mnt/c/work"), "/mnt/c/work");
}

TEST(PathTest, PrefixOnlyAtPathBoundaries) {
  struct Case {
    std::string_view Path;
    std::string_view Dir;
    bool Under;
    std::string_view Rel;  // expected Rel when under
  };
  // A match must end at an element boundary, so "/application" is not under "/app".
  // "/srv/app/../other" cleans to "/srv/other", which is outside. A relative path is never under
  // an absolute folder or the reverse, and "." holds every relative path that does not start with
  // "..".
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
    EXPECT_EQ(HasPathPrefix(c.Path, c.Dir), c.Under) << c.Path << " in " << c.Dir;
    base::Result<std::string> rel = Rel(c.Dir, c.Path);
    if (c.Under) {
      ASSERT_TRUE(rel.ok()) << rel.error().message();
      EXPECT_EQ(*rel, c.Rel) << c.Path << " in " << c.Dir;
      EXPECT_EQ(DisplayPath(c.Dir, c.Path), c.Rel);
    } else {
      // Shown as it stands, never climbing out of the root with "..".
      EXPECT_EQ(DisplayPath(c.Dir, c.Path), c.Path);
      // The error quotes both paths as given, not in their cleaned form.
      ASSERT_FALSE(rel.ok()) << c.Path << " gave " << *rel;
      EXPECT_EQ(rel.error().message(),
                "\"" + std::string(c.Path) + "\" is outside \"" + std::string(c.Dir) + "\"");
    }
  }
}

TEST(PathTest, ExtensionIsLowerCasedAndEndsAtSeparators) {
  struct Case {
    const char* Path;
    const char* Want;
    const char* Without;  // the path without it, its case kept
  };
  // Extension lower-cases the suffix from the last "." of the last element. WithoutExtension cuts
  // the same suffix but keeps its case. A "." in a folder name is never taken as an extension.
  const Case cases[] = {
      {"src/a.p", ".p", "src/a"},
      // Sources of projects written on Windows: the same kinds of file.
      {"src/A.P", ".p", "src/A"},
      {"src/Order.CLS", ".cls", "src/Order"},
      {"src/a.b.W", ".w", "src/a.b"},
      {"src/a", "", "src/a"},
      {"src.d/a", "", "src.d/a"},
      // A "\\" ends an element as "/" does, as in a name written on Windows.
      {"src.d\\a", "", "src.d\\a"},
      {"src\\a.I", ".i", "src\\a"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Extension(c.Path), c.Want) << c.Path;
    EXPECT_EQ(WithoutExtension(c.Path), c.Without) << c.Path;
  }
}

TEST(PathTest, BaseNameIsTheLastElement) {
  struct Case {
    const char* Path;
    const char* Want;
  };
  // A trailing "/" is dropped before the last element is taken.
  const Case cases[] = {
      {"src/a.p", "a.p"}, {"a.p", "a.p"}, {"db/sports/", "sports"}, {"/", "/"}, {"", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(BaseName(c.Path), c.Want) << c.Path;
}

TEST(PathTest, SamePathAndPathKeyAgree) {
  struct Case {
    const char* A;
    const char* B;
    bool Same;
  } cases[] = {
      {"/srv/app/", "/srv//app", true}, {"a/b/../c", "a/c", true},
      {"/srv/App", "/srv/app", false},  {"/srv/app", "srv/app", false},
      {"src/A.p", "src/a.p", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SamePath(c.A, c.B), c.Same) << c.A << " " << c.B;
    // PathKey gives equal keys for exactly the pairs SamePath calls the same, and both are
    // case-sensitive.
    EXPECT_EQ(PathKey(c.A) == PathKey(c.B), c.Same) << c.A << " " << c.B;
  }
}

}  // namespace
}  // namespace vexo::platform
