#include "internal/base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vexo::base {
namespace {

// The test reads runs of ASCII eight bytes at a time: a bad byte is found wherever it stands
// against those words, and a sequence that crosses one is read whole.
TEST(UTF8Test, IsValidUTF8FindsABadByteAtAnyOffset) {
  struct Case {
    std::string Tail;
    bool Valid;
  } cases[] = {
      {"", true},
      {"\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xe9", false},
      {"\xc3\x28", false},
      {"\xe2\x82", false},
      {"\xed\xa0\x80", false},  // a surrogate
  };
  for (const auto& c : cases) {
    for (size_t lead = 0; lead < 20; ++lead) {
      std::string text = std::string(lead, 'a') + c.Tail + std::string(lead % 9, 'b');
      EXPECT_EQ(IsValidUTF8(text), c.Valid) << lead << " " << text;
    }
  }
}

}  // namespace
}  // namespace vexo::base
