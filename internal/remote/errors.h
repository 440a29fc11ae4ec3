// The two errors of SSH hosts that callers look into: a command that failed on the host and a
// host key that known_hosts doesn't accept.
//
// Both travel as base::Error values like every other failure. Their fields ride in the error's
// cause chain, in a node below the message that only From reads, so they survive any wrapping
// ("environment %q: %w") and can be had back from the wrapped error.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/remote/config.h"

namespace vexo::remote {

/// The most bytes of a host's unexpected output that an error quotes.
inline constexpr size_t kExcerptBytes = 300;
/// The bytes kept of a command's standard error: the first and the last half.
inline constexpr size_t kKeptStderr = 8 * 1024;

/// `text` when it is at most kExcerptBytes long, else its first kExcerptBytes (ending on a
/// character's boundary), "…" and " (%d more bytes)": what an error quotes of a host's output,
/// which a hostile host could make as long as it likes.
std::string Excerpt(std::string_view text);

/// A command on a host that ended with a non-zero exit status.
struct ExitError {
  std::string Command;  ///< the command as sent
  int Status = 0;       ///< the exit status the server reported
  /// What the command wrote to its standard error: the first and last kKeptStderr / 2 bytes,
  /// with a line saying how many were cut between them.
  std::string Stderr;

  /// "remote command failed (exit status %d)", then ": " and the Excerpt of the trimmed
  /// standard error when there is any.
  std::string Message() const;
  /// The error value that carries this one.
  base::Error ToError() const;
  /// The ExitError carried by `err` or any error it wraps; nothing when there is none.
  static std::optional<ExitError> From(const base::Error& err);
};

/// A host whose offered key known_hosts doesn't hold (unknown host) or holds other keys for
/// (mismatch).
struct UnknownHostError {
  remote::Config Config;    ///< the host
  std::string Fingerprint;  ///< the offered key's "SHA256:..." fingerprint
  std::string KeyLine;      ///< the known_hosts line that would trust the offered key
  bool Mismatch = false;    ///< known_hosts holds one or more other keys for the host

  /// The message, with the defaults of Config filled in first: for a mismatch the "doesn't
  /// match" text naming the known_hosts file, else the "unknown host key" text with the
  /// ssh-trust command to run.
  std::string Message() const;
  base::Error ToError() const;
  /// The UnknownHostError carried by `err` or any error it wraps; nothing when there is none.
  static std::optional<UnknownHostError> From(const base::Error& err);
};

}  // namespace vexo::remote
