/*
 * Checks the release functions against example texts, including ParseVersion's error wording, the
 * files a test installation provides, and the note for an untested release.
 */
#include "internal/oe/version.h"

#include <gtest/gtest.h>

#include "internal/oe/layout.h"
#include "internal/oe/testkit.h"

namespace vexo::oe {
namespace {

TEST(ParseVersionTest, ReadsTheFirstRelease) {
  struct Case {
    const char* Text;
    const char* Want;
  } cases[] = {
      {"OpenEdge Release 12.8.3 as of Tue Mar 12 2024", "12.8.3"},
      {"PROGRESS Release\t11.7 as of ...\nRelease 12.2", "11.7"},
      {"Release 13.0", "13.0"},
  };
  for (const Case& c : cases) {
    auto got = ParseVersion(c.Text);
    ASSERT_TRUE(got.ok()) << c.Text;
    EXPECT_EQ(*got, c.Want);
  }
  // The first text fails because the pattern needs two numbers, the second because it has no
  // release at all, and the third because "release" is lowercase.
  for (const char* bad : {"  Release 12\n", "", "release 12.8"}) {
    auto got = ParseVersion(bad);
    ASSERT_FALSE(got.ok()) << bad;
  }
  // The message quotes the text with its surrounding white space trimmed.
  EXPECT_EQ(ParseVersion("  Release 12\n").error().message(),
            "unrecognised version file: \"Release 12\"");
}

TEST(IsReleaseTest, TakesNumbersJoinedByDots) {
  for (const char* r : {"13", "12.8", "12.8.3", "11.7", "0.10.200"}) EXPECT_TRUE(IsRelease(r)) << r;
  // These cover empty parts, stray characters, surrounding spaces, path and query syntax, a sign,
  // and digits outside ASCII; each must be refused.
  for (const char* r : {"", ".", "12.", ".8", "12..8", "12.8.x", "v12.8", " 12.8", "12.8 ",
                        "12?evil=1#.8", "12/../8", "-12", "１２"}) {
    EXPECT_FALSE(IsRelease(r)) << r;
  }
}

TEST(ReadVersionTest, ReadsTheInstallationsFile) {
  platform::testkit::ScratchDir dir;
  // MakeInstallation writes a version file that carries the release it is given, and ReadVersion
  // returns that release.
  EXPECT_EQ(*ReadVersion(testkit::MakeInstallation(dir, "dlc", "12.8.3")), "12.8.3");
  EXPECT_FALSE(ReadVersion(dir.At("nothing")).ok());
  // The stand-in folder has every file the rest of the system looks for.
  std::string dlc = dir.At("dlc");
  for (const std::string& f : {VersionFile(dlc), StartupFile(dlc), ClientPath(dlc)}) {
    EXPECT_TRUE(std::filesystem::exists(f)) << f;
  }
}

TEST(VersionsTest, OrdersAndMatchesReleases) {
  EXPECT_EQ(CompareVersions("12", "12.0"), 0);
  EXPECT_EQ(CompareVersions("12.10", "12.9"), 1);
  EXPECT_EQ(CompareVersions("11.7", "12.2"), -1);
  // The non-numeric part "x" counts as 0, so "12.x" equals "12.0".
  EXPECT_EQ(CompareVersions("12.x", "12.0"), 0);
  EXPECT_TRUE(Matches("12.8.3", "12.8"));
  EXPECT_TRUE(Matches("12.8", ""));
  EXPECT_TRUE(Matches("12.2", "12"));
  EXPECT_FALSE(Matches("12.80", "12.8"));
  // A release shorter than the wanted one never matches.
  EXPECT_FALSE(Matches("12", "12.8"));
}

TEST(VersionsTest, KnowsWhatIsSupportedAndTested) {
  // "10.2B" reads as 10.0, and "12.1.9" falls in the gap between 12 and 12.2.
  for (const char* r : {"11.5", "12.0", "12.1", "14.0", "10.2B", "12.1.9"})
    EXPECT_FALSE(Supported(r)) << r;
  for (const char* r : {"11.6", "11.7", "12.2", "12.9", "13.1", "13"})
    EXPECT_TRUE(Supported(r)) << r;
  EXPECT_EQ(
      UntestedNote("12.7"),
      "OpenEdge 12.7 is compatible but not tested: VE-XO is tested on 11.6, 12.2, 12.8, 13.0");
  EXPECT_EQ(UntestedNote("12.8.3"), "");
  EXPECT_EQ(UntestedNote("13.0.2"), "");
  // "13" is not matched by "13.0", because Matches needs the wanted text as a prefix of the
  // release.
  EXPECT_NE(UntestedNote("13"), "");
}

}  // namespace
}  // namespace vexo::oe
