#include "internal/ref/lzx.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "internal/ref/testkit.h"

namespace vexo::ref {
namespace {

using testkit::BitWriter;
using testkit::BlockPlan;

constexpr int kMainSize16 = 256 + 8 * 32;  // main tree of a 64 KiB window

// A hand-made verbatim block header with the given trees (absent symbols get length 0).
struct Verbatim {
  std::vector<uint8_t> Main = std::vector<uint8_t>(kMainSize16, 0);
  std::vector<uint8_t> Length = std::vector<uint8_t>(249, 0);

  // Writes the header of a block of `size` bytes, the first of its decoder call.
  void Header(BitWriter& w, int64_t size, int type = 1) const {
    w.Bits(static_cast<uint32_t>(type), 3);
    w.Bits(static_cast<uint32_t>(size >> 8), 16);
    w.Bits(static_cast<uint32_t>(size & 0xFF), 8);
    std::vector<uint8_t> prev_main(720, 0), prev_length(314, 0);
    std::vector<uint8_t> m = Main, l = Length;
    m.resize(720, 0);
    l.resize(314, 0);
    testkit::PutLengths(w, prev_main, m, 0, 256);
    testkit::PutLengths(w, prev_main, m, 256, static_cast<int>(Main.size()));
    testkit::PutLengths(w, prev_length, l, 0, 249);
  }
  void Put(BitWriter& w, int symbol) const {
    if (Codes.empty()) Codes = testkit::CanonicalCodes(Main);
    w.Bits(Codes.at(symbol), Main.at(symbol));
  }
  mutable std::vector<uint32_t> Codes;
};

// Main-tree symbol of a match: position slot and length header (length − 2, below 7).
int MatchSymbol(int slot, int length) { return 256 + slot * 8 + (length - 2); }

std::string Error(const base::Result<std::string>& r) {
  return r.ok() ? "ok" : r.error().message();
}

TEST(LzxDecodeTest, RoundTripsEveryWindowAndBlockKind) {
  const std::string text = testkit::SampleText(200000, 11);
  struct Case {
    const char* Label;
    int Bits;
    std::vector<BlockPlan> Plan;
  };
  const std::vector<Case> cases = {
      {"verbatim, 32 KiB window wrapping between frames", 15, {}},
      {"aligned offsets, 64 KiB", 16, {{2, 1 << 20}}},
      {"raw blocks of odd sizes across frames", 16, {{3, 32769}, {1, 5}, {3, 1}, {2, 1 << 20}}},
      {"empty blocks between others", 17, {{1, 100}, {1, 0}, {2, 0}, {3, 0}, {1, 1 << 20}}},
      {"many small blocks", 18, {{2, 997}, {1, 1003}, {3, 11}}},
      {"1 MiB window", 20, {{1, 70000}, {2, 1 << 20}}},
      {"2 MiB window", 21, {{2, 1 << 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    testkit::LzxStream s = testkit::EncodeLzx(text, c.Bits, 0, c.Plan);
    base::Result<std::string> out = LzxDecode(s.Bytes, c.Bits, text.size());
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(testkit::Difference(*out, text), "");
    // A prefix ends the call early; a match may then run past the last frame's end.
    out = LzxDecode(s.Bytes, c.Bits, 40000);
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(testkit::Difference(*out, text.substr(0, 40000)), "");
  }
}

TEST(LzxDecodeTest, DropsAWholeWordBeforeARawBlockHeaderEndingOnAWordBoundary) {
  // Verbatim blocks of growing sizes move the next raw block's header through every bit
  // position; the ones ending on a word boundary need a whole padding word.
  const std::string text = testkit::SampleText(5000, 2);
  int on_boundary = 0;
  for (int size = 1; size <= 60; ++size) {
    testkit::LzxStream s = testkit::EncodeLzx(text, 16, 0, {{1, size}, {3, 101}, {1, 1 << 20}});
    on_boundary += s.RawHeadersOnWordBoundary;
    base::Result<std::string> out = LzxDecode(s.Bytes, 16, text.size());
    ASSERT_TRUE(out.ok()) << size << ": " << out.error().message();
    EXPECT_EQ(*out, text) << size;
  }
  EXPECT_GT(on_boundary, 0);
}

TEST(LzxDecodeTest, WantedLengthZeroReadsOnlyTheE8Flag) {
  EXPECT_EQ(Error(LzxDecode("", 16, 0)), "ok");
  EXPECT_EQ(LzxDecode("", 16, 0)->size(), 0u);
  BitWriter w;
  w.Bits(1, 1);
  w.Align();
  base::Result<std::string> r = LzxDecode(w.out(), 16, 0);
  EXPECT_EQ(Error(r), "unsupported LZX option (E8 translation)");
  EXPECT_FALSE(r.error().Is(base::ErrInvalidLZX()));
}

TEST(LzxDecodeTest, RefusesWindowsOutsideTheFormat) {
  EXPECT_EQ(Error(LzxDecode("", 14, 0)), "unsupported LZX window of 14 bits");
  EXPECT_EQ(Error(LzxDecode("", 22, 0)), "unsupported LZX window of 22 bits");
}

TEST(LzxDecodeTest, SuppliesZeroWordsUpTo64BytesPastTheEnd) {
  // Literal 'A' has the code 0, so zero words past the end keep decoding as 'A'.
  Verbatim v;
  v.Main['A'] = 1;
  v.Main['B'] = 1;
  BitWriter w;
  w.Bits(0, 1);
  v.Header(w, 100000);
  const int64_t pad = (16 - w.bit_count() % 16) % 16;
  w.Align();
  // 33 zero words (at 0 to 64 bytes past the end) may load; every symbol first needs 16 bits
  // buffered, and so does the realignment after the frame.
  const size_t most = static_cast<size_t>(pad + 33 * 16 - 16);
  base::Result<std::string> out = LzxDecode(w.out(), 16, most);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out, std::string(most, 'A'));
  base::Result<std::string> over = LzxDecode(w.out(), 16, most + 1);
  EXPECT_EQ(Error(over), "invalid LZX data: truncated stream");
  EXPECT_TRUE(over.error().Is(base::ErrInvalidLZX()));
}

TEST(LzxDecodeTest, ReportsFaultsOfTheData) {
  struct Case {
    const char* Label;
    std::function<void(BitWriter&)> Write;
    size_t Wanted;
    std::string Want;
  };
  auto verbatim = [](std::function<void(Verbatim&)> trees, int64_t size,
                     std::function<void(BitWriter&, const Verbatim&)> body) {
    return [=](BitWriter& w) {
      Verbatim v;
      trees(v);
      w.Bits(0, 1);
      v.Header(w, size);
      body(w, v);
    };
  };
  auto literals_and_match = [](Verbatim& v) {
    v.Main['A'] = 1;
    v.Main[MatchSymbol(0, 4)] = 1;
  };
  const std::vector<Case> cases = {
      {"empty main tree", verbatim([](Verbatim&) {}, 10, [](BitWriter&, const Verbatim&) {}), 10,
       "invalid LZX data: empty Huffman tree used"},
      {"two codes of length 1 and one of length 2",
       verbatim([](Verbatim& v) { v.Main['A'] = 1, v.Main['B'] = 1, v.Main['C'] = 2; }, 10,
                [](BitWriter&, const Verbatim&) {}),
       10, "invalid LZX data: over-subscribed Huffman tree"},
      {"a bit pattern without a code",
       verbatim([](Verbatim& v) { v.Main['A'] = 1; }, 10,
                [](BitWriter& w, const Verbatim&) { w.Bits(1, 1); }),
       10, "invalid LZX data: invalid Huffman code"},
      {"block type 0", [](BitWriter& w) { w.Bits(0, 1 + 3 + 24); }, 10,
       "invalid LZX data: bad block type 0"},
      {"block type 5", [](BitWriter& w) { w.Bits(0, 1), w.Bits(5, 3), w.Bits(0, 24); }, 10,
       "invalid LZX data: bad block type 5"},
      {"raw block without its repeated offsets",
       [](BitWriter& w) {
         w.Bits(0, 1), w.Bits(3, 3), w.Bits(0, 16), w.Bits(10, 8), w.Align(), w.Raw("12345678");
       },
       10, "invalid LZX data: truncated uncompressed block"},
      {"raw block shorter than its size",
       [](BitWriter& w) {
         w.Bits(0, 1), w.Bits(3, 3), w.Bits(0, 16), w.Bits(10, 8), w.Align();
         w.Raw(std::string(12, '\1') + "12345");
       },
       10, "invalid LZX data: truncated uncompressed block"},
      {"match past the end of its block",
       verbatim(literals_and_match, 5,
                [](BitWriter& w, const Verbatim& v) {
                  v.Put(w, 'A'), v.Put(w, 'A'), v.Put(w, MatchSymbol(0, 4));
                }),
       100, "invalid LZX data: match past the end of a block"},
      {"match past the end of a frame that does not end the call",
       verbatim(literals_and_match, 70000,
                [](BitWriter& w, const Verbatim& v) {
                  for (int i = 0; i < 32767; ++i) v.Put(w, 'A');
                  v.Put(w, MatchSymbol(0, 4));
                }),
       65536, "invalid LZX data: match past the end of a frame"},
      {"repeated offset 0 from a raw block header",
       [](BitWriter& w) {
         w.Bits(0, 1), w.Bits(3, 3), w.Bits(0, 16), w.Bits(2, 8), w.Align();
         w.Raw(std::string(12, '\0') + "xy");
         Verbatim v;
         v.Main[MatchSymbol(0, 3)] = 1;
         v.Main['A'] = 1;
         v.Header(w, 10);
         v.Put(w, MatchSymbol(0, 3));
       },
       10, "invalid LZX data: bad match (offset 0, length 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    BitWriter w;
    c.Write(w);
    w.Align();
    base::Result<std::string> r = LzxDecode(w.out(), 16, c.Wanted);
    EXPECT_EQ(Error(r), c.Want);
    if (!r.ok()) {
      EXPECT_TRUE(r.error().Is(base::ErrInvalidLZX()));
    }
  }
}

TEST(LzxDecodeTest, AcceptsAMatchPastTheLastFrameButNotPastTheWindow) {
  // 32,767 literals and a 4-byte match: 3 bytes past the only frame's end.
  auto stream = [](int main_size) {
    Verbatim v;
    v.Main.assign(main_size, 0);
    v.Main['A'] = 1;
    v.Main[MatchSymbol(0, 4)] = 1;
    BitWriter w;
    w.Bits(0, 1);
    v.Header(w, 70000);
    for (int i = 0; i < 32767; ++i) v.Put(w, 'A');
    v.Put(w, MatchSymbol(0, 4));
    w.Align();
    return w.out();
  };
  base::Result<std::string> out = LzxDecode(stream(kMainSize16), 16, 32768);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out, std::string(32768, 'A'));
  // With a 32 KiB window the same match would write past the window's end.
  EXPECT_EQ(Error(LzxDecode(stream(256 + 8 * 30), 15, 32768)),
            "invalid LZX data: bad match (offset 1, length 4)");
}

TEST(LzxDecodeTest, RefusesCodeLengthsAboveSixteenBeforeSizingATable) {
  // A pretree run (symbol 19) whose value symbol is 19 stores 254 as a code length.
  BitWriter w;
  w.Bits(0, 1);
  w.Bits(1, 3);
  w.Bits(0, 16);
  w.Bits(10, 8);
  std::vector<uint8_t> pre(20, 0);
  pre[0] = 1;  // s = 0: keep the length
  pre[19] = 1;
  const std::vector<uint32_t> codes = testkit::CanonicalCodes(pre);
  for (uint8_t len : pre) w.Bits(len, 4);
  int written = 0;
  while (written < 256) {  // runs of 5 set to (0 − 19 + 17) mod 17 = −2, stored as 254
    w.Bits(codes[19], 1);
    w.Bits(1, 1);
    w.Bits(codes[19], 1);
    written += 5;
  }
  for (uint8_t len : pre) w.Bits(len, 4);  // second part of the main tree: all zero
  for (int i = 256; i < kMainSize16; ++i) w.Bits(codes[0], 1);
  w.Align();
  EXPECT_EQ(Error(LzxDecode(w.out(), 16, 10)), "invalid LZX data: over-subscribed Huffman tree");
}

// Frame by frame, the decoder gives the bytes of a whole call in frames of 32,768 bytes and
// fails where the whole call fails, with the same error, after the frames before the fault.
TEST(LzxFramesTest, GivesTheFramesOfAWholeDecode) {
  const std::string text = testkit::SampleText(150000, 6);
  const testkit::LzxStream stream =
      testkit::EncodeLzx(text, 15, 0, {{2, 40000}, {3, 33333}, {1, 1 << 20}});
  const std::string& good = stream.Bytes;
  LzxFrames frames(good, 15, text.size());
  std::string joined;
  for (;;) {
    base::Result<std::string_view> f = frames.Next();
    ASSERT_TRUE(f.ok()) << f.error().message();
    if (f->empty()) break;
    EXPECT_EQ(f->size(), std::min<size_t>(32768, text.size() - joined.size()));
    joined.append(*f);
  }
  EXPECT_EQ(testkit::Difference(joined, text), "");
  EXPECT_TRUE(frames.Next().ok());  // and stays done

  // Cut early in the fourth frame: three good frames, then the whole call's error, kept.
  const std::string cut = good.substr(0, stream.FrameOffsets.at(3) + 10);
  base::Result<std::string> whole = LzxDecode(cut, 15, text.size());
  ASSERT_FALSE(whole.ok());
  LzxFrames damaged(cut, 15, text.size());
  size_t good_frames = 0;
  base::Result<std::string_view> f = damaged.Next();
  for (; f.ok(); f = damaged.Next()) {
    ASSERT_FALSE(f->empty());
    EXPECT_EQ(*f, std::string_view(text).substr(good_frames * 32768, f->size()));
    ++good_frames;
  }
  EXPECT_EQ(good_frames, 3u);
  EXPECT_EQ(f.error().message(), whole.error().message());
  EXPECT_EQ(damaged.Next().error(), f.error());

  // The E8 flag is read before the first frame, even of an empty call.
  BitWriter w;
  w.Bits(1, 1);
  w.Align();
  EXPECT_EQ(LzxFrames(w.out(), 16, 0).Next().error().message(),
            "unsupported LZX option (E8 translation)");
  EXPECT_EQ(LzxFrames("", 22, 0).Next().error().message(), "unsupported LZX window of 22 bits");
}

// Damaged streams give errors, never a crash, a read outside the input or a write outside the
// window.
TEST(LzxDecodeTest, SurvivesRandomDamage) {
  const std::string text = testkit::SampleText(70000, 4);
  const std::vector<std::pair<int, std::vector<BlockPlan>>> streams = {
      {16, {{2, 30000}, {3, 1001}, {1, 1 << 20}}}, {15, {{1, 1 << 20}}}};
  std::mt19937 rng(777);
  for (const auto& [bits, plan] : streams) {
    const std::string good = testkit::EncodeLzx(text, bits, 0, plan).Bytes;
    for (int round = 0; round < 400; ++round) {
      std::string bytes = good;
      const int flips = 1 + static_cast<int>(rng() % 6);
      for (int i = 0; i < flips; ++i) {
        // Early damage hits the block headers and trees, where most checks are.
        const size_t at =
            rng() % 3 == 0 ? rng() % bytes.size() : rng() % std::min<size_t>(bytes.size(), 600);
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (rng() % 8)));
      }
      if (rng() % 8 == 0) bytes.resize(rng() % bytes.size());
      base::Result<std::string> out = LzxDecode(bytes, bits, text.size());
      if (out.ok()) {
        EXPECT_EQ(out->size(), text.size());
      }
    }
  }
  for (int round = 0; round < 300; ++round) {
    std::string noise(rng() % 2000, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    (void)LzxDecode(noise, 15 + static_cast<int>(rng() % 7), rng() % 100000);
  }
}

}  // namespace
}  // namespace vexo::ref
