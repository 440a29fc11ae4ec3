// The report the program writes when it dies of a fatal signal: what it was doing and where.
#pragma once

#include <cstddef>
#include <string_view>

namespace vexo::platform {

/// The most of SetCrashContext's text that a report shows.
inline constexpr size_t kCrashContextBytes = 8192;

/// Installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT that write to standard
/// error "vexo: fatal signal NAME", the text SetCrashContext last set and "stack:" followed by
/// the stack of the thread that got the signal, one frame a line; then the process dies of the
/// same signal, as it would have without them. The calling thread gets an alternate signal stack
/// (UseCrashStack). Meant to be called once by main; later calls do nothing. Safe to call from
/// any thread.
void InstallCrashReport();

/// Gives the calling thread an alternate signal stack, so that the report of a stack overflow on
/// it can still be written; kept until the thread ends. Harmless when called again.
void UseCrashStack();

/// Sets what a report says the program was doing, whole lines ending with a line end; at most
/// kCrashContextBytes are kept. Safe to call from any thread; the handler reads it without
/// locking, so it never waits for a writer.
void SetCrashContext(std::string_view text);

}  // namespace vexo::platform
