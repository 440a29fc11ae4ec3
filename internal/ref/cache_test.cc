#include "internal/ref/cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#include "internal/ref/testkit.h"

namespace vexo::ref {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

std::string HelpFile(const testkit::TempDir& dir, const std::string& name,
                     const std::string& title = "DEFINE BUFFER statement") {
  return dir.Write(name, testkit::WriteChm({{"/a.htm", "<html><head><title>" + title +
                                                           "</title></head><body><p>Defines a "
                                                           "buffer.</p></body></html>"}})
                             .Bytes);
}

// A help file whose one page, titled `title`, lies between two plain members of 80 KiB: files
// made with titles of one length have the same size and the same first and last 64 KiB.
std::string PaddedHelpFile(const testkit::TempDir& dir, const std::string& name,
                           const std::string& title) {
  const std::string pad(80 * 1024, 'p');
  return dir.Write(
      name,
      testkit::WriteChm(
          {{"/a.bin", pad, 0},
           {"/b.htm",
            "<html><head><title>" + title + "</title></head><body><p>Text.</p></body></html>", 0},
           {"/c.bin", pad, 0}})
          .Bytes);
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CacheKeyTest, HashesTheWholeFile) {
  testkit::TempDir dir;
  auto small = CacheKey(dir.Write("small", "abc"));
  ASSERT_TRUE(small.ok()) << small.error().message();
  EXPECT_EQ(*small, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  std::string big(3 << 20, 'x');  // read in several pieces
  auto key = CacheKey(dir.Write("big", big));
  ASSERT_TRUE(key.ok());
  for (size_t at : {size_t{10}, big.size() / 2, big.size() - 10}) {
    big[at] = 'y';
    EXPECT_NE(*CacheKey(dir.Write("big", big)), *key) << at;
    big[at] = 'x';
  }
  EXPECT_EQ(*CacheKey(dir.Write("big", big)), *key);

  auto missing = CacheKey(dir.path() + "/missing.chm");
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().message(), HasSubstr("missing.chm"));
}

TEST(CacheFileTest, SavesAndLoadsAReference) {
  testkit::TempDir dir;
  Reference ref;
  ref.From = "/dlc/prohelp/lgrfeng.chm";
  ref.Version = "12.8";
  ref.Built = "2025-01-02T03:04:05.5Z";
  Entry e;
  e.ID = "define-buffer-statement";
  e.Title = "DEFINE BUFFER statement";
  e.Kind = "statement";
  e.Name = "DEFINE BUFFER";
  e.Aliases = {"DEFINE BUFFER x"};
  e.Text = "# DEFINE BUFFER statement\n\ntext \u00e9\n";
  ref.Entries = {e};
  ref.Keywords = {{"DEFINE", true, "DEF"}};
  const std::string path = dir.path() + "/cache/vexo/ref/0123456789abcdef.json.gz";
  ASSERT_FALSE(SaveReference(ref, path));
  EXPECT_EQ(FilesIn(dir.path() + "/cache/vexo/ref"),
            std::vector<std::string>{"0123456789abcdef.json.gz"});

  auto loaded = LoadReference(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(base::json::Encode(*loaded), base::json::Encode(ref));
  // Loading indexes the reference.
  ASSERT_NE(loaded->ByID("define-buffer-statement"), nullptr);
  EXPECT_EQ(loaded->Search("x", {}, 10).Total, 1);  // found through its alias

  // The file is gzip-compressed JSON followed by a line end.
  gzFile gz = gzopen(path.c_str(), "rb");
  ASSERT_NE(gz, nullptr);
  char buf[1 << 14];
  const int n = gzread(gz, buf, sizeof buf);
  gzclose(gz);
  ASSERT_GT(n, 0);
  const std::string text(buf, static_cast<size_t>(n));
  EXPECT_TRUE(text.starts_with("{\"format\":1,\"source\":\"chm\",")) << text;
  EXPECT_TRUE(text.ends_with("}\n"));
}

TEST(CacheFileTest, RefusesDamagedAndOtherFormats) {
  testkit::TempDir dir;
  Reference ref;
  ref.Format = 2;
  const std::string two = dir.path() + "/two.json.gz";
  ASSERT_FALSE(SaveReference(ref, two));
  auto loaded = LoadReference(two);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message(), two + ": format 2");
  // JSON without a format (an empty object, null) is not taken for an empty reference.
  for (const char* text : {"{}\n", "null"}) {
    gzFile gz = gzopen(two.c_str(), "wb");
    gzputs(gz, text);
    gzclose(gz);
    loaded = LoadReference(two);
    ASSERT_FALSE(loaded.ok()) << text;
    EXPECT_EQ(loaded.error().message(), two + ": format 0");
  }

  for (const std::string& bytes : {std::string("plain text"), std::string("\x1f\x8b\x08\x00", 4)}) {
    const std::string bad = dir.Write("bad.json.gz", bytes);
    auto r = LoadReference(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), HasSubstr(bad));
  }
  EXPECT_FALSE(LoadReference(dir.path() + "/none.json.gz").ok());

  // A save that cannot write leaves nothing behind.
  const std::string blocked = dir.Write("blocked", "a file where a folder should be");
  EXPECT_TRUE(SaveReference(Reference{}, blocked + "/ref/x.json.gz"));
}

class ReferenceCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.Set("XDG_CACHE_HOME", dir_.path() + "/cache"); }
  std::string RefFolder() const { return dir_.path() + "/cache/vexo/ref"; }

  testkit::TempDir dir_;
  platform::MapEnviron env_;
};

TEST_F(ReferenceCacheTest, BuildsOnceThenServesFromMemoryAndTheCacheFile) {
  const std::string help = HelpFile(dir_, "help.chm");
  ReferenceCache cache(env_);
  auto first = cache.Open(help, "12.8");
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_TRUE(first->Built);
  EXPECT_EQ(first->Reference->Entries.size(), 1u);
  EXPECT_EQ(first->Reference->Version, "12.8");
  EXPECT_EQ(FilesIn(RefFolder()),
            std::vector<std::string>{CacheKey(help)->substr(0, 16) + ".json.gz"});
  EXPECT_EQ(first->Reference->Digest, *CacheKey(help));

  auto again = cache.Open(help, "13.0");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->Built);
  EXPECT_EQ(again->Reference, first->Reference);

  // Another process (a new cache) reads the file; the version it was built with stays, and the
  // same bytes reached by another path share it.
  const std::string copy = dir_.path() + "/copy.chm";
  fs::copy_file(help, copy);
  ReferenceCache other(env_);
  auto from_file = other.Open(copy, "13.0");
  ASSERT_TRUE(from_file.ok());
  EXPECT_FALSE(from_file->Built);
  EXPECT_EQ(from_file->Reference->Version, "12.8");
  EXPECT_EQ(from_file->Reference->From, help);
  // What a caller shows names the file it read, which the built reference's path may not be.
  EXPECT_EQ(from_file->Info().From, copy);
  EXPECT_EQ(from_file->Info().Version, "12.8");
  fs::remove(help);
  EXPECT_EQ(other.Open(copy, "")->Info().From, copy);
}

TEST_F(ReferenceCacheTest, RebuildsOverADamagedCacheFile) {
  const std::string help = HelpFile(dir_, "help.chm");
  fs::create_directories(RefFolder());
  const std::string file = *ReferenceCache(env_).CacheFile(*CacheKey(help));
  std::ofstream(file) << "damaged";
  ReferenceCache cache(env_);
  auto opened = cache.Open(help, "");
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_TRUE(opened->Built);
  EXPECT_TRUE(LoadReference(file).ok());
  EXPECT_EQ(FilesIn(RefFolder()).size(), 1u);  // no temporary left
}

// What one help file puts in the caches never serves another of other bytes, however much of
// them the two share: a project may name a help file of its own, made to look like the
// installation's at both ends.
TEST_F(ReferenceCacheTest, HelpFilesThatDifferOnlyInTheMiddleGetTheirOwnReferences) {
  const std::string real = PaddedHelpFile(dir_, "real.chm", "DEFINE BUFFER statement");
  const std::string fake = PaddedHelpFile(dir_, "fake.chm", "INJECTED TEXT statement");
  const std::string a = testkit::ReadAll(real), b = testkit::ReadAll(fake);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.substr(0, 64 * 1024), b.substr(0, 64 * 1024));
  ASSERT_EQ(a.substr(a.size() - 64 * 1024), b.substr(b.size() - 64 * 1024));
  ASSERT_NE(a, b);

  auto title = [](const base::Result<Opened>& o) {
    if (!o.ok()) return "error: " + o.error().message();
    return o->Reference->Entries.empty() ? std::string("no entries")
                                         : o->Reference->Entries[0].Title;
  };
  ReferenceCache cache(env_);  // in memory
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(title(cache.Open(fake, "")), "INJECTED TEXT statement") << round;
    EXPECT_EQ(title(cache.Open(real, "")), "DEFINE BUFFER statement") << round;
  }
  EXPECT_EQ(FilesIn(RefFolder()).size(), 2u);
  ReferenceCache later(env_);  // another process: from the cache files
  for (const auto& [path, want] :
       {std::pair{real, "DEFINE BUFFER statement"}, std::pair{fake, "INJECTED TEXT statement"}}) {
    auto opened = later.Open(path, "");
    EXPECT_EQ(title(opened), want);
    EXPECT_FALSE(opened.ok() && opened->Built) << path;
  }

  // A cache file under the real file's name that holds another file's reference is not taken.
  const std::string real_file = *later.CacheFile(*CacheKey(real));
  fs::copy_file(*later.CacheFile(*CacheKey(fake)), real_file, fs::copy_options::overwrite_existing);
  auto rebuilt = ReferenceCache(env_).Open(real, "");
  EXPECT_EQ(title(rebuilt), "DEFINE BUFFER statement");
  EXPECT_TRUE(rebuilt.ok() && rebuilt->Built);
}

// The key of a path is read again once the file's size or time changes, so a help file
// replaced in place gets its own reference within the process.
TEST_F(ReferenceCacheTest, NoticesAHelpFileReplacedInPlace) {
  const std::string help = PaddedHelpFile(dir_, "help.chm", "DEFINE BUFFER statement");
  ReferenceCache cache(env_);
  auto before = cache.Open(help, "");
  ASSERT_TRUE(before.ok()) << before.error().message();
  const auto was = fs::last_write_time(help);
  PaddedHelpFile(dir_, "help.chm", "DEFINE OTHERS statement");
  fs::last_write_time(help, was + std::chrono::seconds(1));
  auto after = cache.Open(help, "");
  ASSERT_TRUE(after.ok()) << after.error().message();
  ASSERT_FALSE(after->Reference->Entries.empty());
  EXPECT_EQ(after->Reference->Entries[0].Title, "DEFINE OTHERS statement");
  EXPECT_TRUE(after->Built);
}

TEST_F(ReferenceCacheTest, ReportsBuildAndSaveFailures) {
  ReferenceCache cache(env_);
  auto missing = cache.Open(dir_.path() + "/missing.chm", "");
  ASSERT_FALSE(missing.ok());

  const std::string junk = dir_.Write("junk.chm", "not a help file");
  auto bad = cache.Open(junk, "");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Is(base::ErrNotCHM()));

  const std::string help = HelpFile(dir_, "help.chm");
  dir_.Write("cache/vexo/ref", "a file in the way");
  auto unsaved = cache.Open(help, "");
  ASSERT_FALSE(unsaved.ok());
  EXPECT_THAT(unsaved.error().message(), ::testing::StartsWith("saving the ABL reference: "));
  // Nothing was remembered: once the way is clear, the next open builds.
  fs::remove(RefFolder());
  auto later = cache.Open(help, "");
  ASSERT_TRUE(later.ok());
  EXPECT_TRUE(later->Built);
}

TEST_F(ReferenceCacheTest, ConcurrentOpensBuildOnce) {
  const std::string help = HelpFile(dir_, "help.chm");
  ReferenceCache cache(env_);
  std::vector<std::future<base::Result<Opened>>> opens;
  for (int i = 0; i < 8; ++i) {
    opens.push_back(std::async(std::launch::async, [&] { return cache.Open(help, ""); }));
  }
  int built = 0;
  std::shared_ptr<const Reference> ref;
  for (auto& f : opens) {
    auto r = f.get();
    ASSERT_TRUE(r.ok());
    built += r->Built ? 1 : 0;
    if (ref) {
      EXPECT_EQ(r->Reference, ref);
    }
    ref = r->Reference;
  }
  EXPECT_EQ(built, 1);
}

}  // namespace
}  // namespace vexo::ref
