/*
 * Checks round trips for zero to three bytes and for non-ASCII bytes, and that a wrong length,
 * misplaced padding, a character outside the alphabet or padding before the end is refused.
 */
#include "internal/base/base64.h"

#include <gtest/gtest.h>

namespace vexo::base {
namespace {

TEST(Base64Test, RoundTripsAndRefusesBadInput) {
  struct Case {
    std::string Plain, Encoded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xe9\xff", "6f8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.Plain), c.Encoded);
    auto d = Base64Decode(c.Encoded);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, c.Plain);
  }
  for (const char* bad : {"Zg=", "Z===", "Zm9v!A==", "=Zg=", "Zg==Zg=="}) {
    EXPECT_FALSE(Base64Decode(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace vexo::base
