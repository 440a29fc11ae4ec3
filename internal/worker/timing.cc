/*
 * Implements the locked updates on a request's Timing. WithTiming puts a new shared record into a
 * derived context; the Add, Mark and Raise helpers find that record there and change one field
 * under its mutex; Done stamps the total and returns a copy.
 */
#include "internal/worker/timing.h"

#include <algorithm>

namespace vexo::worker {

Timing::Timing(const Timing& o) { *this = o; }

Timing& Timing::operator=(const Timing& o) {
  if (this == &o) return *this;
  // scoped_lock takes both mutexes with deadlock avoidance, so two threads assigning records to
  // each other in opposite directions cannot block each other.
  std::scoped_lock lock(mu_, o.mu_);
  TotalMs = o.TotalMs;
  WaitMs = o.WaitMs;
  QueuedBehind = o.QueuedBehind;
  SessionStartMs = o.SessionStartMs;
  ConnectMs = o.ConnectMs;
  OpenEdgeMs = o.OpenEdgeMs;
  Reused = o.Reused;
  start_ = o.start_;
  return *this;
}

std::pair<base::Context, std::shared_ptr<Timing>> WithTiming(const base::Context& ctx) {
  auto t = std::make_shared<Timing>();
  return {base::WithValue(ctx, t), t};
}

std::optional<Timing> Done(const std::shared_ptr<Timing>& t) {
  if (!t) return std::nullopt;
  {
    std::lock_guard lock(t->mu_);
    t->TotalMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(base::Clock::now() - t->start_)
            .count();
  }
  return *t;
}

// Durations are truncated, not rounded: 1900us adds 1 ms.
void AddToTiming(const base::Context& ctx, int64_t Timing::*member, std::chrono::nanoseconds d) {
  auto t = ctx.Value<Timing>();
  if (!t) return;
  std::lock_guard lock(t->mu_);
  (*t).*member += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

void MarkReused(const base::Context& ctx) {
  auto t = ctx.Value<Timing>();
  if (!t) return;
  std::lock_guard lock(t->mu_);
  t->Reused = true;
}

void RaiseQueuedBehind(const base::Context& ctx, int64_t n) {
  auto t = ctx.Value<Timing>();
  if (!t) return;
  std::lock_guard lock(t->mu_);
  t->QueuedBehind = std::max(t->QueuedBehind, n);
}

}  // namespace vexo::worker
