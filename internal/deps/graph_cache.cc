#include "internal/deps/graph_cache.h"

#include <list>
#include <optional>

namespace vexo::deps {

struct GraphCache::Slot {
  std::string Key;
  std::mutex Mu;                     // held by the lease
  std::optional<deps::Graph> Graph;  // guarded by mu
};

struct GraphCache::Impl {
  size_t Limit;
  mutable std::mutex Mu;                   // guards `slots`
  std::list<std::shared_ptr<Slot>> Slots;  // most recently used first
};

GraphCache::GraphCache(size_t limit) : impl_(std::make_unique<Impl>()) {
  impl_->Limit = limit > 0 ? limit : 1;
}

GraphCache::~GraphCache() = default;

Graph& GraphCache::Lease::operator*() const { return *slot_->Graph; }

size_t GraphCache::size() const {
  std::lock_guard lock(impl_->Mu);
  return impl_->Slots.size();
}

GraphCache::Lease GraphCache::Get(const Options& opts) { return *Take(opts, false); }

std::optional<GraphCache::Lease> GraphCache::GetKnown(const Options& opts) {
  return Take(opts, true);
}

std::optional<GraphCache::Lease> GraphCache::Take(const Options& opts, bool known_only) {
  // The key: the root, the PROPATH folders and where the graph may look, each ended by a byte
  // no path holds.
  std::string key = opts.Root + '\0';
  for (const auto& p : opts.Propath) key += p + '\0';
  key += '\0';
  for (const auto& p : opts.Look) key += p + '\0';
  Lease lease;
  {
    std::lock_guard lock(impl_->Mu);
    auto& slots = impl_->Slots;
    auto it = slots.begin();
    while (it != slots.end() && (*it)->Key != key) ++it;
    const bool known = it != slots.end();
    if (known) {
      slots.splice(slots.begin(), slots, it);
    } else {
      slots.push_front(std::make_shared<Slot>());
      slots.front()->Key = key;
      if (slots.size() > impl_->Limit) slots.pop_back();
    }
    if (known_only && !known) return std::nullopt;
    lease.slot_ = slots.front();
  }
  // The slot's own lock, taken outside the cache's: a load holds it for its whole length.
  lease.lock_ = std::unique_lock(lease.slot_->Mu);
  auto& graph = lease.slot_->Graph;
  if (!graph || !graph->Unchanged()) {
    graph.reset();  // its memory goes before the new graph's comes
    graph.emplace(Graph::Load(opts));
  }
  return lease;
}

GraphCache& SharedGraphs() {
  static auto* cache = new GraphCache(kGraphCacheSize);  // never destroyed: used until the exit
  return *cache;
}

}  // namespace vexo::deps
