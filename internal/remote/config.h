// An SSH host's address and credentials, and how results and messages name a host.
#pragma once

#include <compare>
#include <string>

#include "internal/platform/env.h"

namespace vexo::remote {

/// Who is running the system, for the defaults of a configuration and for authentication: the
/// login name, the home folder and the SSH agent's socket. Any of them may be empty (unknown).
struct Identity {
  std::string User;
  std::string Home;
  std::string AgentSocket;
};

/// The identity of this process: the current user's name, the home folder of `env` and its
/// `SSH_AUTH_SOCK`.
Identity CurrentIdentity(const platform::Environ& env = platform::ProcessEnviron());

/// An SSH host and the credentials to reach it: the five keys of an environment's `ssh`
/// setting. A plain value; two configurations are the same host only when all five fields are
/// equal after WithDefaults.
struct Config {
  std::string Host;
  int Port = 0;
  std::string User;
  std::string KeyFile;
  std::string KnownHosts;

  /// The configuration with the defaults filled in: port 22 when 0, the identity's user (the
  /// part after its last "\") when empty, and ".ssh/known_hosts" in the identity's home folder
  /// when empty. Fields that have no default stay as they are; so do those whose default is
  /// unknown.
  Config WithDefaults(const Identity& who) const;
  /// WithDefaults with the identity of this process.
  Config WithDefaults() const;

  /// The host, ":" and the port of the configuration with its defaults; an IPv6 address (a host
  /// holding ":") is written in brackets.
  std::string Address() const;
  /// The user, "@" and Address: how results, worker keys and log lines name a host.
  std::string String() const;

  auto operator<=>(const Config&) const = default;
};

/// The text single-quoted for a POSIX shell, every "'" written "'\''". Every path and argument
/// placed in a command line for a host goes through it.
std::string Quote(std::string_view text);

}  // namespace vexo::remote
