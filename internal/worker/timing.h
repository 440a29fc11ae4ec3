// Where a request's time went: waiting for the slot, starting OpenEdge, time in OpenEdge.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "internal/base/context.h"
#include "internal/base/json.h"

namespace vexo::worker {

/// The timing of one request (or of several that share one context, as batches do: durations
/// add up, queuedBehind keeps its largest value, reusedSession stays true once set). Carried in
/// the request's context; every change takes its lock, so the pool, a worker start and a
/// one-shot run may add to it from different threads. Copies take a snapshot.
class Timing {
 public:
  Timing() : start_(base::Clock::now()) {}
  Timing(const Timing& o);
  Timing& operator=(const Timing& o);

  int64_t total_ms = 0;
  int64_t wait_ms = 0;
  int64_t queued_behind = 0;
  int64_t session_start_ms = 0;
  int64_t connect_ms = 0;
  int64_t open_edge_ms = 0;
  bool reused = false;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{
        Field("totalMs", &Timing::total_ms),
        Field("waitMs", &Timing::wait_ms).OmitEmpty(),
        Field("queuedBehind", &Timing::queued_behind).OmitEmpty(),
        Field("sessionStartMs", &Timing::session_start_ms).OmitEmpty(),
        Field("connectMs", &Timing::connect_ms).OmitEmpty(),
        Field("openEdgeMs", &Timing::open_edge_ms).OmitEmpty(),
        Field("reusedSession", &Timing::reused).OmitEmpty(),
    };
  }

 private:
  friend std::optional<Timing> Done(const std::shared_ptr<Timing>& t);
  friend void AddToTiming(const base::Context&, int64_t Timing::*, std::chrono::nanoseconds);
  friend void MarkReused(const base::Context&);
  friend void RaiseQueuedBehind(const base::Context&, int64_t);
  mutable std::mutex mu_;
  base::Clock::time_point start_;
};

/// A new context that carries a new Timing started now, and that Timing.
std::pair<base::Context, std::shared_ptr<Timing>> WithTiming(const base::Context& ctx);

/// Sets totalMs to the whole milliseconds since the start and gives a snapshot; nothing for an
/// absent record. May be called again, which measures again.
std::optional<Timing> Done(const std::shared_ptr<Timing>& t);

// Additions; each does nothing when the context carries no Timing. Durations count in whole
// milliseconds, the fraction dropped.
void AddToTiming(const base::Context& ctx, int64_t Timing::*member, std::chrono::nanoseconds d);
inline void AddWait(const base::Context& ctx, std::chrono::nanoseconds d) {
  AddToTiming(ctx, &Timing::wait_ms, d);
}
inline void AddSessionStart(const base::Context& ctx, std::chrono::nanoseconds d) {
  AddToTiming(ctx, &Timing::session_start_ms, d);
}
inline void AddConnect(const base::Context& ctx, std::chrono::nanoseconds d) {
  AddToTiming(ctx, &Timing::connect_ms, d);
}
inline void AddOpenEdge(const base::Context& ctx, std::chrono::nanoseconds d) {
  AddToTiming(ctx, &Timing::open_edge_ms, d);
}
void MarkReused(const base::Context& ctx);
void RaiseQueuedBehind(const base::Context& ctx, int64_t n);

}  // namespace vexo::worker
