/*
 * Runs Preprocess on a session fixture where each case gives a source file and a second file whose
 * content the test expects back as the preprocessed text. It checks the reported bytes and lines,
 * whether the text is returned inline, where the output lands, and that a later run overwrites it.
 */
#include "internal/worker/preprocess.h"

#include <gtest/gtest.h>

#include "internal/platform/fs.h"
#include "internal/worker/testkit.h"

namespace vexo::worker {
namespace {

TEST(PreprocessTest, WritesTheTextIntoTheWorkFolderAndReturnsSmallOnesInline) {
  testkit::WorkRoot work;
  testkit::SessionFixture f;
  struct Case {
    std::string File;
    std::string Text;
    int64_t Lines;
    // Case "exact" holds 32,766 bytes, "\n" and "b", which is 32,768 bytes and exactly the inline
    // limit, with 2 lines. Case "over" holds 32,769 bytes, one past the limit, with 1 line.
    bool InlineContent;
  } cases[] = {
      {"src/app/exact.p", std::string(kMaxInlinePreprocessed - 2, 'a') + "\nb", 2, true},
      {"src/app/over.p", std::string(kMaxInlinePreprocessed, 'a') + "\n", 1, false},
  };
  for (const auto& c : cases) {
    f.Project.File(c.File, "MESSAGE \"x\".\n");
    f.Project.File(c.File + ".standin-preprocess", c.Text);
    auto r = Preprocess(base::Context::Background(), *f.Session, c.File);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->Success);
    EXPECT_EQ(r->Bytes, static_cast<int64_t>(c.Text.size()));
    EXPECT_EQ(r->Lines, c.Lines);
    EXPECT_EQ(!r->Content.empty(), c.InlineContent) << c.File;
    // The file lies in the project's work folder under the file's own relative path.
    EXPECT_TRUE(r->Output.ends_with("/preprocess/" + c.File)) << r->Output;
    // A prefix match at offset 0 confirms the output lies under the test's work root.
    EXPECT_EQ(r->Output.rfind(work.path(), 0), 0u) << r->Output;
    auto written = platform::ReadFile(r->Output);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, c.Text);
  }
  // A second run replaces the file.
  f.Project.File("src/app/exact.p.standin-preprocess", "short\n");
  auto again = Preprocess(base::Context::Background(), *f.Session, "src/app/exact.p");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->Content, "short\n");
  EXPECT_EQ(*platform::ReadFile(again->Output), "short\n");
}

}  // namespace
}  // namespace vexo::worker
