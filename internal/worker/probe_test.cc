/*
 * Checks ServerAddress against a set of parameter strings, and checks ProbeServer against a
 * loopback listener while it is open, after it is closed, and against a host name that can't
 * resolve.
 */
#include "internal/worker/probe.h"

#include <gtest/gtest.h>

#include "internal/platform/net.h"

namespace vexo::worker {
namespace {

TEST(ProbeTest, ServerAddressFromConnectionParameters) {
  struct Case {
    const char* Connect;
    std::optional<std::string> Address;
  } cases[] = {
      {"-db sports -H dbhost -S 20931", "dbhost:20931"},
      {"-db sports -H a -S 1 -H b -S 2", "b:2"},
      {"-db sports -H ::1 -S 20931", "[::1]:20931"},
      {"-db sports -H dbhost -S 20931 -N tcp", "dbhost:20931"},
      {"-db sports -H dbhost -S 20931 -N SPX", std::nullopt},
      {"-db sports -S 20931", std::nullopt},
      {"-db C:\\db\\sports -1", std::nullopt},
      {"-db sports -H dbhost -S no-such-service-xyz", std::nullopt},
      {"-db sports -H dbhost -S", std::nullopt},
  };
  // The cases cover overriding pairs, IPv6 bracketing, a TCP or other -N value, a missing -H, a
  // local database with no server, an unknown service and a trailing -S with no value.
  for (const auto& c : cases) EXPECT_EQ(ServerAddress(c.Connect), c.Address) << c.Connect;
}

TEST(ProbeTest, ProbeReportsRefusalsOnly) {
  auto listener = platform::TcpListener::ListenLoopback();
  ASSERT_TRUE(listener.ok());
  std::string open = "127.0.0.1:" + std::to_string((*listener)->port());
  EXPECT_EQ(ProbeServer(base::Context::Background(), open), "");

  // The port is saved before the listener is released, so the second probe targets a port that no
  // longer accepts.
  int port = (*listener)->port();
  listener->reset();
  std::string closed = "127.0.0.1:" + std::to_string(port);
  std::string message = ProbeServer(base::Context::Background(), closed);
  // rfind at offset 0 tests that the message starts with the address and the fixed opening. The
  // elapsed time and the error that follow vary from run to run.
  EXPECT_EQ(message.rfind("its database server at " + closed +
                              " doesn't accept connections "
                              "(VE-XO checked before connecting, ",
                          0),
            0u)
      << message;
  EXPECT_NE(message.find("VE-XO didn't let OpenEdge try, as its CONNECT takes minutes to give up"),
            std::string::npos);
  // A host name that does not resolve counts as answering.
  EXPECT_EQ(ProbeServer(base::Context::Background(), "no-such-host.invalid:20931"), "");
}

}  // namespace
}  // namespace vexo::worker
