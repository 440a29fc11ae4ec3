#include "internal/platform/contain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/platform/fs.h"
#include "internal/platform/testkit.h"

namespace vexo::platform {
namespace {

namespace fs = std::filesystem;

// A project folder beside an outside folder, with links of every kind between them:
//   proj/src/a.p, proj/src/lib/b.p, outside/secret.p, outside/dir/c.p
//   proj/src/secret.p -> ../../outside/secret.p   (relative, to an outside file)
//   proj/src/abs.p    -> <outside>/secret.p       (absolute, to an outside file)
//   proj/src/ext      -> <outside>/dir            (to an outside folder)
//   proj/src/same.p   -> lib/b.p                  (inside to inside)
//   proj/src/dangling.df -> <outside>/new.df      (to an outside file that doesn't exist yet)
//   proj/loop         -> loop
//   link-to-proj      -> proj                     (the project reached through a link)
class ContainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("proj/src/a.p", "");
    dir_.Write("proj/src/lib/b.p", "");
    dir_.Write("outside/secret.p", "");
    dir_.Write("outside/dir/c.p", "");
    Link("../../outside/secret.p", "proj/src/secret.p");
    Link(dir_.At("outside/secret.p"), "proj/src/abs.p");
    Link(dir_.At("outside/dir"), "proj/src/ext");
    Link("lib/b.p", "proj/src/same.p");
    Link(dir_.At("outside/new.df"), "proj/src/dangling.df");
    Link("loop", "proj/loop");
    Link(dir_.At("proj"), "link-to-proj");
  }

  // The path of `rel` in the scratch folder as written, not cleaned: ".." stays for the system.
  std::string Raw(const std::string& rel) const { return dir_.path() + "/" + rel; }

  void Link(const std::string& target, const std::string& at) {
    ASSERT_EQ(::symlink(target.c_str(), dir_.At(at).c_str()), 0) << at;
  }

  testkit::ScratchDir dir_;
};

TEST_F(ContainTest, ResolvesInsideFollowsLinks) {
  struct Case {
    std::string Path;  // relative to the scratch folder
    std::string Root;  // likewise
    bool Inside;
  };
  for (const Case& c : std::vector<Case>{
           {"proj/src/a.p", "proj", true},
           {"proj", "proj", true},
           {"outside/secret.p", "proj", false},
           {"proj/../outside/secret.p", "proj", false},
           {"proj/src/../../outside/secret.p", "proj", false},
           {"proj/src/secret.p", "proj", false},
           {"proj/src/abs.p", "proj", false},
           {"proj/src/ext/c.p", "proj", false},
           {"proj/src/ext", "proj", false},
           // ".." after a link climbs out of the link's target, as the system takes it: a
           // lexical clean would find proj/src/a.p here.
           {"proj/src/ext/../a.p", "proj", false},
           {"proj/src/same.p", "proj/src/lib", true},
           {"proj/src/same.p", "proj/src", true},
           {"proj/src/new/deeper/x.df", "proj", true},
           {"proj/src/ext/new.df", "proj", false},
           {"proj/src/dangling.df", "proj", false},
           {"proj/loop", "proj", false},
           {"proj/loop/x.p", "proj", false},
           {"link-to-proj/src/a.p", "proj", true},
           {"proj/src/a.p", "link-to-proj", true},
           {"link-to-proj/src/secret.p", "link-to-proj", false},
           {"proj/src/a.p", "proj/src/lib", false},
       }) {
    EXPECT_EQ(ResolvesInside(Raw(c.Path), dir_.At(c.Root)), c.Inside) << c.Path << " in " << c.Root;
  }
  EXPECT_FALSE(ResolvesInside("src/a.p", dir_.At("proj"))) << "a relative path is never inside";
  EXPECT_FALSE(ResolvesInside(dir_.At("proj/src/a.p"), "proj")) << "nor inside a relative folder";
  EXPECT_TRUE(ResolvesInside(dir_.At("proj/src/lib/b.p"),
                             std::vector<std::string>{dir_.At("outside"), dir_.At("proj/src")}));
  EXPECT_FALSE(ResolvesInside(dir_.At("proj/src/a.p"), std::vector<std::string>{}));
}

// A reader bound to the project looks at nothing past it: a path outside, or through a link that
// leads out, is refused alike whether something lies there or not, and one that comes back
// through a link outside is refused too. Bound to "/", it may look everywhere.
TEST_F(ContainTest, MayLookOnlyWithinTheRoots) {
  dir_.Write("proj/doc/x.json", "");
  Link(dir_.At("link-to-proj"), "proj/src/back");
  Link(dir_.At("link-to-proj/doc"), "proj/docs");
  struct Case {
    std::string Path;  // relative to the scratch folder
    bool Inside;       // bound to proj
  };
  for (const Case& c : std::vector<Case>{
           {"proj/src/a.p", true},
           {"proj/src/same.p", true},
           {"proj/src/new/deeper/x.df", true},
           {"proj/src/lib/../a.p", true},
           {"outside/secret.p", false},
           {"outside/missing.p", false},
           {"proj/../outside/secret.p", false},
           {"proj/../outside/missing.p", false},
           {"proj/src/secret.p", false},
           {"proj/src/ext/c.p", false},
           {"proj/src/ext/missing.p", false},
           {"proj/src/dangling.df", false},
           {"proj/loop", false},
           // In proj once resolved, but only by way of a link outside it.
           {"link-to-proj/src/a.p", false},
           {"proj/src/back/src/a.p", false},
           {"proj/docs/x.json", false},
       }) {
    EXPECT_EQ(MayLook(Raw(c.Path), {dir_.At("proj")}), c.Inside) << c.Path;
    EXPECT_TRUE(MayLook(Raw(c.Path), {"/"})) << c.Path;
  }
  // A root written through a link is reached through that link.
  EXPECT_TRUE(MayLook(Raw("link-to-proj/src/a.p"), {Raw("link-to-proj")}));
  EXPECT_TRUE(MayLook(Raw("proj/src/a.p"), {Raw("link-to-proj")}));
  // A root that is a file holds that file alone.
  EXPECT_TRUE(MayLook(Raw("outside/secret.p"), {dir_.At("proj"), dir_.At("outside/secret.p")}));
  EXPECT_FALSE(MayLook(Raw("outside/dir/c.p"), {dir_.At("proj"), dir_.At("outside/secret.p")}));
  EXPECT_FALSE(MayLook("src/a.p", {"/"})) << "a relative path is never looked at";
  EXPECT_FALSE(MayLook(Raw("proj/src/a.p"), {})) << "nor anything without a root";
}

// A write lands in git's own files when its path, links followed, passes a ".git" element
// under the root; other dotted names and folders above the root don't count.
TEST(ContainGitTest, RefusesWritesIntoGit) {
  testkit::ScratchDir dir;
  dir.Write("proj/.git/config", "");
  dir.Write("proj/.git/hooks/.keep", "");
  dir.Write("proj/sub/.git", "gitdir: ../.git/modules/sub\n");
  dir.Write("proj/app/x.p", "");
  ASSERT_EQ(::symlink(".git/config", dir.At("proj/AGENTS.md").c_str()), 0);
  ASSERT_EQ(::symlink(".git/hooks", dir.At("proj/hooks").c_str()), 0);
  struct Case {
    std::string Path;  // relative to the scratch folder
    std::string Root;  // likewise
    bool Refused;
  };
  for (const Case& c : std::vector<Case>{
           {"proj/.git/config", "proj", true},
           {"proj/.git", "proj", true},
           {"proj/AGENTS.md", "proj", true},
           {"proj/hooks/pre-commit", "proj", true},
           {"proj/sub/.git", "proj", true},
           {"proj/app/../.git/new", "proj", true},
           {"proj/.github/workflows/ci.yml", "proj", false},
           {"proj/a.git/x", "proj", false},
           {"proj/.gitignore", "proj", false},
           {"proj/docs/new.df", "proj", false},
           {"proj/app/x.p", "proj/app", false},
       }) {
    base::Error err = RefuseGitWrite(dir.path() + "/" + c.Path, dir.At(c.Root), c.Path);
    EXPECT_EQ(static_cast<bool>(err), c.Refused) << c.Path;
    if (err) {
      EXPECT_TRUE(err.message().starts_with(c.Path + " leads into ")) << err.message();
      EXPECT_NE(err.message().find("among git's own files"), std::string::npos) << err.message();
    }
  }
}

// The check made for a walk's thousands of files answers as ResolvesInside does, a link among
// plain files of one folder included, and the second time as the first.
TEST_F(ContainTest, InsideCheckAnswersAsResolvesInside) {
  const std::vector<std::string> paths = {
      "proj/src/a.p",
      "proj/src/secret.p",
      "proj/src/abs.p",
      "proj/src/same.p",
      "proj/src/ext",
      "proj/src/ext/c.p",
      "proj/src/ext/new.df",
      "proj/src/dangling.df",
      "proj/src/lib/b.p",
      "proj/src/new/deeper/x.df",
      "proj/loop",
      "proj/loop/x.p",
      "link-to-proj/src/a.p",
      "link-to-proj/src/secret.p",
      "outside/secret.p",
      "outside/dir/c.p",
      "proj/src/../../outside/secret.p",
      "proj/src/ext/../a.p",
      "proj/src/ext/../secret.p",
      "proj",
  };
  for (const std::vector<std::string>& roots :
       std::vector<std::vector<std::string>>{{"proj"},
                                             {"proj/src/lib"},
                                             {"link-to-proj"},
                                             {"outside", "proj/src/lib"},
                                             {"proj/nothere"}}) {
    std::vector<std::string> dirs;
    for (const auto& r : roots) dirs.push_back(dir_.At(r));
    InsideCheck check(dirs);
    for (int round = 0; round < 2; ++round) {
      for (const auto& p : paths) {
        EXPECT_EQ(check.Contains(Raw(p)), ResolvesInside(Raw(p), dirs))
            << p << " in " << roots[0] << ", round " << round;
      }
    }
    EXPECT_FALSE(check.Contains("src/a.p")) << "a relative path is never inside";
  }
  EXPECT_FALSE(InsideCheck({}).Contains(dir_.At("proj/src/a.p")));
}

TEST_F(ContainTest, RealPath) {
  std::string real = fs::canonical(dir_.path()).string();
  struct Case {
    std::string Path;
    std::string Want;  // relative to the real scratch folder; empty: an error
  };
  for (const Case& c : std::vector<Case>{
           {"proj/src/secret.p", "outside/secret.p"},
           {"proj/src/ext/c.p", "outside/dir/c.p"},
           {"proj/src/ext/none/x.p", "outside/dir/none/x.p"},
           {"proj/src/dangling.df", "outside/new.df"},
           {"link-to-proj/src/same.p", "proj/src/lib/b.p"},
           {"link-to-proj/./src//a.p/", "proj/src/a.p"},
           {"proj/loop", ""},
           {"proj/src/ext/../secret.p", "outside/secret.p"},
           {"proj/src/ext/../a.p", "outside/a.p"},
           {"proj/src/a.p/../lib/b.p", ""},  // no folder to climb out of
       }) {
    auto got = RealPath(Raw(c.Path));
    if (c.Want.empty()) {
      EXPECT_FALSE(got.ok()) << c.Path;
    } else {
      ASSERT_TRUE(got.ok()) << c.Path << ": " << got.error().message();
      EXPECT_EQ(*got, real + "/" + c.Want) << c.Path;
    }
  }
  EXPECT_EQ(RealPath("/").value(), "/");
  auto relative = RealPath("src/a.p");
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error().message(), "\"src/a.p\" is not an absolute path");
  EXPECT_FALSE(RealPath(dir_.At("proj/src/a.p") + std::string(1, '\0') + "x").ok());
  EXPECT_FALSE(ResolvesInside(dir_.At("proj/src/a.p") + "\n", dir_.At("proj")));

  // A link whose target climbs out of a folder that isn't there can't be placed.
  Link("nothere/../../outside/secret.p", "proj/src/climb.p");
  EXPECT_FALSE(RealPath(dir_.At("proj/src/climb.p")).ok());
  EXPECT_FALSE(ResolvesInside(dir_.At("proj/src/climb.p"), dir_.At("proj")));
}

// A refused path that no file could have says why, rather than that it lies outside; any refusal
// shows a long name shortened.
TEST(NotInsideTest, SaysWhyANameCantBeUsed) {
  const std::string long_element(256, 'n');
  std::string deep;
  while (deep.size() < 4096) deep += "/d";
  const std::string far = "../" + std::string(200, 'f') + "/" + std::string(200, 'g');
  struct Case {
    std::string Path, Shown, Want;
  } cases[] = {
      {"/p/../x.p", "../x.p", "../x.p is outside the project (a note)"},
      {"/p/a\x01.p", "a\x01.p",
       "\"a\\x01.p\" holds a control character: name the file without one"},
      {"/p/" + long_element + "/x.p", long_element + "/x.p",
       base::QuoteBounded(long_element + "/x.p") +
           " has a file or folder name of 256 bytes, longer than the 255 the system allows: "
           "shorten it"},
      {deep, "deep",
       "\"deep\" is too long for the system: its full path is " + std::to_string(deep.size()) +
           " bytes, longer than the 4095 it allows: shorten it"},
      {"/" + far, far, base::Bounded(far) + " is outside the project (a note)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NotInside(c.Path, c.Shown, "the project", " (a note)").message(), c.Want) << c.Shown;
  }
  EXPECT_FALSE(UnusableName("/p/" + std::string(255, 'n'), "fits"));
}

// The first link on a path is found from the path's own elements, after cleaning; where a link
// leads is never part of the answer.
TEST_F(ContainTest, LinkOnPathFindsTheFirstLinkOfTheCleanPath) {
  std::string real = fs::canonical(dir_.path()).string();
  struct Case {
    std::string Path;  // relative to the real scratch folder
    std::string Want;  // likewise; empty: no link
  };
  for (const Case& c : std::vector<Case>{
           {"proj/src/a.p", ""},
           {"proj", ""},
           {"proj/src/ext/c.p", "proj/src/ext"},
           {"proj/src/ext", "proj/src/ext"},
           {"link-to-proj/src/ext/c.p", "link-to-proj"},
           {"proj/src/dangling.df", "proj/src/dangling.df"},
           {"proj/src/ext/../a.p", ""},  // cleaned first: the link is no element of it
           {"proj/src/none/x.p", ""},
           {"proj/loop/x.p", "proj/loop"},
       }) {
    std::string want = c.Want.empty() ? "" : real + "/" + c.Want;
    EXPECT_EQ(LinkOnPath(real + "/" + c.Path), want) << c.Path;
  }
  EXPECT_EQ(LinkOnPath("src/ext"), "") << "a relative path names no element to look at";
}

// A path reaches a folder when its walk from the left steps into it, through links on the way
// to it or not; the links inside the folder (its loop among them) are never followed.
TEST_F(ContainTest, LeadsIntoStopsAtTheFolder) {
  std::string real = fs::canonical(dir_.path()).string();
  std::string proj = real + "/proj";
  struct Case {
    std::string Path;  // relative to the real scratch folder
    bool Want;
  };
  for (const Case& c : std::vector<Case>{
           {"proj", true},
           {"proj/src/ext/c.p", true},      // the project's link out doesn't decide
           {"proj/loop/x.p", true},         // nor does its loop
           {"link-to-proj/src/a.p", true},  // a link outside that leads into it does
           {"link-to-proj/src/ext", true},
           {"outside/dir/c.p", false},
           {"outside/none/x.p", false},
           {"proj2", false},
       }) {
    EXPECT_EQ(LeadsInto(real + "/" + c.Path, proj), c.Want) << c.Path;
  }
  EXPECT_FALSE(LeadsInto("proj/src", proj)) << "a relative path leads nowhere";
}

// What ReadInside reads and refuses: each name below is read against the project alone.
TEST_F(ContainTest, ReadInsideReadsOnlyRegularFilesItChecked) {
  dir_.Write("proj/src/a.p", "MESSAGE 1.\n");
  dir_.Write("outside/a.p", "outside text");
  ASSERT_EQ(::mkfifo(dir_.At("proj/src/fifo.i").c_str(), 0600), 0);
  Link("/dev/zero", "proj/src/zero.i");
  Link("/proc/self/fd", "proj/src/fd");
  Link(dir_.At("outside/gone.p"), "proj/src/gone.p");
  // A file one byte past the source limit, without its bytes on disk.
  std::string big = dir_.Write("proj/src/big.p", "");
  ASSERT_EQ(::truncate(big.c_str(), ReadLimit(FileKind::kSource) + 1), 0);
  const std::vector<std::string> roots = {dir_.At("proj")};
  struct Case {
    std::string Path;                 // as given to ReadInside
    std::string Want;                 // the content, or a part of the error's message
    const base::Error* Is = nullptr;  // the fixed error the refusal wraps, if any
  } cases[] = {
      {Raw("proj/src/a.p"), "MESSAGE 1.\n"},
      {Raw("proj/src/lib/../a.p"), "MESSAGE 1.\n"},
      {Raw("link-to-proj/src/a.p"), "MESSAGE 1.\n"},
      // A link, then "..": the system climbs out of the link's target.
      {Raw("proj/src/ext/../a.p"), "is outside", &ErrOutside()},
      {Raw("proj/src/fd/../environ"), "is outside", &ErrOutside()},
      {Raw("proj/src/secret.p"), "is outside", &ErrOutside()},
      {Raw("outside/a.p"), "is outside", &ErrOutside()},
      {Raw("proj/src/gone.p"), "no such file", &ErrNotExist()},
      {Raw("proj/src/missing.p"), "no such file", &ErrNotExist()},
      {Raw("proj/loop"), "too many levels of symbolic links"},
      {Raw("proj/src/fifo.i"), "not a regular file", &ErrNotRegular()},
      {Raw("proj/src/zero.i"), "is outside", &ErrOutside()},
      {Raw("proj/src"), "is a directory"},
      {Raw("proj/src/big.p"), "more than the 16777216 a source file may hold", &ErrTooLarge()},
      {Raw("proj/src/a.p") + std::string(1, '\0') + "/../../x", "control character"},
      {Raw("proj/src/a\tb.p"), "control character"},
  };
  for (const Case& c : cases) {
    auto got = ReadInside(c.Path, roots, FileKind::kSource);
    if (c.Want.starts_with("MESSAGE")) {
      ASSERT_TRUE(got.ok()) << c.Path << ": " << got.error().message();
      EXPECT_EQ(*got, c.Want) << c.Path;
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.Path;
    EXPECT_NE(base::Lower(got.error().message()).find(base::Lower(c.Want)), std::string::npos)
        << c.Path << ": " << got.error().message();
    if (c.Is != nullptr) EXPECT_TRUE(got.error().Is(*c.Is)) << c.Path;
  }

  // A device inside the roots is refused for what it is, without a read.
  auto zero = ReadInside("/dev/zero", {"/dev"}, FileKind::kSource);
  ASSERT_FALSE(zero.ok());
  EXPECT_TRUE(zero.error().Is(ErrNotRegular())) << zero.error().message();
  // No roots hold nothing.
  EXPECT_TRUE(ReadInside(Raw("proj/src/a.p"), {}, FileKind::kSource).error().Is(ErrOutside()));

  OpenedFile info;
  ASSERT_TRUE(ReadInside(Raw("link-to-proj/src/a.p"), roots, FileKind::kSettings, &info).ok());
  EXPECT_EQ(info.RealPath, fs::canonical(dir_.At("proj/src/a.p")).string());
  EXPECT_EQ(info.Size, 11);

  auto head = ReadHeadInside(big, roots, 4);
  ASSERT_TRUE(head.ok()) << head.error().message();
  EXPECT_EQ(*head, std::string(4, '\0'));
  EXPECT_TRUE(ReadHeadInside(Raw("proj/src/fifo.i"), roots, 4).error().Is(ErrNotRegular()));
}

// The read in pieces gives what ReadRegularFile gives, bytes and refusals alike, a file larger
// than one piece included.
TEST_F(ContainTest, ReadInPiecesAnswersAsReadRegularFile) {
  std::string large(3 * 1024 * 1024 + 5, 'x');
  large[2 * 1024 * 1024] = 'y';
  dir_.Write("proj/large.chm", large);
  ASSERT_EQ(::mkfifo(dir_.At("proj/fifo.chm").c_str(), 0600), 0);
  std::string big = dir_.Write("proj/big.p", "");
  ASSERT_EQ(::truncate(big.c_str(), ReadLimit(FileKind::kSource) + 1), 0);
  for (const std::string& p : {"proj/large.chm", "proj/src/a.p", "proj/fifo.chm", "proj/missing",
                               "proj/src", "proj/big.p", "proj/src/abs.p"}) {
    OpenedFile got_info, want_info;
    std::string got;
    size_t pieces = 0;
    base::Error err = ReadRegularFileInPieces(
        dir_.At(p), FileKind::kSource,
        [&](std::string_view piece) {
          got += piece;
          ++pieces;
        },
        &got_info);
    auto want = ReadRegularFile(dir_.At(p), FileKind::kSource, &want_info);
    ASSERT_EQ(!err, want.ok()) << p << ": " << (err ? err.message() : want.error().message());
    if (err) {
      EXPECT_EQ(err.message(), want.error().message()) << p;
      for (const base::Error* e : {&ErrNotRegular(), &ErrTooLarge(), &ErrNotExist()})
        EXPECT_EQ(err.Is(*e), want.error().Is(*e)) << p;
      continue;
    }
    EXPECT_EQ(got, *want) << p;
    EXPECT_EQ(got_info.Size, want_info.Size) << p;
    EXPECT_EQ(got_info.Mtime, want_info.Mtime) << p;
    if (p == "proj/large.chm") EXPECT_GT(pieces, 1u);
  }
}

// The reader of many files answers as ReadInside does, for every kind of path, root and file,
// the second time as the first, and a file replaced by a link since its folder was checked is
// judged as the link it is.
TEST_F(ContainTest, InsideReaderAnswersAsReadInside) {
  dir_.Write("proj/src/a.p", "MESSAGE 1.\n");
  dir_.Write("proj/src/lib/b.p", "MESSAGE 2.\n");
  dir_.Write("outside/a.p", "outside text");
  ASSERT_EQ(::mkfifo(dir_.At("proj/src/fifo.i").c_str(), 0600), 0);
  Link("/dev/zero", "proj/src/zero.i");
  Link(dir_.At("outside/gone.p"), "proj/src/gone.p");
  std::string big = dir_.Write("proj/src/big.p", "");
  ASSERT_EQ(::truncate(big.c_str(), ReadLimit(FileKind::kSource) + 1), 0);
  const std::vector<std::string> paths = {
      "proj/src/a.p",    "proj/src/lib/b.p",     "proj/src/lib/../a.p", "link-to-proj/src/a.p",
      "proj/src/same.p", "proj/src/ext/c.p",     "proj/src/ext/../a.p", "proj/src/secret.p",
      "proj/src/abs.p",  "outside/a.p",          "proj/src/gone.p",     "proj/src/missing.p",
      "proj/loop",       "proj/src/fifo.i",      "proj/src/zero.i",     "proj/src",
      "proj/src/big.p",  "proj/src/nothere/x.p", "proj/src/a\tb.p",     "proj/src/",
  };
  auto same = [](const base::Result<std::string>& got, const base::Result<std::string>& want,
                 const std::string& what) {
    ASSERT_EQ(got.ok(), want.ok()) << what;
    if (got.ok()) {
      EXPECT_EQ(*got, *want) << what;
    } else {
      EXPECT_EQ(got.error().message(), want.error().message()) << what;
      for (const base::Error* e : {&ErrOutside(), &ErrNotRegular(), &ErrTooLarge(), &ErrNotExist()})
        EXPECT_EQ(got.error().Is(*e), want.error().Is(*e)) << what;
    }
  };
  for (const std::vector<std::string>& given :
       std::vector<std::vector<std::string>>{{"proj"},
                                             {"proj/src/lib"},
                                             {"link-to-proj"},
                                             {"outside", "proj/src/lib"},
                                             {"proj/src/a.p"},
                                             {}}) {
    std::vector<std::string> roots;
    for (const auto& r : given) roots.push_back(dir_.At(r));
    InsideReader reader(roots);
    // The second round reads every file into one buffer, which held a longer text before.
    std::string buffer(4096, 'x');
    auto read_into = [&](const std::string& path, OpenedFile* info) -> base::Result<std::string> {
      if (base::Error err = reader.ReadInto(path, FileKind::kSource, buffer, info)) return err;
      return buffer;
    };
    for (int round = 0; round < 2; ++round) {
      for (const auto& p : paths) {
        const std::string what = p + " in " + (given.empty() ? "nothing" : given[0]);
        OpenedFile got_info, want_info;
        auto got = round == 0 ? reader.Read(Raw(p), FileKind::kSource, &got_info)
                              : read_into(Raw(p), &got_info);
        same(got, ReadInside(Raw(p), roots, FileKind::kSource, &want_info), what);
        if (got.ok()) {
          EXPECT_EQ(got_info.RealPath, want_info.RealPath) << what;
          EXPECT_EQ(got_info.Size, want_info.Size) << what;
          EXPECT_EQ(got_info.Mtime, want_info.Mtime) << what;
        }
      }
    }
  }

  InsideReader reader({dir_.At("proj")});
  ASSERT_TRUE(reader.Read(Raw("proj/src/a.p"), FileKind::kSource).ok());
  ASSERT_EQ(::unlink(dir_.At("proj/src/a.p").c_str()), 0);
  Link(dir_.At("outside/a.p"), "proj/src/a.p");
  auto swapped = reader.Read(Raw("proj/src/a.p"), FileKind::kSource);
  ASSERT_FALSE(swapped.ok());
  EXPECT_TRUE(swapped.error().Is(ErrOutside())) << swapped.error().message();
}

}  // namespace
}  // namespace vexo::platform
