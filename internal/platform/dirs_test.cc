/*
 * Checks the folder lookups against MapEnviron environments, so the process environment is never
 * read or changed, and checks MakeTempDir against real folders made under a scratch folder.
 */
#include "internal/platform/dirs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "internal/platform/testkit.h"

namespace vexo::platform {
namespace {

using ::testing::ElementsAre;

TEST(DirsTest, UserFoldersFollowXdgThenHome) {
  struct Case {
    std::map<std::string, std::string> Vars;
    std::string Config;
    std::string Cache;
  };
  // Each case sets only its listed variables; config and cache are checked together because both
  // follow the same XDG-then-home rule.
  for (const Case& c : std::vector<Case>{
           {{{"HOME", "/home/u"}}, "/home/u/.config", "/home/u/.cache"},
           {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_CACHE_HOME", "/cache"}},
            "/cfg",
            "/cache"},
           // Relative and empty XDG values are ignored.
           {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "rel"}, {"XDG_CACHE_HOME", ""}},
            "/home/u/.config",
            "/home/u/.cache"},
       }) {
    MapEnviron env;
    for (const auto& [name, value] : c.Vars) env.Set(name, value);
    EXPECT_EQ(*UserConfigDir(env), c.Config);
    EXPECT_EQ(*UserCacheDir(env), c.Cache);
  }
  MapEnviron env({{"HOME", "/home/u"}});
  EXPECT_EQ(*HomeDir(env), "/home/u");
  EXPECT_THAT(*VSCodeUserDirs(env),
              ElementsAre("/home/u/.config/Code/User", "/home/u/.config/Code - Insiders/User"));
}

TEST(DirsTest, TempDirAndMakeTempDir) {
  EXPECT_EQ(TempDir(MapEnviron()), "/tmp");
  EXPECT_EQ(TempDir(MapEnviron({{"TMPDIR", ""}})), "/tmp");
  testkit::ScratchDir scratch;
  // TMPDIR names the scratch folder, so MakeTempDir's folders are made inside it rather than in
  // the real temporary folder.
  MapEnviron env({{"TMPDIR", scratch.path()}});
  EXPECT_EQ(TempDir(env), scratch.path());

  base::Result<std::string> a = MakeTempDir(env, "vexo-worker-");
  base::Result<std::string> b = MakeTempDir(env, "vexo-worker-");
  ASSERT_TRUE(a.ok()) << a.error().message();
  ASSERT_TRUE(b.ok()) << b.error().message();
  // Two calls with the same prefix must not reuse a name.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(HasPathPrefix(*a, scratch.path()));
  EXPECT_THAT(*a, ::testing::MatchesRegex(".*/vexo-worker-[A-Za-z0-9]{6}"));
  struct stat st;
  ASSERT_EQ(stat(a->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Only the permission bits are compared; the type was checked just above.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_FALSE(MakeTempDir(env, "a/b").ok());
  // A TMPDIR naming a folder the test never made makes mkdtemp fail, and the error carries the
  // system's message for that failure.
  base::Result<std::string> missing = MakeTempDir(MapEnviron({{"TMPDIR", scratch.At("no")}}), "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().message(), ::testing::HasSubstr("No such file or directory"));
}

}  // namespace
}  // namespace vexo::platform
