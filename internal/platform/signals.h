// The interrupt and terminate signals: the first cancels the program's context, the second ends
// the program at once, and so may the first one's grace running out.
#pragma once

#include <chrono>
#include <string>

#include "internal/base/context.h"

namespace vexo::platform {

/// Ignores SIGPIPE for the whole process, so that a write to a closed pipe or socket fails with
/// EPIPE instead of ending the program. Children still start with the default handling.
void IgnoreSigpipe();

/// How long work may go on once the program is asked to stop before it is ended: the MCP server's
/// calls in progress, and a command of the command line after a signal (EndAfterSignal).
inline constexpr std::chrono::seconds kStopGrace{1};

/// Returns a child of `parent` that the first SIGINT or SIGTERM cancels. A second one of either
/// kills every child process group (KillAllChildren) and ends the process at once with status 1.
/// The handler only records the signal; a watching thread does the rest. Meant to be called once
/// by main; a second call replaces the first (its context is no longer cancelled by signals).
/// Safe to call from any thread.
base::Context SignalContext(const base::Context& parent);

/// From the first SIGINT or SIGTERM on (one already received counts), the program has `grace` to
/// call ReleaseSignals; past it, `last_words` go to standard error, every child process group is
/// killed (KillAllChildren) and the process ends at once with status 1, as it does at a second
/// signal (which then writes `last_words` too). For a program whose work may not end with its
/// context: work held up in a system call (the open of a FIFO, a read that never ends) never
/// looks at it. Program and watcher agree on which of them ends the process: once the grace is
/// over, a ReleaseSignals that comes too late waits for the end rather than go on. Harmless
/// without SignalContext; the next SignalContext forgets it.
void EndAfterSignal(std::chrono::milliseconds grace, std::string last_words);

/// Restores the default handling of SIGINT and SIGTERM and stops the watching thread; the
/// context of SignalContext is no longer cancelled by signals. Harmless without SignalContext.
void ReleaseSignals();

}  // namespace vexo::platform
