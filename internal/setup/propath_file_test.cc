/*
 * Checks ReadPropath against real files in scratch folders: one mixed .propath traced entry by
 * entry, then a source-only file, malformed XML and a missing file.
 */
#include "internal/setup/propath_file.h"

#include <gtest/gtest.h>

#include "internal/platform/testkit.h"

namespace vexo::setup {
namespace {

TEST(ReadPropathTest, EntriesBecomeRootsAndPropath) {
  platform::testkit::ScratchDir dir;
  std::string root = dir.At("proj");
  // The sibling folder lets the prj entry "\shared\" resolve to "../shared", while "missing" has
  // no folder and becomes an unknown-location note.
  dir.Write("shared/.keep", "");
  dir.Write("proj/.propath", R"(<?xml version="1.0" encoding="UTF-8"?>
<propathentries>
  <propathentry kind="src" path="@{ROOT}/src" env="all" platform="All"/>
  <propathentry kind="src" path="src" />
  <propathentry kind="con" path="whatever"/>
  <propathentry kind="lib" path="@{WORK}"/>
  <propathentry kind="lib" path="@{WORK}/lib"/>
  <propathentry kind="lib" path="@{DLC}/tty/netlib"/>
  <propathentry kind="lib" path="lib\gui" env="gui"/>
  <propathentry kind="lib" path="lib\unix" platform="Unix"/>
  <propathentry kind="lib" path="lib\linux" env="TTY" platform="linux"/>
  <propathentry kind="lib" path="lib\win" env="TTY" platform="windows"/>
  <propathentry kind="prj" path="\shared\"/>
  <propathentry kind="prj" path="missing"/>
  <propathentry kind="lib" path="C:\OpenEdge\gui"/>
</propathentries>)");
  auto r = ReadPropath(root);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(*r);
  const DevStudioPropath& p = **r;
  EXPECT_EQ(p.SourceRoots, std::vector<std::string>{"src"});
  // Order follows the file: the second "src" is a duplicate, and the con, gui, WORK, DLC and
  // missing entries drop out. The expectations take this machine's platform names to include unix
  // and linux but not windows.
  EXPECT_EQ(p.Propath, (std::vector<std::string>{"src", "lib/unix", "lib/linux", "../shared",
                                                 "C:/OpenEdge/gui"}));
  // Notes come in entry order, with skipped entries and outside-project paths interleaved; @{WORK}
  // alone is dropped silently.
  EXPECT_EQ(p.Notes, (std::vector<std::string>{
                         R"(.propath: entry "@{WORK}/lib" skipped (unknown location))",
                         R"(.propath: entry "@{DLC}/tty/netlib" skipped (unknown location))",
                         ".propath: ../shared is outside the project, so it's specific to this "
                         "machine",
                         R"(.propath: entry "missing" skipped (unknown location))",
                         ".propath: C:/OpenEdge/gui is outside the project, so it's specific to "
                         "this machine"}));
}

TEST(ReadPropathTest, OnlySourceFoldersGiveNoPropath) {
  platform::testkit::ScratchDir dir;
  std::string root = dir.At("proj");
  dir.Write(
      "proj/.propath",
      R"(<x><propathentry kind="src" path="src"/><propathentry kind="src" path="test"/></x>)");
  auto r = ReadPropath(root);
  ASSERT_TRUE(r.ok() && *r);
  EXPECT_EQ((*r)->SourceRoots, (std::vector<std::string>{"src", "test"}));
  // With only src entries, ReadPropath clears the Propath.
  EXPECT_TRUE((*r)->Propath.empty());

  // Unclosed XML must fail, with a message starting with the .propath prefix.
  dir.Write("proj/.propath", "<not closed");
  auto bad = ReadPropath(root);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind(".propath: ", 0), 0u);

  // A folder without a .propath gives success holding no value.
  platform::testkit::ScratchDir empty;
  auto none = ReadPropath(empty.path());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace vexo::setup
