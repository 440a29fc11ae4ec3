#include "internal/deps/graph_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "internal/base/format.h"
#include "internal/deps/dependents.h"
#include "internal/platform/testkit.h"

namespace vexo::deps {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// A project whose files were all last changed an hour ago, as a project is between edits, with
// a PROPATH folder "lib" outside the root before the root.
struct CacheProject {
  platform::testkit::ScratchDir Dir;
  std::string Root = Dir.At("proj");
  std::string Lib = Dir.At("lib");
  CacheProject() {
    File("t.p", "");
    File("a.p", "RUN t.p.");
    File("gone.p", "RUN t.p.");
    File("x.p", "{inc/later.i}");
    fs::create_directories(Lib);
    Age();
  }
  void File(const std::string& rel, const std::string& text) { Dir.Write("proj/" + rel, text); }
  void Age() {
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& e : fs::recursive_directory_iterator(Dir.path())) {
      fs::last_write_time(e.path(), old);
    }
  }
  Options Opts() const { return {Root, {Lib, Root}}; }
  V Dependents(const std::string& target) const {
    auto r = Find(Root, {Lib, Root}, target, 0, 0);
    if (!r.ok()) return {r.error().message()};
    V out;
    for (const auto& d : r->Dependents) out.push_back(d.File);
    return out;
  }
};

TEST(GraphCacheTest, AGraphHoldsUntilAFileItReadChanges) {
  struct Case {
    std::string Name;
    std::function<void(CacheProject&)> Change;
    std::string Target;
    V Before, After;
  } cases[] = {
      {"edited",
       [](CacheProject& p) {
         p.File("t.p", "RUN a.p.");
         p.File("a.p", "");
       },
       "t.p",
       {"a.p", "gone.p"},
       {"gone.p"}},
      {"added",
       [](CacheProject& p) { p.File("sub/n.p", "RUN t.p."); },
       "t.p",
       {"a.p", "gone.p"},
       {"a.p", "gone.p", "sub/n.p"}},
      {"removed",
       [](CacheProject& p) { fs::remove(p.Root + "/gone.p"); },
       "t.p",
       {"a.p", "gone.p"},
       {"a.p"}},
      // A name that resolved to nothing, in a folder that didn't exist.
      {"include made",
       [](CacheProject& p) { p.File("inc/later.i", ""); },
       "inc/later.i",
       {"inc/later.i: no such file in the project or on PROPATH"},
       {"x.p"}},
      // A file in a PROPATH folder outside the root (never walked) that comes first.
      {"shadowed",
       [](CacheProject& p) { p.Dir.Write("lib/t.p", ""); },
       "t.p",
       {"a.p", "gone.p"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    CacheProject p;
    EXPECT_EQ(p.Dependents(c.Target), c.Before);
    Graph g = Graph::Load(p.Opts());
    EXPECT_TRUE(g.Unchanged());
    c.Change(p);
    EXPECT_FALSE(g.Unchanged());
    EXPECT_EQ(p.Dependents(c.Target), c.After);  // through the process's cache
  }
}

TEST(GraphCacheTest, AFileChangedJustBeforeTheLoadIsNotTrusted) {
  // Within a clock tick a second change can leave the modification time as it was, so a graph
  // that read such a file is loaded again next time.
  CacheProject p;
  Graph g = Graph::Load(p.Opts());
  EXPECT_TRUE(g.Unchanged());
  p.File("a.p", "RUN t.p. /* now */");
  Graph fresh = Graph::Load(p.Opts());
  EXPECT_FALSE(fresh.Unchanged());
  p.Age();
  EXPECT_TRUE(Graph::Load(p.Opts()).Unchanged());
}

TEST(GraphCacheTest, SeesAChangeAnywhereInALargeProject) {
  // Enough files that the check is split into runs of one folder and shared among threads: a
  // change to any one of them, or to the folder, is seen whichever run holds it.
  struct Case {
    std::string Name;
    std::function<void(CacheProject&)> Change;
  } cases[] = {
      {"first file's time",
       [](CacheProject& p) {
         fs::last_write_time(p.Root + "/many/f0000.p",
                             fs::file_time_type::clock::now() - std::chrono::hours(2));
       }},
      {"last file's size", [](CacheProject& p) { fs::resize_file(p.Root + "/many/f2099.p", 1); }},
      {"middle file removed", [](CacheProject& p) { fs::remove(p.Root + "/many/f1300.p"); }},
      {"file in a small folder", [](CacheProject& p) { fs::resize_file(p.Root + "/t.p", 3); }},
      {"other file added", [](CacheProject& p) { p.File("many/notes.txt", ""); }},
  };
  CacheProject p;
  for (int i = 0; i < 2100; ++i) p.File(base::Format("many/f%04d.p", i), "RUN t.p.");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    p.Age();  // the last case's change is old news
    Graph g = Graph::Load(p.Opts());
    ASSERT_GE(g.Files(), 2103u);
    EXPECT_TRUE(g.Unchanged());
    c.Change(p);
    EXPECT_FALSE(g.Unchanged());
  }
}

TEST(GraphCacheTest, KeepsTheLastGraphsUpToItsLimit) {
  CacheProject p1, p2, p3;
  GraphCache cache(2);
  EXPECT_EQ(cache.Get(p1.Opts())->Files(), 4u);
  {
    auto held = cache.Get(p2.Opts());
    p2.File("n.p", "");
    EXPECT_EQ(cache.Get(p3.Opts())->Files(), 4u);  // another project while p2's is held
    EXPECT_EQ(held->Files(), 4u);
  }
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.Get(p2.Opts())->Files(), 5u);
  EXPECT_EQ(cache.Get(p1.Opts())->Files(), 4u);  // dropped and loaded again
  EXPECT_EQ(cache.size(), 2u);
}

TEST(GraphCacheTest, AProjectIsLoadedWholeFromItsSecondRequestOn) {
  CacheProject p;
  GraphCache cache(2);
  EXPECT_FALSE(cache.GetKnown(p.Opts()).has_value());  // noted, not loaded
  auto second = cache.GetKnown(p.Opts());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)->Files(), 4u);
}

}  // namespace
}  // namespace vexo::deps
