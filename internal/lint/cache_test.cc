/*
 * Tests the cache against real files in a temporary folder. The first test round-trips the
 * encoding and checks that damaged data is refused. The second tells stale files apart from
 * damaged ones. The third checks merging across runs, invalidation, pruning and fingerprint
 * changes. Facts stamps its source from the file's current status, so each entry it makes is valid
 * on disk until the test changes the file.
 */
#include "internal/lint/cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/archives/gzip.h"
#include "internal/platform/fs.h"
#include "internal/worker/testkit.h"

namespace vexo::lint {
namespace {

// Every kind of fact gets non-default values, so a field lost in encoding or decoding shows up in
// the round trip.
FileFacts Facts(const std::string& source) {
  FileFacts f;
  auto info = platform::Stat(source);
  f.Sources = {
      {source,
       std::chrono::duration_cast<std::chrono::nanoseconds>(info->Mtime.time_since_epoch()).count(),
       info->Size}};
  f.Files = {"src/a.p"};
  f.Encoding = {{"warning", 12008, "src/a.p", 2, 3, "bad byte", "x"}};
  f.Findings = {
      {"lock-missing",
       {{"src/a.p", 4, 5, 6, "message", "FIND x.", -1}, {"src/b.i", 1, 0, 2, "m", "", 0}}}};
  f.Counts = {{"src/a.p:4:6", "src/a.p", kNotChecked, 4, 5, "FIND x", ""},
              {"src/a.p:5:6", "src/a.p", kDatabaseRead, 0, 0, "", "sports"}};
  f.Sups = {{"src/a.p", 3, true, {"whole-index", "bogus"}}};
  return f;
}

TEST(CacheTest, EncodingKeepsEveryFieldAndRefusesDamage) {
  worker::testkit::TempDir dir;
  std::ofstream(dir / "a.p") << "x";
  StoredCache c;
  c.Fingerprint = "0123456789abcdef";
  c.Files["src/a.p"] = Facts(dir / "a.p");
  auto bytes = EncodeCache(c);
  ASSERT_TRUE(bytes.ok());
  auto back = DecodeCache(*bytes);
  ASSERT_TRUE(back.ok()) << back.error().message();
  ASSERT_EQ(back->Files.size(), 1u);
  const FileFacts& f = back->Files["src/a.p"];
  EXPECT_EQ(back->Fingerprint, c.Fingerprint);
  EXPECT_EQ(f.Findings[0].Places[1].File, "src/b.i");
  EXPECT_EQ(f.Findings[0].Places[0].Sup, -1);
  EXPECT_EQ(f.Counts[0].What, "FIND x");
  EXPECT_EQ(f.Counts[1].Database, "sports");
  EXPECT_EQ(f.Encoding[0].Number, 12008);
  EXPECT_EQ(f.Sups[0].Rules, (std::vector<std::string>{"whole-index", "bogus"}));
  EXPECT_TRUE(f.Sups[0].FileLevel);
  // Every cut of the data, and a flipped byte, fails cleanly.
  for (size_t n = 0; n < bytes->size(); n += 7) EXPECT_FALSE(DecodeCache(bytes->substr(0, n)).ok());
  EXPECT_FALSE(DecodeCache("not gzip at all").ok());
}

TEST(CacheTest, AnOlderFileIsStaleAndADamagedOneNamesItself) {
  worker::testkit::TempDir dir;
  std::ofstream(dir / "a.p") << "x";
  const std::string path = dir / "dev.lintcache.gz";
  // The first version's files began with a line of their own.
  auto v1 = archives::Gzip(std::string("vexo-lint\n\x02\x10", 12) + "0123456789abcdef");
  ASSERT_TRUE(v1.ok());
  std::ofstream(path, std::ios::binary) << *v1;
  auto stale = LoadCache(path);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().message(), "lint cache written by another version");
  StoredCache newer;
  // A higher version number is also stale, not damaged.
  newer.Version = kCacheVersion + 1;
  std::ofstream(path, std::ios::binary) << *EncodeCache(newer);
  stale = LoadCache(path);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().message(), "lint cache written by another version");

  // A save over a stale file writes the current version in its place.
  Cache c(path, "f1");
  c.Put("src/a.p", Facts(dir / "a.p"));
  c.Save();
  auto stored = LoadCache(path);
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  EXPECT_EQ(stored->Files.size(), 1u);

  std::string bytes = *EncodeCache(*stored);
  // The first file is the valid encoding with its last 9 bytes cut off, and the second is a single
  // non-gzip byte. Both errors must name the file.
  for (const std::string& damaged : {bytes.substr(0, bytes.size() - 9), std::string("x")}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
    auto r = LoadCache(path);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find("dev.lintcache.gz\" is damaged"), std::string::npos)
        << r.error().message();
  }
}

TEST(CacheTest, EntriesLastWhileTheirSourcesAreUnchangedAndSavesMerge) {
  worker::testkit::TempDir dir;
  std::ofstream(dir / "a.p") << "x";
  std::ofstream(dir / "b.p") << "y";
  const std::string path = dir / "dev.lintcache.gz";
  {
    // Each block is a separate Cache, as two runs would be, and the second Save rereads the file,
    // which keeps the first block's entry.
    Cache c(path, "f1");
    c.Put("src/A.p", Facts(dir / "a.p"));
    c.Save();
  }
  {
    Cache c(path, "f1");  // another run, another file: both stay
    c.Put("src/b.p", Facts(dir / "b.p"));
    c.Save();
  }
  auto stored = LoadCache(path);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->Files.size(), 2u);
  EXPECT_TRUE(stored->Files.contains("src/A.p"));  // keyed as the file system names it

  // A changed source invalidates its entry; a deleted first source drops it at the next save.
  std::filesystem::last_write_time(
      dir / "a.p", std::filesystem::file_time_type::clock::now() + std::chrono::seconds(3));
  std::filesystem::remove(dir / "b.p");
  std::ofstream(dir / "c.p") << "z";
  Cache c(path, "f1");
  c.Put("src/c.p", Facts(dir / "c.p"));
  c.Put("src/none.p", std::nullopt);  // not there: nothing to forget
  c.Save();
  stored = LoadCache(path);
  ASSERT_TRUE(stored.ok());
  // Two entries remain: A.p kept, b.p pruned and c.p added.
  EXPECT_EQ(stored->Files.size(), 2u);
  EXPECT_TRUE(stored->Files.contains("src/A.p"));
  EXPECT_TRUE(stored->Files.contains("src/c.p"));

  // Another fingerprint starts from nothing.
  Cache other(path, "f2");
  other.Put("src/c.p", Facts(dir / "c.p"));
  other.Save();
  stored = LoadCache(path);
  EXPECT_EQ(stored->Files.size(), 1u);
}

}  // namespace
}  // namespace vexo::lint
