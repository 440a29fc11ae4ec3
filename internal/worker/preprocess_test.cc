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
    std::string file;
    std::string text;
    int64_t lines;
    bool inline_content;
  } cases[] = {
      {"src/app/exact.p", std::string(kMaxInlinePreprocessed - 2, 'a') + "\nb", 2, true},
      {"src/app/over.p", std::string(kMaxInlinePreprocessed, 'a') + "\n", 1, false},
  };
  for (const auto& c : cases) {
    f.project.File(c.file, "MESSAGE \"x\".\n");
    f.project.File(c.file + ".standin-preprocess", c.text);
    auto r = Preprocess(base::Context::Background(), *f.session, c.file);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->success);
    EXPECT_EQ(r->bytes, static_cast<int64_t>(c.text.size()));
    EXPECT_EQ(r->lines, c.lines);
    EXPECT_EQ(!r->content.empty(), c.inline_content) << c.file;
    // The file lies in the project's work folder under the file's own relative path.
    EXPECT_TRUE(r->output.ends_with("/preprocess/" + c.file)) << r->output;
    EXPECT_EQ(r->output.rfind(work.path(), 0), 0u) << r->output;
    auto written = platform::ReadFile(r->output);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, c.text);
  }
  // A second run replaces the file.
  f.project.File("src/app/exact.p.standin-preprocess", "short\n");
  auto again = Preprocess(base::Context::Background(), *f.session, "src/app/exact.p");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->content, "short\n");
  EXPECT_EQ(*platform::ReadFile(again->output), "short\n");
}

}  // namespace
}  // namespace vexo::worker
