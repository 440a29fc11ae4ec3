// The worker pool and usage index set of a command that reads usage indexes.
#pragma once

#include <memory>

#include "internal/usages/indexes.h"
#include "internal/worker/pool.h"

namespace vexo::cli {

/// A command's pool and usage index set, closed in that order (set first) on every way out.
/// Not shared between threads.
struct IndexedPool {
  std::shared_ptr<worker::Pool> pool = worker::NewPool();
  std::shared_ptr<usages::Indexes> indexes = usages::NewIndexes(pool);
  ~IndexedPool() {
    indexes->Close();
    pool->Close();
    indexes.reset();  // waits for a build still running, which the closed pool ends
  }
};

}  // namespace vexo::cli
