// Running one procedure of the project once, in an OpenEdge process of its own, with an optional
// trace of its queries and calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/oe/installation.h"
#include "internal/worker/database_status.h"
#include "internal/worker/session.h"
#include "internal/worker/timing.h"
#include "internal/worker/trace.h"

namespace vexo::worker {

/// The outcome of a run.
struct RunResult {
  std::optional<worker::Timing> Timing;
  std::string Environment;
  oe::Installation OpenEdge;
  std::string Program;  ///< as results show paths
  std::string Outcome;  ///< "completed", "error", "stop", "quit", or "crashed"
  std::vector<std::string> Errors;
  std::string Output;  ///< standard output and error, LF line ends, at most 65,536 bytes
  bool Truncated = false;
  int64_t DurationMs = 0;
  std::vector<DatabaseStatus> Databases;
  std::optional<RunTrace> Trace;
  static auto JsonFields() {
    using base::json::Field;
    using R = RunResult;
    return std::tuple{Field("timing", &R::Timing).OmitEmpty(),
                      Field("environment", &R::Environment),
                      Field("openEdge", &R::OpenEdge),
                      Field("program", &R::Program),
                      Field("outcome", &R::Outcome),
                      Field("errors", &R::Errors),
                      Field("output", &R::Output),
                      Field("truncated", &R::Truncated).OmitEmpty(),
                      Field("durationMs", &R::DurationMs),
                      Field("databases", &R::Databases).OmitEmpty(),
                      Field("trace", &R::Trace).OmitEmpty()};
  }
};

/// The most output a run returns.
inline constexpr size_t kMaxRunOutput = 65536;

/// The one-shot request's databases: those with a connect setting, in configuration order; null
/// when there are none.
base::json::Value RequestDatabases(const Session& s);

/// Runs `program` (a .p file inside the environment's runnable roots) once. `timeout` above zero
/// replaces the session's time limit for the run. `trace` holds trace kinds ("queries",
/// "calls"). Refusals before anything starts: the environment's policy ("vexo-run is disabled for
/// environment %q: ..."), no runnable roots, not a .p file, outside the runnable roots, an unknown
/// trace kind. A process that dies or runs past its limit is the outcome "crashed", not an error.
base::Result<RunResult> Run(const base::Context& ctx, const Session& s, const std::string& program,
                            std::chrono::nanoseconds timeout,
                            const std::vector<std::string>& trace);

}  // namespace vexo::worker
