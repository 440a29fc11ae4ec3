// Hints to the operating system about how memory will be used.
#pragma once

#include <cstddef>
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

}  // namespace vexo::platform
