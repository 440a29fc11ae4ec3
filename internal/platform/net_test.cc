/*
 * Tests the loopback layer on one machine. A background thread runs Accept while Dial connects, a
 * write is read back on the other side, and a deadline expires. Close wakes both a blocked read
 * and a blocked Accept. Dial's refused and failed-look-up errors and LookupTcpPort's parsing are
 * checked too.
 */
#include "internal/platform/net.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace vexo::platform {
namespace {

using namespace std::chrono_literals;

TEST(NetTest, LoopbackRoundTripDeadlinesAndClose) {
  auto listener = TcpListener::ListenLoopback();
  ASSERT_TRUE(listener.ok()) << listener.error().message();
  int port = (*listener)->port();
  ASSERT_GT(port, 0);
  // Accept runs on its own thread because it blocks until Dial's connection arrives.
  auto accepted = std::async(std::launch::async, [&] { return (*listener)->Accept(); });
  auto client = Dial(base::Context::Background(), "127.0.0.1", port, 2000ms);
  ASSERT_TRUE(client.ok()) << client.error().message();
  auto server = accepted.get();
  ASSERT_TRUE(server.ok());

  ASSERT_FALSE((*client)->WriteAll("hello"));
  char buf[5];
  ASSERT_FALSE((*server)->ReadFull(buf, 5));
  EXPECT_EQ(std::string(buf, 5), "hello");

  (*server)->SetDeadline(base::Clock::now() + 50ms);
  // Nothing more was sent, so only the 50 ms deadline can end this read.
  EXPECT_EQ((*server)->ReadFull(buf, 1).message(), "i/o timeout");
  (*server)->SetDeadline(std::nullopt);

  // Close from another thread wakes a blocked read.
  auto blocked = std::async(std::launch::async, [&] { return (*server)->ReadFull(buf, 1); });
  // The pause lets the read block in poll before Close, so the wake path is what ends it.
  std::this_thread::sleep_for(20ms);
  (*server)->Close();
  // A true Error means the read failed.
  EXPECT_TRUE(blocked.get());

  // The peer's end of the connection is an EOF.
  (*client)->Close();
  client->reset();

  auto waiting = std::async(std::launch::async, [&] { return (*listener)->Accept(); });
  std::this_thread::sleep_for(20ms);
  (*listener)->Close();
  auto closed = waiting.get();
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().message(), "listener closed");
}

TEST(NetTest, DialFailuresAndServicePorts) {
  // A port nobody listens on: refused at once.
  auto listener = TcpListener::ListenLoopback();
  int port = (*listener)->port();
  // Destroying the listener closes its socket, so normally nothing listens on that port any more.
  listener->reset();
  auto refused = Dial(base::Context::Background(), "127.0.0.1", port, 2000ms);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("refused"), std::string::npos)
      << refused.error().message();

  // Names under .invalid never resolve, so getaddrinfo fails and the error wraps ErrHostLookup.
  auto lookup = Dial(base::Context::Background(), "no-such-host.invalid", 80, 2000ms);
  ASSERT_FALSE(lookup.ok());
  EXPECT_TRUE(lookup.error().Is(ErrHostLookup())) << lookup.error().message();

  EXPECT_EQ(LookupTcpPort("20931"), 20931);
  EXPECT_EQ(LookupTcpPort("no-such-service-name"), std::nullopt);
  // The text is a valid number but exceeds 65535.
  EXPECT_EQ(LookupTcpPort("70000"), std::nullopt);
  EXPECT_EQ(LookupTcpPort(""), std::nullopt);
}

}  // namespace
}  // namespace vexo::platform
