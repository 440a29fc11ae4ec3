// Hints to the operating system about how memory will be used.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vexo::platform {

/// Asks for huge pages over the whole 2 MB pages inside [p, p+n), a block about to be written
/// front to back. Where every first write to a small page costs a fault (dearly under some
/// hypervisors) those faults, not the work, take most of the time of filling a large block.
/// Blocks under 4 MB are left alone; where the system has no such hint this does nothing.
void AdviseHugePages(void* p, size_t n);

/// Blocks of memory kept for reuse: memory the process already touched costs no page faults,
/// which dominate filling large blocks where each fault is dear. Blocks are kept by size and
/// handed out again for requests of exactly that size; at most `limit` bytes wait, beyond which
/// a block given back is freed. Thread-safe.
class KeptBlocks {
 public:
  explicit KeptBlocks(size_t limit) : limit_(limit) {}
  KeptBlocks(const KeptBlocks&) = delete;
  KeptBlocks& operator=(const KeptBlocks&) = delete;

  /// A block of `size` bytes: a kept one, else a new one from std::malloc (null when the system
  /// has no memory).
  void* Take(size_t size);
  /// Keeps `p`, a block of `size` bytes from Take, or frees it when the limit is reached.
  void Give(void* p, size_t size);

 private:
  const size_t limit_;
  std::mutex mu_;
  std::unordered_map<size_t, std::vector<void*>> free_;  // by size; guarded by mu_
  size_t kept_ = 0;                                      // guarded by mu_
};

/// Memory handed out front to back from a few large blocks and given back all at once when the
/// arena ends, for a structure built once and freed whole: one large block instead of many
/// small ones costs one allocation, and on huge pages few faults. Objects placed here are never
/// destroyed one by one, so place only trivially destructible ones. Blocks are not kept after
/// the arena ends. Movable; the memory handed out stays where it is when the arena moves.
/// Not thread-safe.
class Arena {
 public:
  /// `expected`: the bytes the owner expects to ask for, the size of the first block.
  explicit Arena(size_t expected = 0) : expected_(expected) {}

  /// `n` bytes aligned to `align` (a power of two), or null when the system has no memory. A
  /// request that does not fit the current block takes a new one of at least half of all
  /// blocks so far: a misjudged expectation costs few blocks, and the memory stays within about
  /// twice what was asked for. Blocks of 4 MB and more are whole huge pages.
  void* Allocate(size_t n, size_t align);

  /// Bytes in the arena's blocks.
  size_t Size() const { return total_; }

 private:
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  static constexpr size_t kMinBlock = size_t{4} << 10;

  std::vector<std::unique_ptr<char, Free>> blocks_;
  size_t expected_;
  size_t used_ = 0;  // bytes handed out from the last block
  size_t size_ = 0;  // the last block's size
  size_t total_ = 0;
};

}  // namespace vexo::platform
