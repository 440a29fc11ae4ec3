/*
 * Tests the ADE library code against a scratch folder and a fake HTTP client. It covers branch
 * names from versions, the archive round trip with its filters and size cut, the folder loader's
 * handling of duplicates, hidden folders and includes, and the cache rules of ADESource. The
 * ADESource fixture points the cache into its scratch folder and records every URL its client is
 * asked for, so a test can tell whether a download was tried without any network.
 */
#include "internal/classes/library.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/platform/fs.h"
#include "internal/platform/testkit.h"

namespace vexo::classes {
namespace {

// A major version alone takes minor 0, and a patch number is dropped, so 12.8 and 12.8.3 share
// release-12.8.x.
TEST(ADEBranchTest, Versions) {
  EXPECT_EQ(*ADEBranch("12.8"), "release-12.8.x");
  EXPECT_EQ(*ADEBranch("12.8.3"), "release-12.8.x");
  EXPECT_EQ(*ADEBranch("12"), "release-12.0.x");
}

TEST(SourceArchiveTest, KeepsOnlySourceFilesInsideTheirFolder) {
  // Each member tests one filter: the upper-case .I still counts as source, README.md is not
  // source, loose.cls has no top folder to strip, the ../ member climbs out, and big.i is 20 MiB
  // to show the size cut.
  std::map<std::string, std::string> members = {
      {"ADE-release/OpenEdge/Core/String.cls", "CLASS OpenEdge.Core.String: END CLASS."},
      {"ADE-release/OpenEdge/Core/inc.I", "/* include */"},
      {"ADE-release/README.md", "text"},
      {"loose.cls", "outside the top folder"},
      {"ADE-release/../evil.cls", "climbs"},
      {"ADE-release/big.i", std::string(20 << 20, 'x')},
  };
  auto packed = WriteSourceArchive(members);
  ASSERT_TRUE(packed.ok()) << packed.error().message();
  auto files = ReadSourceArchive(*packed, true);
  ASSERT_TRUE(files.ok()) << files.error().message();
  std::vector<std::string> names;
  for (const auto& [name, _] : *files) names.push_back(name);
  // Three names survive, in the map's byte order, each with ADE-release/ stripped.
  EXPECT_EQ(names,
            (std::vector<std::string>{"OpenEdge/Core/String.cls", "OpenEdge/Core/inc.I", "big.i"}));
  // 16 << 20 is 16 MiB, so the 20 MiB member comes back cut to exactly that size.
  EXPECT_EQ(files->at("big.i").size(), size_t{16} << 20);
  // Plain text is no gzip stream, so reading fails instead of giving an empty map.
  EXPECT_FALSE(ReadSourceArchive("not an archive", false).ok());
}

TEST(LoadLibraryTest, FirstPathWinsAndIncludesResolveThroughTopFolders) {
  platform::testkit::ScratchDir dir;
  // Two files declare x.Dup, and only the one under a/ is kept because its path sorts before b/.
  dir.Write("lib/a/Dup.cls",
            "CLASS x.Dup:\n METHOD PUBLIC VOID First():\n END METHOD.\nEND CLASS.");
  dir.Write("lib/b/Dup.cls",
            "CLASS x.Dup:\n METHOD PUBLIC VOID Second():\n END METHOD.\nEND CLASS.");
  dir.Write("lib/src/inc/defs.i", "DEFINE PUBLIC VARIABLE fromInclude AS INTEGER.");
  // The include is written relative to src/, one top folder down, yet the member's File shows it
  // was found as src/inc/defs.i.
  dir.Write("lib/src/x/Uses.cls", "CLASS x.Uses:\n{inc/defs.i}\nEND CLASS.");
  // .git begins with a dot, so Hidden.cls is never read; Broken.cls does not parse and is left out
  // while the load still succeeds.
  dir.Write("lib/.git/Hidden.cls", "CLASS x.Hidden: END CLASS.");
  dir.Write("lib/Broken.cls", "not a class");
  auto lib = LoadLibrary(dir.At("lib"), "ADE (test)");
  ASSERT_TRUE(lib.ok()) << lib.error().message();
  std::vector<std::string> names;
  for (const auto& c : (*lib)->Classes) names.push_back(c->Name + "@" + c->File);
  EXPECT_EQ(names, (std::vector<std::string>{"x.Dup@a/Dup.cls", "x.Uses@src/x/Uses.cls"}));
  const Class& uses = *(*lib)->ByName.at("x.uses");
  // Classes from a library are marked with source ade and carry the label given to LoadLibrary.
  EXPECT_EQ(uses.Source, "ade");
  EXPECT_EQ(uses.Library, "ADE (test)");
  ASSERT_EQ(uses.Members.size(), 1u);
  EXPECT_EQ(uses.Members[0].File, "src/inc/defs.i");
  // A second load of the path is the first one's result.
  auto again = LoadLibrary(dir.At("lib"), "other label");
  // The cache is keyed by path alone: the second label is ignored and the same pointer comes back.
  EXPECT_EQ(again->get(), lib->get());
}

class ADESourceTest : public ::testing::Test {
 protected:
  // The cache file of release-12.8.x, laid out as <cache>/vexo/ade/<branch>.tar.gz.
  std::string Archive() const { return dir_.At("cache/vexo/ade/release-12.8.x.tar.gz"); }

  // With network false the fake client fails with "no network"; otherwise it returns a one-class
  // archive whose member sits under an ADE-x top folder. Either way it records the URL first.
  ADEPlaces Places(bool network) {
    ADEPlaces p;
    p.CacheDir = dir_.At("cache");
    p.Get = [this, network](const base::Context&,
                            const std::string& url) -> base::Result<std::string> {
      urls_.push_back(url);
      if (!network) return base::Error::New("no network");
      return WriteSourceArchive({{"ADE-x/A.cls", "CLASS A: END CLASS."}});
    };
    return p;
  }

  // Backdates the cached archive's modification time, which is what ADESource compares with its
  // 30-day limit.
  void Age(std::chrono::hours age) {
    std::filesystem::last_write_time(Archive(),
                                     std::filesystem::file_time_type::clock::now() - age);
  }

  platform::testkit::ScratchDir dir_;
  std::vector<std::string> urls_;
};

TEST_F(ADESourceTest, FolderSetting) {
  // An empty version passes here because a folder setting needs no branch, and the label names the
  // folder.
  auto src = ADESource(base::Context::Background(), "", dir_.path(), Places(false));
  ASSERT_TRUE(src.ok());
  EXPECT_EQ(src->Label, "ADE (" + dir_.path() + ")");
  auto missing = ADESource(base::Context::Background(), "12.8", dir_.At("nope"), Places(false));
  EXPECT_EQ(missing.error().message(), "adeSource " + dir_.At("nope") + ": not a folder");
}

TEST_F(ADESourceTest, DownloadsWhenMissingOrStaleAndKeepsAnOldArchive) {
  auto ctx = base::Context::Background();
  // With no cache and no network, the client's error comes back wrapped with the branch and the
  // advice to use a local clone.
  auto none = ADESource(ctx, "12.8.3", "", Places(false));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(),
            "downloading the ADE source (release-12.8.x): no network; set adeSource to a local "
            "clone of https://github.com/progress/ADE");

  auto got = ADESource(ctx, "12.8.3", "", Places(true));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->Path, Archive());
  EXPECT_EQ(got->Label, "ADE release-12.8.x");
  EXPECT_EQ(urls_.back(), std::string(kADEArchiveURL) + "release-12.8.x");
  // The cache holds the archive with its top folder already stripped: read without stripping,
  // A.cls lies at the root and not under ADE-x/.
  auto files = ReadSourceArchive(*platform::ReadFile(Archive()), false);
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(files->count("A.cls"), 1u);

  urls_.clear();
  // At 29 days the archive still counts as fresh, so no URL is requested even though the network
  // is off.
  Age(std::chrono::hours(24 * 29));
  EXPECT_TRUE(ADESource(ctx, "12.8", "", Places(false)).ok());
  EXPECT_TRUE(urls_.empty());

  // At 30 days a download is tried and fails, yet the old archive is still returned.
  Age(std::chrono::hours(24 * 30));
  auto stale = ADESource(ctx, "12.8", "", Places(false));
  EXPECT_TRUE(stale.ok());
  EXPECT_EQ(urls_.size(), 1u);
}

// Only a release's numbers reach the download address and the cache file's name: any other
// text, from a setting or wherever else, makes no download.
TEST_F(ADESourceTest, AVersionThatIsNoReleaseMakesNoDownload) {
  // Each text fails the release check: it is empty, has no major number, carries URL characters or
  // a path climb, is a branch name rather than a version, or has a trailing blank.
  for (const char* bad : {"", ".8", "12?evil=1#.8", "12.8/../../x", "release-12.8.x", "12.8 "}) {
    auto r = ADESource(base::Context::Background(), bad, "", Places(true));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(),
              std::string("no OpenEdge version to choose the ADE source by (got \"") + bad + "\")");
  }
  // No URL was requested and no vexo cache folder was made, so a rejected version touches neither
  // the network nor the disk.
  EXPECT_TRUE(urls_.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.At("cache/vexo")));
}

}  // namespace
}  // namespace vexo::classes
