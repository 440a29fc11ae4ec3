#include "internal/remote/mirror.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/sha256.h"
#include "internal/platform/fs.h"
#include "internal/remote/archive.h"
#include "internal/remote/testkit.h"

namespace vexo::remote {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testkit::Server;
using testkit::Sh;

base::Context Background() { return base::Context::Background(); }
bool Exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

TEST(RemovalCommandsTest, GroupsOfTwoHundredQuotedPaths) {
  std::vector<std::string> paths;
  for (int i = 0; i < 450; ++i) paths.push_back("d/f" + std::to_string(i) + ".p");
  auto cmds = RemovalCommands("/w/project/p-1", paths);
  ASSERT_EQ(cmds.size(), 3u);
  auto count = [](const std::string& c) { return std::count(c.begin(), c.end(), ' ') - 5; };
  EXPECT_EQ(count(cmds[0]), 200);
  EXPECT_EQ(count(cmds[1]), 200);
  EXPECT_EQ(count(cmds[2]), 50);
  EXPECT_THAT(cmds[0], StartsWith("cd '/w/project/p-1' && rm -f -- 'd/f0.p' 'd/f1.p' "));
  EXPECT_THAT(RemovalCommands("/w", {"it's.p"}), ElementsAre("cd '/w' && rm -f -- 'it'\\''s.p'"));
  EXPECT_TRUE(RemovalCommands("/w", {}).empty());
}

TEST(ManifestPathTest, NamedAfterEnvironmentHostAndFolder) {
  std::string digits = base::Sha256Hex("ann@h:22/home/ann/.vexo/project/app-1").substr(0, 12);
  EXPECT_EQ(ManifestPath("/proj", "dev", "ann@h:22", "/home/ann/.vexo/project/app-1"),
            "/proj/.vexo/cache/ssh/dev-" + digits + ".json");
  // A name that had to change keeps a hash of itself, so "dev ssh" and "dev_ssh" stay apart.
  EXPECT_EQ(ManifestPath("/proj", "dev/ssh 1", "ann@h:22", "/home/ann/.vexo/project/app-1"),
            "/proj/.vexo/cache/ssh/" + base::SafeName("dev/ssh 1") + "-" + digits + ".json");
  EXPECT_NE(ManifestPath("/proj", "dev ssh", "ann@h:22", "/x"),
            ManifestPath("/proj", "dev_ssh", "ann@h:22", "/x"));
}

// One entry of a test archive: a folder, a file or a link.
struct Entry {
  std::string Name;
  unsigned Type = AE_IFREG;
  std::string Body;
  const char* Link = nullptr;
};

// A gzip-compressed tar stream of `entries`, of any name and kind, as a hostile host could send;
// `cut` drops that many bytes from its end.
std::string Archive(const std::vector<Entry>& entries, size_t cut = 0) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  archive_write_open2(
      a, &out, nullptr,
      [](archive*, void* o, const void* d, size_t n) -> la_ssize_t {
        static_cast<std::string*>(o)->append(static_cast<const char*>(d), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr, nullptr);
  for (const Entry& entry : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, entry.Name.c_str());
    archive_entry_set_filetype(e, entry.Type);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(entry.Body.size()));
    if (entry.Link != nullptr) archive_entry_set_symlink(e, entry.Link);
    archive_write_header(a, e);
    if (!entry.Body.empty()) archive_write_data(a, entry.Body.data(), entry.Body.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(out.size() - std::min(cut, out.size()));
  return out;
}

// Entries that leave the folder in every way a tar stream can, beside two that stay.
std::string CraftedArchive() {
  return Archive({{"./", AE_IFDIR, "", nullptr},
                  {"./ok/inner.txt", AE_IFREG, "fine", nullptr},
                  {"../escape.txt", AE_IFREG, "bad", nullptr},
                  {"ok/../../escape2.txt", AE_IFREG, "bad", nullptr},
                  {"/tmp/vexo-absolute-entry.txt", AE_IFREG, "bad", nullptr},
                  {"link", AE_IFLNK, "", "/etc/passwd"},
                  {"empty/", AE_IFDIR, "", nullptr}});
}

TEST(ArchiveTest, ExtractSkipsEntriesLeavingTheFolder) {
  platform::testkit::ScratchDir dir;
  std::string into = dir.At("out/inside");
  ASSERT_FALSE(platform::MakeDirs(into));
  ASSERT_FALSE(ExtractArchive(CraftedArchive(), into));
  EXPECT_EQ(*platform::ReadFile(into + "/ok/inner.txt"), "fine");
  EXPECT_TRUE(std::filesystem::is_directory(into + "/empty"));
  EXPECT_FALSE(Exists(dir.At("out/escape.txt")));
  EXPECT_FALSE(Exists(dir.At("escape2.txt")));
  EXPECT_FALSE(Exists("/tmp/vexo-absolute-entry.txt"));
  EXPECT_FALSE(Exists(into + "/tmp/vexo-absolute-entry.txt"));
  EXPECT_FALSE(std::filesystem::is_symlink(into + "/link"));
  EXPECT_TRUE(ExtractArchive("not an archive", into));
}

TEST(ArchiveTest, ExtractReplacesFilesWithoutWritingThroughThem) {
  platform::testkit::ScratchDir dir;
  std::string into = dir.At("inside");
  std::string outside = dir.Write("outside.txt", "keep");
  ASSERT_FALSE(platform::MakeDirs(into + "/ok"));
  ASSERT_EQ(::link(outside.c_str(), (into + "/ok/inner.txt").c_str()), 0);
  ASSERT_FALSE(ExtractArchive(CraftedArchive(), into));
  EXPECT_EQ(*platform::ReadFile(into + "/ok/inner.txt"), "fine");
  EXPECT_EQ(*platform::ReadFile(outside), "keep");
}

// A gzip-compressed tar stream of regular files; `cut` drops that many bytes from its end.
std::string FilesArchive(const std::vector<std::pair<std::string, std::string>>& files,
                         size_t cut = 0) {
  std::vector<Entry> entries;
  for (const auto& [name, body] : files) entries.push_back({name, AE_IFREG, body, nullptr});
  return Archive(entries, cut);
}

// Bytes that gzip can't shrink, so that the stream is as long as the data.
std::string Noise(size_t n) {
  std::string out(n, '\0');
  uint32_t x = 2463534242u;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// Each entry goes to disk in chunks and is put in place whole; a stream that breaks off in the
// middle of an entry leaves that file as it was and no temporary file beside it. Both forms, from
// memory and from a file, are read the same way.
TEST(ArchiveTest, ExtractWritesEntriesInChunksAndNeverLeavesAPart) {
  const std::string big = Noise(1024 * 1024 + 17);
  struct Case {
    std::string Name;
    std::string Archive;
    bool Fails;
    std::string Want;  // what "f.bin" holds afterwards ("old" was there before)
  } cases[] = {
      {"multi-chunk entry", FilesArchive({{"f.bin", big}}), false, big},
      {"empty entry", FilesArchive({{"f.bin", ""}}), false, ""},
      {"cut mid-entry", FilesArchive({{"f.bin", big}}, 300 * 1024), true, "old"},
  };
  for (bool from_file : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name + (from_file ? " (from a file)" : " (in memory)"));
      platform::testkit::ScratchDir dir;
      std::string into = dir.At("out");
      dir.Write("out/f.bin", "old");
      base::Error err;
      if (from_file) {
        int fd = ::open(dir.Write("stream.tgz", c.Archive).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        err = ExtractArchiveFile(fd, into);
        ::close(fd);
      } else {
        err = ExtractArchive(c.Archive, into);
      }
      EXPECT_EQ(static_cast<bool>(err), c.Fails) << err.message();
      auto got = platform::ReadFile(into + "/f.bin");
      ASSERT_TRUE(got.ok());
      EXPECT_TRUE(*got == c.Want) << "holds " << got->size() << " bytes";
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(into)) {
        names.push_back(e.path().filename().string());
      }
      EXPECT_THAT(names, ElementsAre("f.bin"));
    }
  }
}

TEST(ArchiveTest, ExtractDoesNotFollowALinkedFolderOutOfTheTarget) {
  platform::testkit::ScratchDir dir;
  std::string into = dir.At("out");
  ASSERT_FALSE(platform::MakeDirs(into));
  ASSERT_FALSE(platform::MakeDirs(dir.At("elsewhere")));
  std::filesystem::create_directory_symlink(dir.At("elsewhere"), into + "/linked");
  ASSERT_FALSE(ExtractArchive(
      FilesArchive({{"linked/x.txt", "bad"}, {"linked/sub/y.txt", "bad"}, {"fine.txt", "good"}}),
      into));
  EXPECT_TRUE(std::filesystem::is_empty(dir.At("elsewhere")));
  EXPECT_EQ(*platform::ReadFile(into + "/fine.txt"), "good");
}

TEST(ArchiveTest, BuildsFoldersThenFiles) {
  platform::testkit::ScratchDir dir;
  dir.Write("a/b/c.p", "c");
  dir.Write("a/d.p", "dd");
  dir.Write("top.p", "t");
  auto archive = BuildArchive(dir.path(), {"a/b/c.p", "a/d.p", "gone.p", "top.p"});
  ASSERT_TRUE(archive.ok()) << archive.error().message();
  // Read back with the system's tar, as a host would.
  ASSERT_FALSE(platform::MakeDirs(dir.At("x")));
  auto f = dir.Write("x.tgz", *archive);
  std::string names = Sh("tar -tvzf '" + f + "' | awk '{print $1, $6}'");
  EXPECT_EQ(names,
            "drwx------ a/\n"
            "drwx------ a/b/\n"
            "-rw------- a/b/c.p\n"
            "-rw------- a/d.p\n"
            "-rw------- top.p\n");
}

class MirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VEXO_REQUIRE_SSHD();
    std::string key = Server()->Ed25519Line();
    home_ = dir_.At("home");
    ASSERT_FALSE(platform::MakeDirs(home_ + "/.ssh", 0700));
    dir_.Write("home/.ssh/known_hosts",
               Server()->Name() + " " + key.substr(0, key.rfind(' ')) + "\n");
    auto host = Dial(Background(), Server()->ConfigIn(home_), testkit::SshServer::In(home_));
    ASSERT_TRUE(host.ok()) << host.error().message();
    host_ = *host;
    root_ = dir_.At("proj");
    remote_ = dir_.At("host/work/project/proj-1");
    manifest_ = ManifestPath(root_, "dev", host_->config().String(), remote_);
  }
  std::string Local(const std::string& rel) const { return root_ + "/" + rel; }
  std::string OnHost(const std::string& rel) const { return remote_ + "/" + rel; }
  SyncResult MustSync(Mirror& m) {
    auto r = m.Sync(Background());
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : SyncResult{};
  }

  platform::testkit::ScratchDir dir_;
  std::string home_, root_, remote_, manifest_;
  std::shared_ptr<Host> host_;
};

TEST_F(MirrorTest, SendsWhatChangedAndRemovesWhatWentAway) {
  dir_.Write("proj/src/a.p", "a");
  dir_.Write("proj/src/sub/b.i", "b");
  dir_.Write("proj/test/t.cls", "t");
  dir_.Write("proj/other/not-mirrored.p", "o");
  // Never sent: hidden files and folders, compiled code, links and files over 20 MiB.
  dir_.Write("proj/src/.hidden", "h");
  dir_.Write("proj/src/.git/config", "g");
  dir_.Write("proj/src/x.r", "r");
  dir_.Write("proj/src/Y.R", "r");
  symlink("a.p", Local("src/link.p").c_str());
  dir_.Write("proj/src/big.bin", "");
  ASSERT_EQ(truncate(Local("src/big.bin").c_str(), 20 * 1024 * 1024 + 1), 0);
  dir_.Write("proj/src/limit.bin", "");
  ASSERT_EQ(truncate(Local("src/limit.bin").c_str(), 20 * 1024 * 1024), 0);
  for (int i = 0; i < 450; ++i) dir_.Write("proj/src/many/f" + std::to_string(i) + ".p", "m");

  Mirror mirror(host_, root_, remote_, {"src", "test", "missing"}, manifest_);
  SyncResult first = MustSync(mirror);
  EXPECT_TRUE(first.Full);
  EXPECT_EQ(first.Sent, 454);
  EXPECT_EQ(first.Removed, 0);
  EXPECT_GT(first.Bytes, 0);
  EXPECT_GT(first.Duration, 0);
  struct stat st;
  ASSERT_EQ(stat(remote_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto manifest = base::json::Parse(*platform::ReadFile(manifest_));
  ASSERT_TRUE(manifest.ok());
  std::string id = (*manifest)["id"].get<std::string>();
  EXPECT_EQ(id.size(), 24u);
  EXPECT_EQ(*platform::ReadFile(OnHost(".vexo-mirror")), id + "\n");
  EXPECT_EQ((*manifest)["files"]["src/a.p"]["size"], 1);
  EXPECT_EQ(*platform::ReadFile(OnHost("src/sub/b.i")), "b");
  EXPECT_EQ(*platform::ReadFile(OnHost("test/t.cls")), "t");
  EXPECT_TRUE(Exists(OnHost("src/limit.bin")));
  for (const char* never :
       {"src/.hidden", "src/.git", "src/x.r", "src/Y.R", "src/link.p", "src/big.bin", "other"}) {
    EXPECT_FALSE(Exists(OnHost(never))) << never;
  }

  // Nothing changed: nothing travels, and the manifest stays as it was.
  std::string before = *platform::ReadFile(manifest_);
  SyncResult second = MustSync(mirror);
  EXPECT_FALSE(second.Full);
  EXPECT_EQ(second.Sent, 0);
  EXPECT_EQ(second.Removed, 0);
  EXPECT_EQ(second.Bytes, 0);
  EXPECT_EQ(*platform::ReadFile(manifest_), before);

  // New content with the old size and time goes unnoticed; a new time is noticed.
  struct stat old;
  ASSERT_EQ(stat(Local("src/a.p").c_str(), &old), 0);
  dir_.Write("proj/src/a.p", "A");
  struct timespec times[2] = {old.st_atim, old.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, Local("src/a.p").c_str(), times, 0), 0);
  EXPECT_EQ(MustSync(mirror).Sent, 0);
  EXPECT_EQ(*platform::ReadFile(OnHost("src/a.p")), "a");
  times[1].tv_sec += 5;
  ASSERT_EQ(utimensat(AT_FDCWD, Local("src/a.p").c_str(), times, 0), 0);
  EXPECT_EQ(MustSync(mirror).Sent, 1);
  EXPECT_EQ(*platform::ReadFile(OnHost("src/a.p")), "A");

  // Deletions, a root folder that went away, and a file that grew past the limit.
  std::filesystem::remove_all(Local("src/many"));
  std::filesystem::remove_all(Local("test"));
  ASSERT_EQ(truncate(Local("src/limit.bin").c_str(), 20 * 1024 * 1024 + 1), 0);
  SyncResult removal = MustSync(mirror);
  EXPECT_EQ(removal.Sent, 0);
  EXPECT_EQ(removal.Removed, 452);
  EXPECT_FALSE(Exists(OnHost("src/many/f0.p")));
  EXPECT_FALSE(Exists(OnHost("src/many/f449.p")));
  EXPECT_FALSE(Exists(OnHost("test/t.cls")));
  EXPECT_FALSE(Exists(OnHost("src/limit.bin")));
  EXPECT_TRUE(Exists(OnHost("src/sub/b.i")));
}

TEST_F(MirrorTest, ForeignMarkerOrLostManifestStartsAnew) {
  dir_.Write("proj/a.p", "a");
  dir_.Write("proj/src/b.p", "b");
  Mirror mirror(host_, root_, remote_, {".", "src"}, manifest_);
  ASSERT_TRUE(MustSync(mirror).Full);
  dir_.Write("host/work/project/proj-1/stale.txt", "left by someone else");

  // Another machine synced the same folder.
  ASSERT_FALSE(
      host_->WriteFile(Background(), OnHost(".vexo-mirror"), "0123456789abcdef01234567\n"));
  SyncResult again = MustSync(mirror);
  EXPECT_TRUE(again.Full);
  EXPECT_EQ(again.Sent, 2);
  EXPECT_FALSE(Exists(OnHost("stale.txt")));
  EXPECT_EQ(*platform::ReadFile(OnHost("src/b.p")), "b");

  std::filesystem::remove(manifest_);
  EXPECT_TRUE(MustSync(mirror).Full);
  EXPECT_FALSE(MustSync(mirror).Full);
}

TEST_F(MirrorTest, FailedSyncLeavesTheManifest) {
  dir_.Write("proj/a.p", "a");
  dir_.Write("blocker", "a file where the host folder's parent should be");
  Mirror mirror(host_, root_, dir_.At("blocker/project"), {"."}, manifest_);
  auto r = mirror.Sync(Background());
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message(),
              StartsWith("preparing " + dir_.At("blocker/project") + " on " +
                         host_->config().String() + ": remote command failed"));
  EXPECT_FALSE(Exists(manifest_));

  Mirror relative(host_, root_, "project", {"."}, manifest_);
  EXPECT_FALSE(relative.Sync(Background()).ok());
}

TEST_F(MirrorTest, ALinkedCacheFolderKeepsTheManifestInTheProject) {
  dir_.Write("proj/a.p", "a");
  ASSERT_FALSE(platform::MakeDirs(dir_.At("proj/.vexo"), 0755));
  ASSERT_FALSE(platform::MakeDirs(dir_.At("elsewhere"), 0755));
  std::filesystem::create_directory_symlink(dir_.At("elsewhere"), dir_.At("proj/.vexo/cache"));
  Mirror mirror(host_, root_, remote_, {"."}, manifest_);
  auto r = mirror.Sync(Background());
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message(), HasSubstr("is outside the project"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.At("elsewhere")));
}

// The manifest lies in the project, so what it names is outside input: a name that leaves the
// copy never reaches the host's removal, and a manifest that a link leads out of the project is
// neither read nor written.
TEST_F(MirrorTest, AManifestNamingPathsOutsideTheCopyRemovesNothingThere) {
  dir_.Write("proj/a.p", "a");
  dir_.Write("proj/gone.p", "g");
  Mirror mirror(host_, root_, remote_, {"."}, manifest_);
  MustSync(mirror);
  std::string id = (*base::json::Parse(*platform::ReadFile(manifest_)))["id"].get<std::string>();
  ASSERT_EQ(::unlink(Local("gone.p").c_str()), 0);

  // Files on the host beside and above the copy, each named by the manifest in some way.
  struct Case {
    std::string Name;  // as the manifest names it
    std::string Victim;
  };
  const std::string parent = remote_.substr(0, remote_.rfind('/'));
  const std::vector<Case> cases = {
      {"../victim1.txt", parent + "/victim1.txt"},
      {parent + "/victim2.txt", parent + "/victim2.txt"},
      {"sub/../../victim3.txt", parent + "/victim3.txt"},
      {"./../victim4.txt", parent + "/victim4.txt"},
      {"..", parent},
      {"", remote_},
  };
  base::json::Value files = base::json::Value::object();
  files["a.p"] = (*base::json::Parse(*platform::ReadFile(manifest_)))["files"]["a.p"];
  files["gone.p"] = base::json::Value{{"size", 1}, {"modTime", 1}};
  for (const auto& c : cases) {
    if (c.Victim != parent && c.Victim != remote_)
      dir_.Write(c.Victim.substr(dir_.path().size() + 1), "keep");
    files[c.Name] = base::json::Value{{"size", 4}, {"modTime", 1}};
  }
  base::json::Value crafted = {{"id", id}, {"files", files}};
  ASSERT_FALSE(base::WriteFileAtomic(manifest_, base::json::Dump(crafted)));
  SyncResult r = MustSync(mirror);
  EXPECT_FALSE(r.Full);
  EXPECT_EQ(r.Removed, 1);  // gone.p alone
  EXPECT_FALSE(Exists(OnHost("gone.p")));
  EXPECT_TRUE(Exists(OnHost("a.p")));
  for (const auto& c : cases) EXPECT_TRUE(Exists(c.Victim)) << c.Name;

  // A manifest file that is a link out of the project, to a manifest naming a file on the host.
  std::string outside = dir_.Write(
      "elsewhere/manifest.json",
      base::json::Dump(base::json::Value{
          {"id", id},
          {"files", {{"a.p", files["a.p"]}, {"victim5.txt", {{"size", 4}, {"modTime", 1}}}}}}));
  dir_.Write("host/work/project/proj-1/victim5.txt", "keep");
  std::string before = *platform::ReadFile(outside);
  ASSERT_EQ(::unlink(manifest_.c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), manifest_.c_str()), 0);
  auto linked = mirror.Sync(Background());
  ASSERT_FALSE(linked.ok());
  EXPECT_THAT(linked.error().message(), HasSubstr("is outside the project"));
  EXPECT_TRUE(Exists(OnHost("victim5.txt")));
  EXPECT_EQ(*platform::ReadFile(outside), before);
}

TEST_F(MirrorTest, DownloadCopiesAFolderBack) {
  dir_.Write("host/run/out/a.txt", "alpha");
  dir_.Write("host/run/out/deep/b.txt", "beta");
  ASSERT_FALSE(platform::MakeDirs(dir_.At("host/run/out/empty")));
  std::string local = dir_.At("local/out");
  ASSERT_FALSE(host_->Download(Background(), dir_.At("host/run/out"), local));
  EXPECT_EQ(*platform::ReadFile(local + "/a.txt"), "alpha");
  EXPECT_EQ(*platform::ReadFile(local + "/deep/b.txt"), "beta");
  EXPECT_TRUE(std::filesystem::is_directory(local + "/empty"));
  EXPECT_TRUE(host_->Download(Background(), dir_.At("host/none"), local));
}

// The host's stream is spooled to disk and its entries written in chunks: a file larger than
// any chunk arrives whole, an empty one arrives empty, and a failing host leaves
// the file already there as it was; no spool or temporary file is left behind.
TEST_F(MirrorTest, DownloadStreamsToDiskAndLeavesNoPartOnFailure) {
  const std::string big = Noise(3 * 1024 * 1024 + 5);
  dir_.Write("host/run/out/big.bin", big);
  dir_.Write("host/run/out/empty.txt", "");
  std::string local = dir_.At("local/out");
  ASSERT_FALSE(host_->Download(Background(), dir_.At("host/run/out"), local));
  EXPECT_TRUE(*platform::ReadFile(local + "/big.bin") == big);
  EXPECT_EQ(*platform::ReadFile(local + "/empty.txt"), "");

  // A host whose tar fails part way (a file it can't read) writes nothing over what is there.
  std::string bad = dir_.At("host/bad");
  dir_.Write("host/bad/big.bin", big);
  dir_.Write("local/out/big.bin", "old");
  ASSERT_EQ(::chmod((bad + "/big.bin").c_str(), 0), 0);
  if (::access((bad + "/big.bin").c_str(), R_OK) != 0) {  // root reads it anyway
    EXPECT_TRUE(host_->Download(Background(), bad, local));
    EXPECT_EQ(*platform::ReadFile(local + "/big.bin"), "old");
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(local)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("big.bin", "empty.txt"));
}

}  // namespace
}  // namespace vexo::remote
