#include "internal/worker/frame.h"

#include <gtest/gtest.h>

#include <future>

namespace vexo::worker {
namespace {

using namespace std::chrono_literals;

struct Pair {
  std::unique_ptr<platform::TcpConn> A, B;
};

Pair Connect() {
  auto l = platform::TcpListener::ListenLoopback();
  auto accepted = std::async(std::launch::async, [&] { return (*l)->Accept(); });
  auto a = platform::Dial(base::Context::Background(), "127.0.0.1", (*l)->port(), 2000ms);
  return {std::move(*a), std::move(*accepted.get())};
}

TEST(FrameTest, RoundTripAndLengthLimit) {
  Pair p = Connect();
  base::json::Value v = {{"op", "compile"}, {"files", {"a.p", "caf\xc3\xa9.p"}}};
  ASSERT_FALSE(WriteFrame(*p.A, v));
  auto got = ReadFrame(*p.B);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, v);

  // A header announcing one byte more than the limit is refused before any body is read.
  ASSERT_FALSE(p.A->WriteAll(std::string("\x10\x00\x00\x01", 4)));
  auto big = ReadFrame(*p.B);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(), "frame of 268435457 bytes exceeds the 268435456-byte limit");

  // A connection that ends inside a frame fails.
  Pair q = Connect();
  ASSERT_FALSE(q.A->WriteAll(std::string("\x00\x00\x00\x09{\"a\"", 8)));
  q.A->Close();
  q.A.reset();
  EXPECT_FALSE(ReadFrame(*q.B).ok());
}

TEST(FrameTest, BodyLongerThanOneReadPieceRoundTrips) {
  Pair p = Connect();
  // 3 MiB and a bit: read in several pieces, the last one short.
  base::json::Value v = {{"text", std::string((3 << 20) + 17, 'a')}, {"end", "caf\xc3\xa9"}};
  auto written = std::async(std::launch::async, [&] { return WriteFrame(*p.A, v); });
  auto got = ReadFrame(*p.B);
  ASSERT_FALSE(written.get());
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, v);
}

}  // namespace
}  // namespace vexo::worker
