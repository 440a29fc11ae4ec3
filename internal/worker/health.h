// The health check of an environment: can it start OpenEdge, connect its databases and compile?
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/json.h"
#include "internal/worker/database_status.h"
#include "internal/worker/pool.h"
#include "internal/worker/session.h"

namespace vexo::worker {

/// One timed step of a health check.
struct CheckStep {
  std::string Step;  ///< "ssh", "sync", "start", "databases" or "compile"
  bool OK = false;
  int64_t DurationMs = 0;
  std::string Detail;
  std::string Hint;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("step", &CheckStep::Step), Field("ok", &CheckStep::OK),
                      Field("durationMs", &CheckStep::DurationMs),
                      Field("detail", &CheckStep::Detail).OmitEmpty(),
                      Field("hint", &CheckStep::Hint).OmitEmpty()};
  }
};

/// The outcome of a health check.
struct HealthCheck {
  bool OK = false;  ///< every step that ran is ok
  std::vector<CheckStep> Steps;
  std::vector<DatabaseStatus> Databases;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("ok", &HealthCheck::OK), Field("steps", &HealthCheck::Steps),
                      Field("databases", &HealthCheck::Databases).OmitEmpty()};
  }
};

/// The program the check compiles, written as "vexo_probe.p" in the work folder "probe".
inline constexpr const char* kProbeProgram = "DEFINE VARIABLE i AS INTEGER NO-UNDO.\ni = 1.\n";

/// The hint of a failed probe compile: the development-licence hint when the error mentions a
/// licence (in any case) or holds "(4405)", else "".
std::string CompileHint(std::string_view error);

/// Checks the environment one step at a time through the session's pool (a private one, closed
/// at the end, when it has none), all steps under one time limit, the session's: start the
/// worker (reused when one runs), the databases (when any has a connect setting), then compile
/// the probe program. Never fails: every failure is a step's detail. The check stops after a
/// failed start and goes on after a failed databases step.
HealthCheck Check(const base::Context& ctx, const Session& s);

}  // namespace vexo::worker
