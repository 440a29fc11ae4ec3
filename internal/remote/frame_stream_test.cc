#include "internal/remote/frame_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vexo::remote::detail {
namespace {

constexpr size_t kLimit = 1000;

// What a command printed: more than the limit, every byte told apart by where it stands.
std::string Printed() {
  std::string out = "A";
  for (int i = 0; i < 5000; ++i) out.push_back(static_cast<char>('a' + i % 26 + (i / 26) % 2 * 32));
  return out + "Z";
}

// The places where a stream is split on its way: the ends of its pieces.
using Split = std::function<std::vector<size_t>(const std::string& stream)>;

Split Pieces(size_t size) {
  return [size](const std::string& stream) {
    std::vector<size_t> ends;
    for (size_t at = size; at < stream.size(); at += size) ends.push_back(at);
    return ends;
  };
}
// Splits at `back` bytes before the end of the stream (and nowhere else).
Split FromEnd(std::vector<size_t> back) {
  return [back](const std::string& stream) {
    std::vector<size_t> ends;
    for (size_t b : back) ends.push_back(stream.size() - b);
    return ends;
  };
}

// The same stream split in many ways gives the same frames: what a frame keeps is bounded after
// its marker is taken off, never counting a marker, or a part of one, inside the bound.
TEST(FrameStreamTest, WhatAFrameKeepsDoesNotDependOnHowItsBytesArrive) {
  const std::string nonce = "vexo-7f3a-1";
  const std::string printed = Printed();
  struct Stream {
    const char* Name;
    std::string Mark;
    bool WithStatus;
    std::string Text;  // a first frame (what a login shell printed), then the command's
    std::string Status;
  } streams[] = {
      {"output", "\n" + nonce + " ", true,
       "motd\n\n" + nonce + " 0\n" + printed + "\n" + nonce + " 3\n", "3"},
      {"error", "\n" + nonce + "\n", false,
       "motd\n\n" + nonce + "\n" + printed + "\n" + nonce + "\n", ""},
  };
  const struct {
    const char* Name;
    Split Ends;
  } splits[] = {
      {"whole", Pieces(1 << 20)},
      {"byte by byte", Pieces(1)},
      {"7 bytes at a time", Pieces(7)},
      {"half the limit at a time", Pieces(kLimit / 2)},
      {"the limit at a time", Pieces(kLimit)},
      {"the marker alone", FromEnd({nonce.size() + 4})},
      {"within the marker", FromEnd({nonce.size() - 2, 1})},
      {"before the status's line end", FromEnd({1})},
      {"the last printed bytes with the marker", FromEnd({nonce.size() + 30})},
      {"uneven pieces",
       [](const std::string& stream) {
         std::vector<size_t> ends;
         for (size_t at = 0, step = 1; at < stream.size(); step = step * 7 % 1013 + 1) {
           at += step;
           ends.push_back(at);
         }
         return ends;
       }},
  };
  for (const auto& s : streams) {
    for (const auto& split : splits) {
      SCOPED_TRACE(std::string(s.Name) + ", " + split.Name);
      FrameStream fs(s.Mark, s.WithStatus);
      size_t from = 0;
      std::vector<size_t> ends = split.Ends(s.Text);
      ends.push_back(s.Text.size());
      for (size_t end : ends) {
        end = std::min(end, s.Text.size());
        if (end <= from) continue;
        fs.Write(std::string_view(s.Text).substr(from, end - from), kLimit);
        from = end;
      }
      auto login = fs.Take();
      ASSERT_TRUE(login);
      EXPECT_EQ(login->Text, "motd\n");
      auto frame = fs.Take();
      ASSERT_TRUE(frame);
      EXPECT_FALSE(fs.Take());
      EXPECT_EQ(frame->Text, printed.substr(0, kLimit / 2) + "\n... 4002 bytes cut ...\n" +
                                 printed.substr(printed.size() - kLimit / 2));
      EXPECT_EQ(frame->Cut, static_cast<int64_t>(printed.size() - kLimit));
      EXPECT_EQ(frame->Status, s.Status);
    }
  }
}

// A marker whose status line never ends takes no more than a few bytes of status.
TEST(FrameStreamTest, AStatusWithoutALineEndIsCut) {
  FrameStream fs("\nN ", true);
  fs.Write("out\nN 1", kLimit);
  EXPECT_FALSE(fs.Ready());
  fs.Write(std::string(100, '9'), kLimit);
  auto frame = fs.Take();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->Text, "out");
  EXPECT_LE(frame->Status.size(), 40u);
}

}  // namespace
}  // namespace vexo::remote::detail
