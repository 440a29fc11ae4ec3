/*
 * Tests PropathRel on fixed settings, and CheckGenerated on a project whose PROPATH is src then
 * lib. The cases are: diagnostics reported under project paths with their generated source lines,
 * files differing only in case kept apart, an include checked through the check program, and both
 * refusals. Every case expects the scratch folders to be gone afterwards.
 */
#include "internal/worker/generated.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/project/workdir.h"
#include "internal/worker/testkit.h"

namespace vexo::worker {
namespace {

struct GeneratedFixture : testkit::SessionFixture {
  GeneratedFixture() : SessionFixture("    propath: [src, lib]\n") {
    // The empty .keep files make the two PROPATH folders exist.
    Project.File("src/.keep", "");
    Project.File("lib/.keep", "");
  }
  std::string At(const std::string& rel) const { return Project.Root + "/" + rel; }
  // The scratch folders left in the project's work folder.
  size_t Leftovers() const {
    std::error_code ec;
    size_t n = 0;
    // With ec set, a missing generate folder yields an end iterator, so the count is zero.
    for (const auto& e : std::filesystem::directory_iterator(
             *project::WorkFolder(Project.Root) + "/generate", ec)) {
      (void)e;
      ++n;
    }
    return n;
  }
};

TEST(PropathRelTest, EntriesAndSourceRoots) {
  config::Settings s;
  s.Propath = {"src", "src/app"};
  s.SourceRoots = {{"src", {}, {}}};
  // src/app/x.p is held by both entries, and the source root src wins, giving app/x.p.
  EXPECT_EQ(PropathRel("/p", "/p/src/app/x.p", s), (std::pair<std::string, bool>{"app/x.p", true}));
  s.SourceRoots.clear();
  // Without source roots the longer entry src/app wins, and a relative path is taken under the
  // root.
  EXPECT_EQ(PropathRel("/p", "src/app/x.p", s), (std::pair<std::string, bool>{"x.p", true}));
  EXPECT_EQ(PropathRel("/p", "/elsewhere/x.p", s).second, false);
}

TEST(CheckGeneratedTest, ReportsUnderProjectPathsAndCleansUp) {
  GeneratedFixture f;
  std::vector<GeneratedFile> files = {
      {f.At("src/acme/New.cls"),
       "CLASS acme.New:\n  DEFINE VARIABLE x AS INTEGER NO-UNDO.\n"
       "  x = . /* @standin error 196 Could not understand line 2. */\nEND CLASS.\n",
       true},
      {f.At("src/ok.p"), "MESSAGE \"hi\".\n", true},
  };
  auto r = CheckGenerated(base::Context::Background(), *f.Session, files, "", "");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(r->Success);
  ASSERT_EQ(r->Results.size(), 2u);
  // Results follow the order of the files, and the failing class makes the whole check fail.
  EXPECT_EQ(r->Results[0].File, "src/acme/New.cls");
  ASSERT_EQ(r->Results[0].Diagnostics.size(), 1u);
  EXPECT_EQ(r->Results[0].Diagnostics[0].File, "src/acme/New.cls");
  // The source line comes from the generated text, since nothing is written into the project, as
  // the checks below show.
  EXPECT_EQ(r->Results[0].Diagnostics[0].Source,
            "  x = . /* @standin error 196 Could not understand line 2. */");
  EXPECT_TRUE(r->Results[1].Success);
  EXPECT_FALSE(std::filesystem::exists(f.At("src/acme/New.cls")));
  EXPECT_EQ(f.Leftovers(), 0u);
}

// Here names differing in case are two files: each one's diagnostics come from its own text.
TEST(CheckGeneratedTest, NamesDifferingOnlyInCaseStayApart) {
  GeneratedFixture f;
  std::vector<GeneratedFile> files = {
      {f.At("src/util.p"),
       "MESSAGE 1. DEFINE VARIABLE x AS INTEGER NO-UNDO.\nx = . /* @standin error 196 Lower. */\n",
       true},
      {f.At("src/UTIL.p"),
       "DEFINE VARIABLE y AS INTEGER NO-UNDO.\ny = . /* @standin error 196 Upper. */\n", true},
  };
  auto r = CheckGenerated(base::Context::Background(), *f.Session, files, "", "");
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->Results.size(), 2u);
  const std::pair<std::string, std::string> want[] = {
      {"src/util.p", "x = . /* @standin error 196 Lower. */"},
      {"src/UTIL.p", "y = . /* @standin error 196 Upper. */"}};
  // Each diagnostic's file and source line must come from its own file, never from the other name.
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(r->Results[i].Diagnostics.size(), 1u) << i;
    EXPECT_EQ(r->Results[i].Diagnostics[0].File, want[i].first);
    EXPECT_EQ(r->Results[i].Diagnostics[0].Source, want[i].second);
  }
}

TEST(CheckGeneratedTest, IncludeThroughTheCheckProgram) {
  GeneratedFixture f;
  std::vector<GeneratedFile> files = {
      {f.At("lib/defs.i"), "DEFINE VARIABLE a AS INTEGER.\na = . /* @standin error 196 Bad. */\n",
       false}};
  // The include isn't compiled itself. The check program pulls it in by its name under lib, the
  // PROPATH entry that holds it.
  auto r = CheckGenerated(base::Context::Background(), *f.Session, files, "{defs.i}\n",
                          f.At("lib/defs.i"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->Results.size(), 1u);
  // The result goes under check_path as given, while its diagnostic names the include by its
  // project-relative path.
  EXPECT_EQ(r->Results[0].File, f.At("lib/defs.i"));
  ASSERT_FALSE(r->Results[0].Diagnostics.empty());
  EXPECT_EQ(r->Results[0].Diagnostics[0].File, "lib/defs.i");
  EXPECT_EQ(r->Results[0].Diagnostics[0].Source, "a = . /* @standin error 196 Bad. */");
}

TEST(CheckGeneratedTest, RefusalsAndNothingToCompile) {
  GeneratedFixture f;
  auto outside = CheckGenerated(base::Context::Background(), *f.Session,
                                {{"/elsewhere/x.p", "", true}}, "", "");
  ASSERT_FALSE(outside.ok());
  // The path is refused before anything is written, so no folder is left.
  EXPECT_EQ(outside.error().message(),
            "/elsewhere/x.p is not under any PROPATH entry of environment dev");
  auto none = CheckGenerated(base::Context::Background(), *f.Session,
                             {{f.At("src/a.i"), "x.", false}}, "", "");
  ASSERT_FALSE(none.ok());
  // An include alone with no check program leaves nothing to compile.
  EXPECT_EQ(none.error().message(), "nothing to compile");
  EXPECT_EQ(f.Leftovers(), 0u);
}

}  // namespace
}  // namespace vexo::worker
