/*
 * Turns a database's connection parameters into a TCP probe address and checks that address with a
 * short dial before the OpenEdge client tries to connect. ServerAddress reads the -H, -S and -N
 * pairs. ProbeServer splits the address back into host and port, dials, and returns either nothing
 * or a message for the user.
 */
#include "internal/worker/probe.h"

#include <cctype>
#include <cstdlib>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/config/parameters.h"
#include "internal/platform/net.h"
#include "internal/worker/command_line.h"

namespace vexo::worker {

std::optional<std::string> ServerAddress(std::string_view connect) {
  std::vector<std::string> words = config::SplitParameters(connect);
  std::string host, service;
  // Stopping one word early ignores a trailing flag with no value, so "-H dbhost -S" yields no
  // service. A later pair overrides an earlier one: "-H a -S 1 -H b -S 2" gives "b:2".
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& w = words[i];
    const std::string& next = words[i + 1];
    if (w == "-H") {
      host = next;
    } else if (w == "-S") {
      service = next;
    } else if (w == "-N") {
      // The comparison ignores case, so "-N tcp" passes, while any other network rules out a
      // probe.
      if (base::Upper(next) != "TCP") return std::nullopt;
    }
  }
  if (host.empty() || service.empty()) return std::nullopt;
  std::optional<int> port = platform::LookupTcpPort(service);
  if (!port) return std::nullopt;
  // An IPv6 host such as "::1" becomes "[::1]:20931", keeping the last ':' as the port separator.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(*port);
}

std::string ProbeServer(const base::Context& ctx, const std::string& address) {
  // Splitting at the last ':' keeps an IPv6 host whole: "[::1]:20931" gives host "[::1]", which is
  // then unbracketed.
  size_t colon = address.rfind(':');
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  int port = std::atoi(address.c_str() + colon + 1);
  auto start = base::Clock::now();
  auto conn = platform::Dial(ctx, host, port, std::chrono::seconds(2));
  // A successful dial, a name that doesn't resolve, or an ended context all count as answering.
  // Only other dial failures produce a message.
  if (conn.ok() || conn.error().Is(platform::ErrHostLookup()) || ctx.Done()) return "";
  auto took = std::chrono::round<std::chrono::milliseconds>(base::Clock::now() - start);
  return base::Format(
      "its database server at %s doesn't accept connections (VE-XO checked before connecting, "
      "%s: %v): the database server isn't running, the host is down or unreachable from here, "
      "or -H/-S name the wrong host or port. VE-XO didn't let OpenEdge try, as its CONNECT takes "
      "minutes to give up",
      address, took, conn.error());
}

}  // namespace vexo::worker
