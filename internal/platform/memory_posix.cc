/*
 * Provides the POSIX side of the memory hints. AdviseHugePages advises only the whole 2 MB pages
 * inside a range. Arena::Allocate moves an offset through its last block and opens a larger block
 * when a request does not fit. KeptBlocks keeps given-back blocks in per-size lists behind one
 * mutex.
 */
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "internal/platform/memory.h"

namespace vexo::platform {

void AdviseHugePages(void* p, size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (n < 2 * kHuge) return;
  // begin rounds p up to a 2 MB boundary and end rounds p+n down: p at 1 MB with n of 5 MB advises
  // 2 MB to 6 MB.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
  // Only a hint: a refusal leaves the block on small pages.
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}  // namespace

void* Arena::Allocate(size_t n, size_t align) {
  auto offset = [align](const char* base, size_t used) {
    const auto at = reinterpret_cast<uintptr_t>(base) + used;
    // The mask rounds up correctly only when align is a power of two.
    return used + (((at + align - 1) & ~(align - 1)) - at);
  };
  size_t at = blocks_.empty() ? 0 : offset(blocks_.back().get(), used_);
  // at exceeds size_ when alignment padding alone passes the block's end, and size_ - at would
  // then wrap.
  if (blocks_.empty() || at > size_ || size_ - at < n) {
    size_t size = blocks_.empty() ? std::max({n + align - 1, expected_, kMinBlock})
                                  : std::max({n + align - 1, total_ / 2, kMinBlock});
    char* p;
    if (size >= 2 * kHugePage) {
      // Whole huge pages only: a block's unaligned ends would otherwise fault page by page,
      // up to a thousand faults a block.
      size = (size + kHugePage - 1) & ~(kHugePage - 1);
      p = static_cast<char*>(std::aligned_alloc(kHugePage, size));
    } else {
      p = static_cast<char*>(std::malloc(size));
    }
    if (p == nullptr) return nullptr;
    AdviseHugePages(p, size);
    blocks_.emplace_back(p);
    size_ = size;
    total_ += size;
    at = offset(p, 0);
  }
  used_ = at + n;
  return blocks_.back().get() + at;
}

void* KeptBlocks::Take(size_t size) {
  {
    std::lock_guard lock(mu_);
    if (auto it = free_.find(size); it != free_.end() && !it->second.empty()) {
      void* p = it->second.back();
      it->second.pop_back();
      kept_ -= size;
      return p;
    }
  }
  // A miss calls malloc after the lock is released.
  return std::malloc(size);
}

void KeptBlocks::Give(void* p, size_t size) {
  if (p == nullptr) return;
  {
    std::lock_guard lock(mu_);
    if (kept_ + size <= limit_) {
      free_[size].push_back(p);
      kept_ += size;
      return;
    }
  }
  std::free(p);
}

}  // namespace vexo::platform
