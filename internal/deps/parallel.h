// The deps package's passes over many files, shared among a few threads.
#pragma once

#include <cstddef>
#include <functional>

namespace vexo::deps {

/// The threads a pass over `items` items takes: one per processor, at most 8, and none more than
/// the items, or than one per `per_thread` of them when that is fewer (threads only pay for
/// enough work). At least 1.
size_t PassThreads(size_t items, size_t per_thread = 1);

/// Calls `fn(i)` for every i from 0 to n - 1 on `threads` threads (the caller's among them), each
/// taking the next i when done with the last, and returns when every call has returned. The
/// calls' order is not fixed: a caller that needs one writes each result to its own place.
void ParallelFor(size_t n, size_t threads, const std::function<void(size_t)>& fn);
/// The same, `fn(i, worker)` told which of the threads calls it (0 to threads - 1), for what a
/// thread keeps from one call to the next.
void ParallelFor(size_t n, size_t threads, const std::function<void(size_t, size_t)>& fn);

}  // namespace vexo::deps
