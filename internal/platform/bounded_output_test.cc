/*
 * Exercises BoundedOutput with a limit that is never reached, one that is passed many times over,
 * and limits of 4 and 0 for the placement of the cut line.
 */
#include "internal/platform/bounded_output.h"

#include <gtest/gtest.h>

namespace vexo::platform {
namespace {

TEST(BoundedOutputTest, KeepsEverythingUnderTheLimit) {
  BoundedOutput out(10);
  out.Write("abc");
  out.Write("defghij");
  // A limit of 10 splits into a head "abcde" and a tail "fghij"; Tail(100) joins them because
  // nothing was cut.
  EXPECT_EQ(out.Text(), "abcdefghij");
  EXPECT_EQ(out.cut(), 0);
  EXPECT_EQ(out.Tail(4), "ghij");
  EXPECT_EQ(out.Tail(100), "abcdefghij");
}

TEST(BoundedOutputTest, KeepsHeadAndTailAndCountsTheCut) {
  // Many small writes and one large write must give the same result.
  for (bool one_write : {false, true}) {
    BoundedOutput out(8);
    std::string all;
    for (int i = 0; i < 1000; ++i) all += static_cast<char>('a' + i % 26);
    if (one_write) {
      out.Write(all);
    } else {
      for (char c : all) out.Write(std::string_view(&c, 1));
    }
    EXPECT_EQ(out.total(), 1000);
    // A limit of 8 keeps a head of 4 and a tail of 4, so 1000 - 8 = 992 bytes are cut.
    EXPECT_EQ(out.cut(), 992);
    EXPECT_EQ(out.Text(), all.substr(0, 4) + "\n... 992 bytes cut ...\n" + all.substr(996));
    EXPECT_EQ(out.Tail(2), all.substr(998));
    EXPECT_EQ(out.Tail(100), all.substr(996));  // never reaches across the cut
  }
}

TEST(BoundedOutputTest, CutLineFollowsALineEnd) {
  BoundedOutput out(4);
  out.Write("a\nbcdefg\n");
  // The head "a\n" already ends a line, so no line end is added; the 7 bytes left over leave the
  // tail "g\n" and a cut of 9 - 4 = 5.
  EXPECT_EQ(out.Text(), "a\n... 5 bytes cut ...\ng\n");
  BoundedOutput none(0);
  none.Write("xyz");
  EXPECT_EQ(none.Text(), "... 3 bytes cut ...\n");
  EXPECT_EQ(none.Tail(2), "");
}

}  // namespace
}  // namespace vexo::platform
