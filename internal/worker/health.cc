/*
 * Runs an environment's health check as a series of timed steps, each of which records its outcome
 * instead of failing the call. Check drives the steps through a local run helper that shares one
 * time limit, derived from the session's timeout, and records each step's duration, outcome,
 * detail and hint. CompileProbe writes a small program and compiles it through the pool the check
 * leased. CompileHint turns a compile error into advice.
 */
#include "internal/worker/health.h"

#include <chrono>

#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/platform/path.h"
#include "internal/project/workdir.h"
#include "internal/worker/command_line.h"
#include "internal/worker/compile.h"
#include "internal/worker/text.h"

namespace vexo::worker {
namespace {

// A successful start slower than this gets the DNS hint.
constexpr auto kSlowStart = std::chrono::seconds(5);

constexpr const char* kSlowStartHint =
    "slow OpenEdge session start: usually the host name lookup OpenEdge does at startup going "
    "through a slow or unreachable DNS (VPN clients, DNS filters); map the host name in the hosts "
    "file";
constexpr const char* kLicenceHint =
    "this OpenEdge installation can't compile (runtime-only license?): the compiler tools need a "
    "development license";

// Writes and compiles the probe program.
base::Error CompileProbe(const base::Context& ctx, const Session& s, Pool& pool) {
  std::string probe;
  if (s.Host) {
    probe = s.Host->Work + "/vexo_probe.p";
    if (base::Error err = s.Host->Host->WriteFile(ctx, probe, kProbeProgram)) return err;
  } else {
    auto dir = project::WorkDir(s.Root, "probe");
    if (dir.Err) return dir.Err;
    probe = platform::Join(dir.Path, "vexo_probe.p");
    if (base::Error err = base::WriteFileAtomic(probe, kProbeProgram, 0644)) return err;
  }
  base::json::Value request = {{"op", "compile"},
                               {"files", {platform::ToSlash(probe)}},
                               {"propath", s.Propath()},
                               {"outputs", base::json::Value::array()}};
  // Sent through the pool passed in, which is the one the check leased.
  auto answer = pool.Do(ctx, s.Target(), std::move(request), s.Timeout);
  if (!answer.ok()) return answer.error();
  std::vector<CompiledFile> results;
  if (const auto* r = base::json::FindKey(*answer, "results")) {
    if (base::Error err = base::json::DecodeInto(*r, results, "results")) return err;
  }
  // One file was sent, so anything other than one result is an error.
  if (results.size() != 1) return base::Errorf("the worker returned %d results", results.size());
  if (!results[0].Error) return {};
  std::string texts;
  for (const auto& m : results[0].Messages) {
    // Every message is cleaned and joined with "; ". A failed compile without messages falls back
    // to a fixed text.
    texts += (texts.empty() ? "" : "; ") + CleanMessage(m.Text);
  }
  return base::Error::New(texts.empty() ? "the probe program didn't compile" : texts);
}

}  // namespace

std::string CompileHint(std::string_view error) {
  // Lowercasing first makes "licens" match LICENSE, Licence and licensed alike. The code check is
  // literal.
  if (base::Lower(error).find("licens") != std::string::npos ||
      error.find("(4405)") != std::string_view::npos) {
    return kLicenceHint;
  }
  return "";
}

HealthCheck Check(const base::Context& ctx, const Session& s) {
  HealthCheck out;
  out.OK = true;
  // Held for the whole check, so every step works through the same pool.
  PoolLease pool(s);
  auto timed = base::WithTimeout(ctx, s.Timeout);
  const base::Context& limited = timed.first;
  // Once the shared limit has passed, a step fails with this instead of what it ran into.
  auto limit_error = [&]() -> std::string {
    // The caller's own cancellation is reported with its own error before the check's limit is
    // blamed.
    if (ctx.Done()) return ctx.Err().message();
    if (limited.Done()) return base::Format("the check ran past its time limit of %s", s.Timeout);
    return "";
  };
  auto run = [&](const std::string& name, const std::function<base::Error(CheckStep&)>& fn) {
    CheckStep step;
    step.Step = name;
    auto began = base::Clock::now();
    base::Error err;
    // Once the limit has passed, any remaining step fails without running. A step that fails after
    // the limit passed gets the limit message, while one that succeeded keeps its result.
    if (std::string late = limit_error(); !late.empty()) {
      err = base::Error::New(late);
    } else {
      err = fn(step);
      if (std::string late_now = limit_error(); err && !late_now.empty()) {
        err = base::Error::New(late_now);
      }
    }
    step.DurationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(base::Clock::now() - began).count();
    step.OK = !err;
    // The error overwrites any detail the step set, which is why the ssh step puts the address
    // into its error as well.
    if (err) step.Detail = err.message();
    out.OK = out.OK && step.OK;
    out.Steps.push_back(std::move(step));
    return !err;
  };

  if (s.Host) {
    const std::string address = s.Remote();
    bool reached = run("ssh", [&](CheckStep& step) -> base::Error {
      step.Detail = address;
      // Running true only tests that a command reaches the host.
      if (base::Error err = s.Host->Host->Run(limited, "true").Err) {
        return base::Errorf("%s: %s", address, err.message());
      }
      return {};
    });
    // Sync runs only after ssh reached the host. Without a synced copy, no later step runs.
    bool synced = reached && run("sync", [&](CheckStep& step) -> base::Error {
                    auto sync = s.Host->Mirror->Sync(limited);
                    if (!sync.ok()) return sync.error();
                    step.Detail = base::Format(
                        "project copy in %s: %d files sent (%d KB), %d removed", s.Host->Project,
                        sync->Sent, sync->Bytes / 1024, sync->Removed);
                    return {};
                  });
    if (!synced) {
      // timed.second() runs on this early return, as it does at the end.
      timed.second();
      return out;
    }
  }
  bool started = run("start", [&](CheckStep& step) -> base::Error {
    auto began = base::Clock::now();
    auto fresh = pool->Start(limited, s.Target(), s.Timeout);
    if (!fresh.ok()) return fresh.error();
    // Start answers false when a worker was already running, and then no slow-start hint is given.
    if (!*fresh) {
      step.Detail = "worker already running";
    } else if (base::Clock::now() - began > kSlowStart) {
      step.Hint = kSlowStartHint;
    }
    return {};
  });
  if (started) {
    bool any_connect = false;
    for (const auto& db : s.Settings.Databases.List)
      any_connect = any_connect || !db.Connect.empty();
    if (any_connect) {
      run("databases", [&](CheckStep&) -> base::Error {
        base::json::Value request = {
            {"op", "connect"}, {"databases", base::json::Value::array()}, {"propath", s.Propath()}};
        auto answer = pool->Do(limited, s.Target(), std::move(request), s.Timeout);
        if (!answer.ok()) return answer.error();
        auto dbs = ReadDatabaseStatuses(*answer, s.Remote(), s.Words);
        if (!dbs.ok()) return dbs.error();
        out.Databases = std::move(*dbs);
        std::string missing;
        for (const auto& db : out.Databases) {
          if (db.Connected) continue;
          // Example: sports failing with message M gives the detail "sports: M", and several
          // failures are joined with "; ".
          missing += (missing.empty() ? "" : "; ") + base::Format("%s: %s", db.Name, db.Message);
        }
        return missing.empty() ? base::Error() : base::Error::New(missing);
      });
    }
    run("compile", [&](CheckStep& step) -> base::Error {
      base::Error err = CompileProbe(limited, s, *pool);
      // The hint is chosen from the compile error's text. A success leaves it empty.
      if (err) step.Hint = CompileHint(err.message());
      return err;
    });
  }
  timed.second();
  return out;
}

}  // namespace vexo::worker
