/*
 * Tests library choice against a fixed list of embedded files and library installation in a
 * temporary cache folder. The choice cases cover an exact match, a lower minor release, a third
 * version part, a major release with no usable minor, and unreadable versions. The install tests
 * check reuse of an installed file, repair of a truncated one, and eight concurrent installs of a
 * 1 MiB library.
 */
#include "internal/worker/library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/platform/dirs.h"
#include "internal/platform/env.h"

namespace vexo::worker {
namespace {

// The "readme.txt" entry lacks the prefix and suffix, so it is neither chosen nor listed in the
// "built for" text.
const std::vector<base::EmbeddedFile> kFiles = {
    {"vexo-oe11.6.pl", "lib 11.6"}, {"vexo-oe12.2.pl", "lib 12.2"},  {"vexo-oe12.8.pl", "lib 12.8"},
    {"vexo-oe13.0.pl", "lib 13.0"}, {"readme.txt", "not a library"},
};

// "12.1" fails because 12.2 and 12.8 share its major release but both have a minor above 1, and
// the other two libraries differ in major.
TEST(LibraryTest, ChoosesTheHighestMinorReleaseNotAboveTheInstallation) {
  struct Case {
    const char* Version;
    const char* Want;  // a file name, or the error
  } cases[] = {
      {"12.8", "vexo-oe12.8.pl"},
      {"12.9", "vexo-oe12.8.pl"},
      {"12.8.3", "vexo-oe12.8.pl"},
      {"12.2", "vexo-oe12.2.pl"},
      {"12.7", "vexo-oe12.2.pl"},
      {"11.7", "vexo-oe11.6.pl"},
      {"13.4", "vexo-oe13.0.pl"},
      {"12.1",
       "this VE-XO build has no worker for OpenEdge 12.1 (built for 11.6, 12.2, 12.8, 13.0)"},
      {"11.5",
       "this VE-XO build has no worker for OpenEdge 11.5 (built for 11.6, 12.2, 12.8, 13.0)"},
      {"14.0",
       "this VE-XO build has no worker for OpenEdge 14.0 (built for 11.6, 12.2, 12.8, 13.0)"},
      {"12", "unexpected OpenEdge version \"12\""},
      {"twelve.8", "unexpected OpenEdge version \"twelve.8\""},
  };
  for (const auto& c : cases) {
    auto lib = ChooseLibrary(c.Version, kFiles);
    // A single expectation compares the chosen name or the error text, so each case's `Want` is
    // either kind of string.
    EXPECT_EQ(lib.ok() ? lib->Name : lib.error().message(), c.Want) << c.Version;
  }
}

TEST(LibraryTest, InstallsOnceByHashAndReplacesATornFile) {
  auto dir = platform::MakeTempDir(platform::ProcessEnviron(), "vexo-library-test-");
  ASSERT_TRUE(dir.ok());
  Library lib{"vexo-oe12.8.pl", "library bytes"};
  auto first = InstallLibrary(lib, *dir);
  ASSERT_TRUE(first.ok()) << first.error().message();
  // The folder is named by the first 16 hex digits of the bytes' SHA-256.
  EXPECT_EQ(*first, *dir + "/worker/8c45ce4e5a5cb0c0/vexo-oe12.8.pl");
  // The inode is compared because a rewrite through a temporary file would give the path a new
  // inode.
  struct stat before, after;
  ASSERT_EQ(::stat(first->c_str(), &before), 0);
  auto second = InstallLibrary(lib, *dir);
  ASSERT_TRUE(second.ok());
  ASSERT_EQ(::stat(second->c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // found, not written again

  // Truncating leaves 7 bytes where 13 are expected, so the size check fails and the library is
  // written again.
  std::ofstream(*first, std::ios::trunc) << "library";  // a torn install
  auto repaired = InstallLibrary(lib, *dir);
  ASSERT_TRUE(repaired.ok());
  std::ifstream in(*repaired);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "library bytes");
  std::filesystem::remove_all(*dir);
}

TEST(LibraryTest, InstallsSideBySideWithoutTearingTheFile) {
  auto dir = platform::MakeTempDir(platform::ProcessEnviron(), "vexo-library-test-");
  ASSERT_TRUE(dir.ok());
  // The library is large enough for the concurrent writes to overlap.
  std::string bytes(1 << 20, 'x');
  Library lib{"vexo-oe12.8.pl", bytes};
  std::vector<std::thread> installers;
  std::vector<std::string> paths(8);
  for (size_t i = 0; i < paths.size(); ++i) {
    installers.emplace_back([&, i] {
      auto path = InstallLibrary(lib, *dir);
      // On failure the error text is stored where the path would go, so a mismatch shows the
      // error.
      paths[i] = path.ok() ? *path : path.error().message();
    });
  }
  for (auto& t : installers) t.join();
  for (const auto& p : paths) {
    EXPECT_EQ(p, paths[0]);
    EXPECT_EQ(std::filesystem::file_size(p), bytes.size());
  }
  // Nothing but the library is left in its folder.
  size_t entries = 0;
  for (const auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(paths[0]).parent_path())) {
    (void)e;
    ++entries;
  }
  // A single entry shows that no temporary file was left behind by any installer.
  EXPECT_EQ(entries, 1u);
  std::filesystem::remove_all(*dir);
}

}  // namespace
}  // namespace vexo::worker
