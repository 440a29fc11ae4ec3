// The worker pool and usage index set of a command that reads usage indexes.
#pragma once

#include <memory>

#include "internal/usages/indexes.h"
#include "internal/worker/pool.h"

namespace vexo::cli {

/// A command's pool and usage index set, closed in that order (set first) on every way out.
/// Not shared between threads.
struct IndexedPool {
  std::shared_ptr<worker::Pool> Pool = worker::NewPool();
  std::shared_ptr<usages::Indexes> Indexes = usages::NewIndexes(Pool);
  ~IndexedPool() {
    Indexes->Close();
    Pool->Close();
    Indexes.reset();  // waits for a build still running, which the closed pool ends
  }
};

}  // namespace vexo::cli
