// The interrupt and terminate signals: the first cancels the program's context, the second ends
// the program at once.
#pragma once

#include "internal/base/context.h"

namespace vexo::platform {

/// Ignores SIGPIPE for the whole process, so that a write to a closed pipe or socket fails with
/// EPIPE instead of ending the program. Children still start with the default handling.
void IgnoreSigpipe();

/// Returns a child of `parent` that the first SIGINT or SIGTERM cancels. A second one of either
/// kills every child process group (KillAllChildren) and ends the process at once with status 1.
/// The handler only records the signal; a watching thread does the rest. Meant to be called once
/// by main; a second call replaces the first (its context is no longer cancelled by signals).
/// Safe to call from any thread.
base::Context SignalContext(const base::Context& parent);

/// Restores the default handling of SIGINT and SIGTERM and stops the watching thread; the
/// context of SignalContext is no longer cancelled by signals. Harmless without SignalContext.
void ReleaseSignals();

}  // namespace vexo::platform
