#include "internal/platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace vexo::platform {
namespace {

bool Aligned(const void* p, size_t align) { return reinterpret_cast<uintptr_t>(p) % align == 0; }

TEST(ArenaTest, HandsOutAlignedDisjointMemoryPastItsExpectation) {
  struct Want {
    size_t Size, Align;
  };
  // Odd sizes between aligned ones, a request larger than the first block, and one that takes
  // a block of whole huge pages.
  const std::vector<Want> wants = {{1, 1},    {3, 64},    {7, 8},        {100, 16},
                                   {5, 4096}, {9000, 64}, {1, 2},        {5 << 20, 64},
                                   {17, 8},   {64, 64},   {200 << 10, 1}};
  Arena arena(64);
  std::vector<std::pair<char*, size_t>> got;
  for (size_t i = 0; i < wants.size(); ++i) {
    auto* p = static_cast<char*>(arena.Allocate(wants[i].Size, wants[i].Align));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(Aligned(p, wants[i].Align)) << i;
    std::memset(p, static_cast<int>(i + 1), wants[i].Size);
    got.emplace_back(p, wants[i].Size);
  }
  // Each block keeps what was written into it: nothing handed out overlaps.
  for (size_t i = 0; i < got.size(); ++i) {
    for (size_t j = 0; j < got[i].second; j += 511) {
      ASSERT_EQ(got[i].first[j], static_cast<char>(i + 1)) << i;
    }
  }
  EXPECT_GE(arena.Size(), size_t{5} << 20);

  // Moving the arena leaves the memory where it is.
  Arena moved = std::move(arena);
  EXPECT_EQ(got[0].first[0], 1);
  EXPECT_NE(moved.Allocate(8, 8), nullptr);
}

}  // namespace
}  // namespace vexo::platform
