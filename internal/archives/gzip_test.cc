/*
 * Round-trips gzip data of several sizes and checks that cut or foreign input fails.
 */
#include "internal/archives/gzip.h"

#include <gtest/gtest.h>

namespace vexo::archives {
namespace {

TEST(GzipTest, RoundTripsEmptySmallAndLargerThanOneBuffer) {
  std::string large;
  // About 200000 bytes exceed Gunzip's 64 KiB buffer, so several inflate calls are needed.
  for (int i = 0; large.size() < 200000; ++i) large += std::to_string(i * 7919) + ",";
  // The 11-byte value holds a zero byte, so its length must come from the string itself.
  for (const std::string& data : {std::string(), std::string("hello\0world", 11), large}) {
    auto packed = Gzip(data);
    ASSERT_TRUE(packed.ok()) << packed.error().message();
    ASSERT_GE(packed->size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>((*packed)[0]), 0x1f);  // the gzip magic
    auto back = Gunzip(*packed);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, data);
  }
}

TEST(GzipTest, CutAndDamagedStreamsAreErrors) {
  auto packed = Gzip(std::string(5000, 'x') + "tail");
  ASSERT_TRUE(packed.ok());
  // Half a stream lacks its end, so inflate runs out of input.
  auto cut = Gunzip(std::string_view(*packed).substr(0, packed->size() / 2));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().message(), "gzip: unexpected end of data");
  auto bad = Gunzip("not a gzip stream at all");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message().starts_with("gzip: ")) << bad.error().message();
}

}  // namespace
}  // namespace vexo::archives
