#include "internal/abl/token.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <utility>

namespace vexo::abl {
namespace {

Token Numbered(size_t i) {
  Token t;
  t.Line = static_cast<int>(i);
  t.Col = static_cast<int>(i % 1000) + 1;
  return t;
}

// Lists grow from small to large blocks, shrink back and are copied and moved; every token must
// survive each move between blocks, and a new list must not hold on to another list's tokens.
TEST(TokenVectorTest, KeepsTokensAcrossBlockSizes) {
  const size_t n = (size_t{20} << 20) / sizeof(Token);
  for (int round = 0; round < 2; ++round) {  // the second round may take the first's blocks
    TokenVector v;
    for (size_t i = 0; i < n; ++i) v.push_back(Numbered(i));
    ASSERT_EQ(v.size(), n);
    for (size_t i = 0; i < n; i += 997) ASSERT_EQ(v[i], Numbered(i)) << i;
    v.resize(5000);
    v.shrink_to_fit();
    EXPECT_GE(v.capacity(), v.size());
    TokenVector copy = v;
    TokenVector moved = std::move(v);
    for (size_t i = 0; i < 5000; ++i) {
      ASSERT_EQ(copy[i], Numbered(i)) << i;
      ASSERT_EQ(moved[i], Numbered(i)) << i;
    }
    moved.resize(10);
    moved.shrink_to_fit();
    EXPECT_EQ(moved.capacity(), 10u);
    EXPECT_EQ(moved.back(), Numbered(9));
    moved.resize(0);
    moved.shrink_to_fit();
    EXPECT_TRUE(moved.empty());
  }
  TokenVector fresh;
  fresh.resize(4000);  // a reused block comes back with default tokens, not old ones
  for (const Token& t : fresh) ASSERT_EQ(t, Token());
}

}  // namespace
}  // namespace vexo::abl
