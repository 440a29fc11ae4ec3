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
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
  // Only a hint: a refusal leaves the block on small pages.
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

void* Arena::Allocate(size_t n, size_t align) {
  size_t at = (used_ + align - 1) & ~(align - 1);
  if (blocks_.empty() || at > size_ || size_ - at < n) {
    const size_t size = blocks_.empty() ? std::max({n, expected_, kMinBlock})
                                        : std::max({n, total_ / 2, kMinBlock});
    auto* p = static_cast<char*>(std::malloc(size));
    if (p == nullptr) return nullptr;
    AdviseHugePages(p, size);
    blocks_.emplace_back(p);
    size_ = size;
    total_ += size;
    at = 0;  // malloc aligns for any object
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
