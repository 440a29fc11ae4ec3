/*
 * Tests for the state-folder functions that marker.h declares: State, WriteMarker and
 * WriteMarkerAt, ReadMarker, Dir and OldWorkDir. Each test lays out files in a fresh ScratchDir,
 * calls the function, then checks both the returned value and what is on disk. The table-driven
 * tests make a new ScratchDir per case, so no case sees the files of another. Git is needed by
 * only one test, which skips itself when git is missing.
 */
#include "internal/project/marker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "internal/platform/fs.h"
#include "internal/platform/testkit.h"

namespace vexo::project {
namespace {

using platform::testkit::ScratchDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Gives "<unreadable>" instead of failing, so a missing or unreadable file shows up as a text
// mismatch in the expectation's message.
std::string Read(const std::string& path) {
  auto text = platform::ReadFile(path);
  return text.ok() ? *text : "<unreadable>";
}

// A `.vexo` folder alone never makes a project configured: only `.vexo.yaml` does, so cases that
// write just the state file still expect "not configured" when it fails to read.
TEST(StateTest, ReportsEachSetUpState) {
  struct Case {
    const char* Name;
    const char* Shared;     // .vexo.yaml content, or null for none
    const char* StateFile;  // .vexo/project.json content, or null for none
    std::string_view WantState;
    // Compared with StartsWith, so it must match the start of the error message.
    const char* WantErr;  // substring, or "" for no error
  } cases[] = {
      {"nothing", nullptr, nullptr, kStateNotConfigured, ""},
      {"shared file only", "common: {}\n", nullptr, kStateConfigured, ""},
      {"empty state file", nullptr, "", kStateNotConfigured, ".vexo/project.json is invalid: "},
      {"empty state file, configured", "", "", kStateConfigured, ".vexo/project.json is invalid: "},
      {"wrong member type", nullptr, R"({"projectId": 7})", kStateNotConfigured,
       ".vexo/project.json is invalid: projectId: expected string"},
      {"no id", "", R"({"vexoVersion": "1.3.0"})", kStateConfigured,
       ".vexo/project.json has no projectId"},
      {"valid, any letter case", nullptr, R"({"PROJECTID": "abc", "extra": 1})", kStateEnabled, ""},
  };
  // The last case expects member names matched regardless of letter case and unknown members such
  // as "extra" ignored.
  for (const Case& c : cases) {
    ScratchDir dir;
    if (c.Shared) dir.Write(".vexo.yaml", c.Shared);
    if (c.StateFile) dir.Write(".vexo/project.json", c.StateFile);
    ProjectState got = State(dir.path());
    EXPECT_EQ(got.State, c.WantState) << c.Name;
    // The marker must be present exactly in the enabled state, never alongside a fallback state.
    EXPECT_EQ(got.Marker.has_value(), c.WantState == kStateEnabled) << c.Name;
    if (*c.WantErr) {
      EXPECT_THAT(got.Err.message(), StartsWith(c.WantErr)) << c.Name;
    } else {
      EXPECT_FALSE(got.Err) << c.Name << ": " << got.Err.message();
    }
  }
}

TEST(StateTest, ReportsAnUnreadableStateFile) {
  ScratchDir dir;
  // A folder where the file should be makes reading fail with a file-system error that is not
  // "does not exist", so Err must be set even though the state falls back.
  std::filesystem::create_directories(dir.At(".vexo/project.json"));  // a folder in its place
  ProjectState got = State(dir.path());
  EXPECT_EQ(got.State, kStateNotConfigured);
  EXPECT_TRUE(got.Err);
}

TEST(WriteMarkerTest, WritesTheStateFileAndTheIgnoreFile) {
  ScratchDir dir;
  auto marker = WriteMarker(dir.path(), "1.3.0", {});
  ASSERT_TRUE(marker.ok()) << marker.error().message();
  // The fresh id is 32 lower-case hex digits.
  EXPECT_TRUE(RE2::FullMatch(marker->ProjectID, "[0-9a-f]{32}")) << marker->ProjectID;
  EXPECT_EQ(Read(dir.At(".vexo/.gitignore")), "*\n");

  std::string text = Read(dir.At(".vexo/project.json"));
  // Pins the exact layout: member order, two-blank indent, an empty pack list written as [] and
  // the final line end.
  const char* pattern =
      R"re(\{\n  "projectId": "[0-9a-f]{32}",\n  "initializedAt": "(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))",\n)re"
      R"re(  "updatedAt": "(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))",\n  "vexoVersion": "1\.3\.0",\n)re"
      R"re(  "packs": \[\]\n\}\n)re";
  EXPECT_TRUE(RE2::FullMatch(text, pattern)) << text;

  struct stat st;
  ASSERT_EQ(::stat(dir.At(".vexo/project.json").c_str(), &st), 0);
  // Only the permission bits are compared, so the file type bits don't matter.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Only the two files: no temporary file is left behind.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.At(".vexo"))) {
    (void)e;
    ++entries;
  }
  // Exactly .gitignore and project.json; a temporary file left over from the write-then-rename
  // would make three.
  EXPECT_EQ(entries, 2);
}

TEST(WriteMarkerTest, KeepsTheIdentityAndRenewsTheRest) {
  ScratchDir dir;
  // A .gitignore that already exists must survive both writes unchanged.
  dir.Write(".vexo/.gitignore", "custom\n");
  auto t0 = std::chrono::system_clock::from_time_t(1700000000);
  auto first = WriteMarkerAt(dir.path(), "1.2.0", {{"pack", "1"}}, t0);
  ASSERT_TRUE(first.ok());
  // 61500 ms after t0 is cut to whole seconds, so updatedAt must equal t0 plus 61 s, while
  // initializedAt stays at t0.
  auto second = WriteMarkerAt(dir.path(), "1.3.0", {}, t0 + std::chrono::milliseconds(61500));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->ProjectID, first->ProjectID);
  EXPECT_EQ(second->InitializedAt, first->InitializedAt);
  EXPECT_NE(second->UpdatedAt, first->UpdatedAt);
  EXPECT_EQ(second->UpdatedAt, FormatRFC3339(t0 + std::chrono::seconds(61)));
  EXPECT_EQ(second->VexoVersion, "1.3.0");
  EXPECT_TRUE(second->Packs.empty());
  EXPECT_THAT(Read(dir.At(".vexo/project.json")), HasSubstr("\"packs\": []"));
  EXPECT_EQ(Read(dir.At(".vexo/.gitignore")), "custom\n");

  auto read = ReadMarker(dir.path());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->UpdatedAt, second->UpdatedAt);
}

TEST(WriteMarkerTest, ReplacesAnUnusableStateFileWithANewIdentity) {
  ScratchDir dir;
  // An empty projectId makes ReadMarker fail with "has no projectId", so the earlier file is not
  // reused and a fresh id is made.
  dir.Write(".vexo/project.json", R"({"projectId": ""})");
  auto marker = WriteMarker(dir.path(), "1.3.0", {});
  ASSERT_TRUE(marker.ok());
  EXPECT_EQ(marker->ProjectID.size(), 32u);
  EXPECT_TRUE(ReadMarker(dir.path()).ok());
}

TEST(WriteMarkerTest, StateFolderIgnoresItselfInGit) {
  // Skipped rather than failed where git is not installed.
  if (std::system("git --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no git";
  ScratchDir dir;
  dir.Write("src/a.p", "message 1.\n");
  ASSERT_TRUE(WriteMarker(dir.path(), "1.3.0", {}).ok());
  ASSERT_TRUE(Dir(dir.path(), {"cache", "schema", "dev"}).ok());
  // The repository is made after the state files, and --untracked-files=all lists every file, so a
  // .vexo entry would appear unless `.vexo/.gitignore` with "*" ignores the folder, itself
  // included.
  std::string cmd =
      "cd '" + dir.path() +
      "' && git init -q . && git status --porcelain --untracked-files=all > status.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string status = Read(dir.At("status.txt"));
  EXPECT_THAT(status, HasSubstr("src/a.p"));
  EXPECT_THAT(status, ::testing::Not(HasSubstr(".vexo")));
}

TEST(DirTest, MakesNestedFoldersUnderTheStateFolder) {
  ScratchDir dir;
  // Each element becomes one nested folder under `.vexo`, made with its missing parents.
  auto path = Dir(dir.path(), {"cache", "schema", "dev"});
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_EQ(*path, dir.At(".vexo/cache/schema/dev"));
  EXPECT_TRUE(std::filesystem::is_directory(*path));
  EXPECT_EQ(Read(dir.At(".vexo/.gitignore")), "*\n");
  EXPECT_EQ(OldWorkDir(dir.path()), dir.At(".vexo/work"));
}

TEST(DirTest, FailsWhenAFileIsInTheWay) {
  ScratchDir dir;
  // A file named `.vexo` blocks both Dir and WriteMarker.
  dir.Write(".vexo", "not a folder");
  EXPECT_FALSE(Dir(dir.path()).ok());
  EXPECT_FALSE(WriteMarker(dir.path(), "1.3.0", {}).ok());
}

TEST(DirTest, RefusesAFolderThatLeadsOutOfTheProject) {
  struct Case {
    const char* Name;
    const char* Link;    // a link made in the project before the call, to `Target`
    const char* Target;  // relative to the scratch folder
    std::vector<std::string> Elements;
    const char* Refusal;  // a part of the error; empty when the folder is made
  } cases[] = {
      {"linked cache folder",
       ".vexo/cache",
       "elsewhere",
       {"cache", "schema", "dev"},
       "is outside the project"},
      {"linked environment folder",
       ".vexo/cache/schema/dev",
       "elsewhere",
       {"cache", "schema", "dev"},
       "is outside the project"},
      {"climbing element", nullptr, nullptr, {"..", "..", "elsewhere"}, "is outside the project"},
      {"link inside the project", ".vexo/cache", "proj/kept", {"cache", "schema"}, ""},
      // The state folder itself is never a link, wherever it points.
      {"linked state folder", ".vexo", "elsewhere", {"cache"}, ".vexo is a symbolic link (to "},
      {"state folder linked into git", ".vexo", "proj/.git", {}, ".vexo is a symbolic link (to "},
      {"cache folder linked into git",
       ".vexo/cache",
       "proj/.git/hooks",
       {"cache", "schema"},
       "among git's own files"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    // The project is `proj` inside the scratch folder, so `elsewhere` lies outside it while
    // `proj/kept` lies inside.
    std::string root = dir.At("proj");
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(dir.At("elsewhere"));
    std::filesystem::create_directories(dir.At("proj/kept"));
    std::filesystem::create_directories(dir.At("proj/.git/hooks"));
    if (c.Link != nullptr) {
      std::filesystem::create_directories(std::filesystem::path(root + "/" + c.Link).parent_path());
      // The link target is absolute, taken from the scratch folder, not relative to the link.
      std::filesystem::create_directory_symlink(dir.At(c.Target), root + "/" + c.Link);
    }
    auto path = Dir(root, c.Elements);
    // Dir succeeds exactly when the case expects no refusal.
    EXPECT_EQ(path.ok(), *c.Refusal == 0) << c.Name;
    if (*c.Refusal) {
      EXPECT_THAT(path.error().message(), HasSubstr(c.Refusal)) << c.Name;
      // Whichever path was refused, nothing may have been written through it: `elsewhere` and the
      // hooks folder stay empty and git's folder gets no .gitignore.
      EXPECT_TRUE(std::filesystem::is_empty(dir.At("elsewhere"))) << c.Name;
      EXPECT_TRUE(std::filesystem::is_empty(dir.At("proj/.git/hooks"))) << c.Name;
      EXPECT_FALSE(std::filesystem::exists(dir.At("proj/.git/.gitignore"))) << c.Name;
    }
  }
}

// A committed .vexo link gives one error that says what to do, from the state too; init, which
// writes the state file, refuses with the same words.
TEST(StateTest, ALinkedStateFolderSaysItsRemedy) {
  ScratchDir dir;
  // If the link were followed, this file would read as a valid marker and the project would count
  // as enabled.
  dir.Write("proj/.git/project.json", R"({"projectId": "abc"})");
  // A relative link, so the error quotes ".git" exactly as the link holds it.
  std::filesystem::create_directory_symlink(".git", dir.At("proj/.vexo"));
  ProjectState got = State(dir.At("proj"));
  EXPECT_EQ(got.State, kStateNotConfigured);
  EXPECT_THAT(got.Err.message(), StartsWith(".vexo is a symbolic link (to \".git\")"));
  EXPECT_THAT(got.Err.message(), HasSubstr("Remove the link"));
  auto written = WriteMarker(dir.At("proj"), "1.3.0", {});
  ASSERT_FALSE(written.ok());
  // WriteMarker must refuse with the same text that State reports.
  EXPECT_EQ(written.error().message(), got.Err.message());
  // The file behind the link keeps its content, showing the refused write did not touch it.
  EXPECT_EQ(Read(dir.At("proj/.git/project.json")), R"({"projectId": "abc"})");
}

}  // namespace
}  // namespace vexo::project
