#include "internal/ref/lzx.h"

#include <gtest/gtest.h>

#include "internal/ref/testkit.h"

namespace vexo::ref {
namespace {

TEST(LzxDecodeTest, RoundTripsVerbatim) {
  const std::string data = testkit::SampleText(100000);
  testkit::LzxStream s = testkit::EncodeLzx(data, 16, 0);
  auto out = LzxDecode(s.bytes, 16, data.size());
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out, data);
}

}  // namespace
}  // namespace vexo::ref
