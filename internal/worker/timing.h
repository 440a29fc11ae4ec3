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

  int64_t TotalMs = 0;
  int64_t WaitMs = 0;
  int64_t QueuedBehind = 0;
  int64_t SessionStartMs = 0;
  int64_t ConnectMs = 0;
  int64_t OpenEdgeMs = 0;
  bool Reused = false;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{
        Field("totalMs", &Timing::TotalMs),
        Field("waitMs", &Timing::WaitMs).OmitEmpty(),
        Field("queuedBehind", &Timing::QueuedBehind).OmitEmpty(),
        Field("sessionStartMs", &Timing::SessionStartMs).OmitEmpty(),
        Field("connectMs", &Timing::ConnectMs).OmitEmpty(),
        Field("openEdgeMs", &Timing::OpenEdgeMs).OmitEmpty(),
        Field("reusedSession", &Timing::Reused).OmitEmpty(),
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
  AddToTiming(ctx, &Timing::WaitMs, d);
}
inline void AddSessionStart(const base::Context& ctx, std::chrono::nanoseconds d) {
  AddToTiming(ctx, &Timing::SessionStartMs, d);
}
inline void AddConnect(const base::Context& ctx, std::chrono::nanoseconds d) {
  AddToTiming(ctx, &Timing::ConnectMs, d);
}
inline void AddOpenEdge(const base::Context& ctx, std::chrono::nanoseconds d) {
  AddToTiming(ctx, &Timing::OpenEdgeMs, d);
}
void MarkReused(const base::Context& ctx);
void RaiseQueuedBehind(const base::Context& ctx, int64_t n);

}  // namespace vexo::worker
