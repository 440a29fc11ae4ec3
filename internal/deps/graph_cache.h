// The dependency graphs kept between requests, so that a repeated query on an unchanged project
// costs the metadata check of its files rather than resolving every reference again.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/deps/graph.h"

namespace vexo::deps {

/// The last graphs loaded, one per root and PROPATH, at most `limit` of them (the least recently
/// used is dropped beyond that). A graph is served again while Unchanged, else loaded anew.
///
/// Thread-safety: Get may be called from any thread. A Lease gives its holder the graph alone
/// until the lease is dropped, because queries write the graph's resolution cache: requests for
/// the same root and PROPATH wait for one another (and a graph is loaded once for them all), those
/// for other projects run side by side. A lease stays valid when its graph is dropped from the
/// cache meanwhile.
class GraphCache {
 public:
  explicit GraphCache(size_t limit);
  ~GraphCache();
  GraphCache(const GraphCache&) = delete;
  GraphCache& operator=(const GraphCache&) = delete;

  struct Slot;
  /// Exclusive use of one cached graph.
  class Lease {
   public:
    Graph& operator*() const;
    Graph* operator->() const { return &**this; }

   private:
    friend class GraphCache;
    std::shared_ptr<Slot> slot_;
    std::unique_lock<std::mutex> lock_;
  };

  /// The graph of `opts`, loaded when none is held or a file it read has changed. Never fails
  /// (see Graph::Load).
  Lease Get(const Options& opts);
  /// Get for a project asked for before; none the first time (which is noted, so that the next
  /// request loads the graph): a single query is answered more cheaply without a whole graph
  /// (Graph::LoadToward), and a graph pays from the second on.
  std::optional<Lease> GetKnown(const Options& opts);
  /// The graphs held now.
  size_t size() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::optional<Lease> Take(const Options& opts, bool known_only);
};

/// The process's graphs: a few projects and environments served side by side.
inline constexpr size_t kGraphCacheSize = 4;

/// The process's graph cache.
GraphCache& SharedGraphs();

}  // namespace vexo::deps
