/*
 * Tests the file-system helpers against real files in a scratch folder: reads, Stat, folder making
 * and undoing, the sorted walk with its skip and stop rules, batched stats, and the cached
 * existence checks. The batched and cached forms are held to give what plain Stat and FileExists
 * give for the same paths. The in-place writes and link-refusing reads are tested last.
 */
#include "internal/platform/fs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "internal/platform/file_io.h"
#include "internal/platform/testkit.h"

namespace vexo::platform {
namespace {

using ::testing::ElementsAre;

TEST(FsTest, ReadFileAndStat) {
  testkit::ScratchDir dir;
  // The content holds a NUL byte, so a byte-exact read is checked and not a C string.
  std::string file = dir.Write("a.txt", std::string("x\0y", 3));
  base::Result<std::string> data = ReadFile(file);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(*data, std::string("x\0y", 3));

  struct Case {
    std::string Path;
    std::string Error;  // expected message, empty when it reads
    bool NotExist;
  };
  // A missing file fails at open and wraps ErrNotExist. A folder opens for reading but fails at
  // read with EISDIR, which does not wrap it.
  for (const Case& c : std::vector<Case>{
           {dir.At("missing"), "open \"" + dir.At("missing") + "\": No such file or directory",
            true},
           {dir.path(), "read \"" + dir.path() + "\": Is a directory", false},
       }) {
    base::Result<std::string> r = ReadFile(c.Path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.Error);
    EXPECT_EQ(r.error().Is(ErrNotExist()), c.NotExist);
  }

  base::Result<FileInfo> info = Stat(file);
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->Exists);
  EXPECT_FALSE(info->IsDir);
  EXPECT_EQ(info->Size, 3);
  // Comparing against now catches a wrong unit in joining seconds and nanoseconds, which would put
  // the time far off.
  auto age = std::chrono::system_clock::now() - info->Mtime;
  EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(5));
  EXPECT_TRUE(Stat(dir.path())->IsDir);
  // A path under a regular file fails with ENOTDIR, and Stat reports it as missing rather than as
  // an error.
  for (const std::string& missing : {dir.At("missing"), file + "/under-a-file"}) {
    base::Result<FileInfo> none = Stat(missing);
    ASSERT_TRUE(none.ok()) << none.error().message();
    EXPECT_FALSE(none->Exists);
  }
}

TEST(FsTest, MakeDirs) {
  testkit::ScratchDir dir;
  std::string deep = dir.At("a/b/c");
  ASSERT_FALSE(MakeDirs(deep, 0700));
  EXPECT_TRUE(Stat(deep)->IsDir);
  struct stat st;
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  // 0700 has no bits that a usual umask clears, so the mode comes out as asked.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(MakeDirs(deep));  // exists already
  std::string file = dir.Write("f", "");
  // Walking up from file/x, stat finds the file itself, so the error names the file and not
  // file/x.
  base::Error err = MakeDirs(file + "/x");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "mkdir \"" + file + "\": Not a directory");
}

// A name the system can't take fails only after the folders before it are made: the failure
// leaves none of them.
TEST(FsTest, MakeDirsLeavesNothingWhenItFails) {
  std::string deep;
  // 2100 short folders make a path longer than the system's path limit, while the 300-byte name in
  // the second case is too long on its own.
  for (int i = 0; i < 2100; ++i) deep += "d/";
  for (const std::string& rel : {deep, "a/b/" + std::string(300, 'n') + "/c"}) {
    testkit::ScratchDir dir;
    std::string made = "before";
    // made starts non-empty to show that it is cleared even when the call fails.
    base::Error err = MakeDirs(dir.At("new/" + rel), 0755, &made);
    ASSERT_TRUE(err) << rel.size();
    EXPECT_THAT(err.message(), ::testing::HasSubstr("File name too long"));
    EXPECT_EQ(made, "");
    // "new" was made first and is removed again on failure.
    EXPECT_FALSE(Stat(dir.At("new"))->Exists) << rel.size();
  }
}

// What a caller's failed next step undoes: the folders its MakeDirs made, while they are empty.
TEST(FsTest, RemoveMadeDirsUndoesOnlyWhatWasMade) {
  testkit::ScratchDir dir;
  dir.Write("old/keep", "");
  std::string made;
  ASSERT_FALSE(MakeDirs(dir.At("old/m/n/o"), 0755, &made));
  // old already existed, so the outermost folder this call made is old/m.
  EXPECT_EQ(made, dir.At("old/m"));
  // old/x is neither the path nor above it, so nothing is removed.
  RemoveMadeDirs(dir.At("old/m/n/o"), dir.At("old/x"));  // not above the path: nothing
  EXPECT_TRUE(Stat(dir.At("old/m/n/o"))->IsDir);
  dir.Write("old/m/other", "");
  // o and n are removed; m holds another file, so rmdir fails there and the walk up stops.
  RemoveMadeDirs(dir.At("old/m/n/o"), made);
  EXPECT_FALSE(Stat(dir.At("old/m/n"))->Exists);
  EXPECT_TRUE(Stat(dir.At("old/m/other"))->Exists);
  std::remove(dir.At("old/m/other").c_str());
  // Once emptied, m itself is the path and equals made, so it goes while old, above made, stays.
  RemoveMadeDirs(dir.At("old/m"), made);
  EXPECT_FALSE(Stat(dir.At("old/m"))->Exists);
  EXPECT_TRUE(Stat(dir.At("old/keep"))->Exists);

  // Nothing made gives an empty made.
  ASSERT_FALSE(MakeDirs(dir.At("old"), 0755, &made));  // there already
  EXPECT_EQ(made, "");
}

// Lists "path (d|l|f)" for every entry met.
std::vector<std::string> Walk(const std::string& root, const WalkFunc& also = nullptr) {
  std::vector<std::string> seen;
  // Error entries are logged and answered with no error, so the walk passes over them. Other
  // entries get a path relative to the root and a d, l or f tag.
  base::Error err = WalkDir(root, [&](const DirEntry& e) -> base::Error {
    if (e.Error) {
      seen.push_back("error " + e.Error.message());
      return {};
    }
    std::string rel = *Rel(root, e.Path);
    seen.push_back(rel + (e.IsDir ? " d" : e.IsSymlink ? " l" : " f"));
    return also ? also(e) : base::Error();
  });
  if (err) seen.push_back("stopped " + err.message());
  return seen;
}

TEST(FsTest, WalkDirSortsByBytesAndDoesNotFollowLinkedFolders) {
  testkit::ScratchDir dir;
  std::string root = dir.At("root");
  // The names test byte order: upper case before '_' before lower case, "a" before "a.cls", and
  // the two-byte UTF-8 name last.
  for (const char* f : {"b.p", "B.p", "a/z.p", "a/Y.p", "a.cls", "\xc3\xa9.p", "_.p"}) {
    dir.Write(std::string("root/") + f, "x");
  }
  dir.Write("outside/o.p", "x");
  // The links point to a folder outside, to the root from inside it, and to a file; each is
  // reported as a link and none is entered.
  ASSERT_EQ(symlink(dir.At("outside").c_str(), dir.At("root/link").c_str()), 0);
  ASSERT_EQ(symlink(dir.At("root").c_str(), dir.At("root/a/loop").c_str()), 0);
  ASSERT_EQ(symlink(dir.At("root/b.p").c_str(), dir.At("root/c.p").c_str()), 0);

  EXPECT_THAT(Walk(root),
              ElementsAre(". d", "B.p f", "_.p f", "a d", "a/Y.p f", "a/loop l", "a/z.p f",
                          "a.cls f", "b.p f", "c.p l", "link l", "\xc3\xa9.p f"));

  // A root that is itself a link to a folder is followed.
  EXPECT_THAT(Walk(dir.At("root/link")), ElementsAre(". d", "o.p f"));
}

TEST(FsTest, WalkDirSkipsAndStops) {
  testkit::ScratchDir dir;
  for (const char* f : {"a/1", "b/2", "c/3"}) dir.Write(f, "x");
  std::string root = dir.path();
  // ErrSkipDir on "a" hides a/1, and the walk goes on with b.
  EXPECT_THAT(
      Walk(root, [](const DirEntry& e) { return e.Name == "a" ? ErrSkipDir() : base::Error(); }),
      ElementsAre(". d", "a d", "b d", "b/2 f", "c d", "c/3 f"));
  base::Error stop = base::Error::New("enough");
  // Any other error stops the walk right after b/2 and becomes WalkDir's result, so c is never
  // visited.
  EXPECT_THAT(Walk(root, [&](const DirEntry& e) { return e.Name == "2" ? stop : base::Error(); }),
              ElementsAre(". d", "a d", "a/1 f", "b d", "b/2 f", "stopped enough"));

  // A missing root gives one call with the stat error.
  std::vector<std::string> missing = Walk(dir.At("none"));
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_THAT(missing[0], ::testing::HasSubstr("No such file or directory"));

  if (geteuid() != 0) {  // root reads any folder
    ASSERT_EQ(chmod(dir.At("b").c_str(), 0), 0);
    // The unreadable folder is reported once as a folder and again with the open error; the walk
    // then goes on with c.
    EXPECT_THAT(Walk(root), ElementsAre(". d", "a d", "a/1 f", "b d",
                                        "error open \"" + dir.At("b") + "\": Permission denied",
                                        "c d", "c/3 f"));
    // Read and search rights are given back to the owner.
    chmod(dir.At("b").c_str(), 0700);
  }
}

// The in-place writes and the reads that do not follow links, which the source mirror and the
// logs rely on.
TEST(FsTest, StatInFolderGivesWhatStatGives) {
  testkit::ScratchDir dir;
  dir.Write("f/a.txt", "abc");
  dir.Write("f/sub/b.txt", "");
  dir.Write("file", "x");
  // The duplicate and the folder name are each answered at their own index.
  const std::vector<std::string> names = {"a.txt", "missing", "sub", "a.txt"};
  // The folders are an existing one, a missing one (ENOENT) and a regular file (ENOTDIR); the last
  // two take the path where the folder handle can't be opened.
  for (const std::string& folder : {dir.At("f"), dir.At("gone"), dir.At("file")}) {
    SCOPED_TRACE(folder);
    std::vector<ptrdiff_t> seen;
    StatInFolder(folder, names, [&](ptrdiff_t i, const base::Result<FileInfo>& got) {
      std::string path = i < 0 ? folder : Join(folder, names[static_cast<size_t>(i)]);
      base::Result<FileInfo> want = Stat(path);
      EXPECT_TRUE(got.ok() && want.ok()) << path;
      if (got.ok() && want.ok()) {
        EXPECT_EQ(got->Exists, want->Exists) << path;
        EXPECT_EQ(got->IsDir, want->IsDir) << path;
        EXPECT_EQ(got->Size, want->Size) << path;
        EXPECT_EQ(got->Mtime, want->Mtime) << path;
      }
      seen.push_back(i);
      return true;
    });
    // Every index is reported even when the folder could not be opened.
    EXPECT_THAT(seen, ElementsAre(-1, 0, 1, 2, 3));
  }
  // Returning false stops; no names at all still gives the folder.
  std::vector<ptrdiff_t> seen;
  // The callback returns false at index 1, so the calls stop after -1, 0 and 1.
  StatInFolder(dir.At("f"), names, [&](ptrdiff_t i, const base::Result<FileInfo>&) {
    seen.push_back(i);
    return i < 1;
  });
  EXPECT_THAT(seen, ElementsAre(-1, 0, 1));
  seen.clear();
  // An empty span takes the plain Stat branch and gives only the folder.
  StatInFolder(dir.At("f"), {}, [&](ptrdiff_t i, const base::Result<FileInfo>& got) {
    seen.push_back(i);
    EXPECT_TRUE(got.ok() && got->IsDir);
    return true;
  });
  EXPECT_THAT(seen, ElementsAre(-1));
}

// The listings answer as FileExists does, for files, folders, links and paths through what is
// no folder, the second time as the first; a folder that can't be listed but may be searched
// still finds its files.
TEST(FsTest, FolderListingsAnswerAsFileExists) {
  testkit::ScratchDir dir;
  dir.Write("f/a.i", "");
  dir.Write("f/sub/b.i", "");
  dir.Write("f/Mixed.i", "");
  dir.Write("file", "x");
  dir.Write("searched/c.i", "");
  // The links are relative to their folder: one to a file, one dangling, one to a folder. The FIFO
  // counts as a file because it is no folder.
  ASSERT_EQ(::symlink("a.i", dir.At("f/link.i").c_str()), 0);
  ASSERT_EQ(::symlink("gone.i", dir.At("f/dangling.i").c_str()), 0);
  ASSERT_EQ(::symlink("sub", dir.At("f/linked").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.At("f/fifo.i").c_str(), 0600), 0);
  // Mode 0300 allows search but not read, so listing fails with EACCES and every name there is
  // answered by Stat.
  ASSERT_EQ(::chmod(dir.At("searched").c_str(), 0300), 0);  // searched, not listed
  // The paths cover case variants of listed names, unclean paths that bypass the listings, a path
  // under a file, and a non-ASCII name that a listing can't rule out.
  const std::vector<std::string> rels = {"f/a.i",        "f/A.I",        "f/mixed.i",   "f/Mixed.i",
                                         "f/missing.i",  "f/sub",        "f/sub/b.i",   "f/link.i",
                                         "f/dangling.i", "f/linked/b.i", "f/fifo.i",    "gone/x.i",
                                         "file/x.i",     "file",         "f/../f/a.i",  "f/./a.i",
                                         "searched/c.i", "searched/d.i", "f/\xc3\xa9.i"};
  FolderListings listings;
  // The second round answers from the cached listings, now marked searched, so the answers by
  // listed type are checked as well.
  for (int round = 0; round < 2; ++round) {
    for (const auto& rel : rels) {
      EXPECT_EQ(listings.FileExists(dir.At(rel)), FileExists(dir.At(rel))) << rel;
    }
    // A relative path bypasses the listings.
    EXPECT_EQ(listings.FileExists("f/a.i"), FileExists("f/a.i"));
  }
  // A file is found in a folder that can't be listed.
  EXPECT_TRUE(listings.FileExists(dir.At("searched/c.i")));
  ::chmod(dir.At("searched").c_str(), 0700);
}

TEST(FsTest, AppendWriteLstatAndSnapshot) {
  testkit::ScratchDir d;
  const std::string log = d.At("log");
  ASSERT_FALSE(AppendFile(log, "one\n", 0600));
  // The file exists by now, so 0644 is ignored.
  ASSERT_FALSE(AppendFile(log, "two\n", 0644));
  struct stat st;
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the mode of the creation stays
  auto snap = ReadSnapshot(log);
  ASSERT_TRUE(snap.ok());
  EXPECT_TRUE(snap->Opened);
  EXPECT_EQ(snap->Data, "one\ntwo\n");
  EXPECT_EQ(snap->Size, 8);

  // The file is truncated to three bytes; Lstat checks that size below.
  ASSERT_FALSE(WriteFile(log, "new", 0600));
  ASSERT_EQ(::symlink(log.c_str(), d.At("link").c_str()), 0);
  auto through = ReadSnapshot(d.At("link"));
  ASSERT_TRUE(through.ok());
  // O_NOFOLLOW refuses the link, which reads as not opened and not as an error.
  EXPECT_FALSE(through->Opened);  // a link is not read through
  auto link = Lstat(d.At("link"));
  ASSERT_TRUE(link.ok());
  EXPECT_TRUE(link->Exists);
  EXPECT_FALSE(link->Regular);
  auto file = Lstat(log);
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE(file->Regular);
  EXPECT_EQ(file->Size, 3);
  // A path under a missing folder fails with ENOENT, which Lstat reports as missing.
  auto gone = Lstat(d.At("gone/x"));
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone->Exists);
  // The open error from the missing folder wraps ErrNotExist.
  base::Error err = AppendFile(d.At("gone/x"), "x", 0600);
  EXPECT_TRUE(err.Is(ErrNotExist())) << err.message();
}

}  // namespace
}  // namespace vexo::platform
