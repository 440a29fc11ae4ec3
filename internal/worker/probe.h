// The reachability probe of database servers: an OpenEdge client asked to connect a server
// that does not answer takes minutes to give up, so the system checks over TCP first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/context.h"

namespace vexo::worker {

/// The probe address ("host:port", the host in brackets when it holds ":") of a database's
/// connection parameters: from -H and -S (a service name is looked up); none without both, with
/// "-N" naming another network than TCP, or with a service that does not resolve.
std::optional<std::string> ServerAddress(std::string_view connect);

/// Opens and closes a TCP connection to `address` within 2 seconds. Empty when the server counts
/// as answering (connected, the host name does not resolve, or `ctx` ended), else the message
/// that the system sends as the database's `unreachable`.
std::string ProbeServer(const base::Context& ctx, const std::string& address);

}  // namespace vexo::worker
