#include "internal/ref/lzx.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "internal/base/format.h"

namespace vexo::ref {
namespace {

constexpr int64_t kFrameSize = 32768;
constexpr int kMaxSlots = 51;
constexpr int kMainLengths = 720;    // room past the largest main tree (656) for run codes
constexpr int kLengthLengths = 314;  // room past the length tree (249) for run codes
constexpr int kLengthSymbols = 249;
constexpr int kMaxCodeLength = 16;
constexpr uint16_t kNoCode = 65535;

// The format's position-slot tables: extra bits grow by one every two slots up to 17, and each
// base is the previous base plus 2 to the previous slot's extra bits.
struct SlotTables {
  std::array<uint8_t, kMaxSlots> Extra{};
  std::array<int64_t, kMaxSlots> Base{};
};

const SlotTables& Slots() {
  static const SlotTables tables = [] {
    SlotTables t;
    for (int i = 0; i < kMaxSlots; ++i) {
      t.Extra[i] = static_cast<uint8_t>(i < 4 ? 0 : std::min((i - 2) / 2, 17));
      if (i > 0) t.Base[i] = t.Base[i - 1] + (int64_t{1} << t.Extra[i - 1]);
    }
    return t;
  }();
  return tables;
}

int PositionSlots(int window_bits) {
  switch (window_bits) {
    case 15:
      return 30;
    case 16:
      return 32;
    case 17:
      return 34;
    case 18:
      return 36;
    case 19:
      return 38;
    case 20:
      return 42;
    default:
      return 50;  // 21
  }
}

// Carries a fault from deep inside the decoder to the boundary of LzxDecodeAppend, the only
// place that catches it.
struct LzxError {
  base::Error Err;
};

template <class... Args>
[[noreturn]] void Fail(std::string_view detail, const Args&... args) {
  std::string format = "%w: ";
  format += detail;
  throw LzxError{base::Errorf(format, base::ErrInvalidLZX(), args...)};
}

}  // namespace

// Named rather than file-local: the decoder, a class of the package, holds these tables.
namespace lzx_tables {

// A canonical Huffman decoding table with one entry per bit pattern of the longest code: each
// entry is 32 × symbol + code length, or kNoCode where no code starts with those bits.
struct Huffman {
  int MaxLen = 0;
  std::vector<uint16_t> Table;  // reused from block to block when large enough

  void Build(const uint8_t* lengths, int count) {
    int max = 0;
    std::array<int, 256> per_length{};
    for (int i = 0; i < count; ++i) {
      max = std::max<int>(max, lengths[i]);
      ++per_length[lengths[i]];
    }
    MaxLen = 0;
    if (max == 0) return;
    // Refused before the table is sized: a crafted run code can store lengths of 254 or 255.
    if (max > kMaxCodeLength) Fail("over-subscribed Huffman tree");
    const size_t size = size_t{1} << max;
    if (Table.size() < size) Table.resize(size);

    // Symbols in canonical order: by length, then by symbol.
    std::array<int, kMaxCodeLength + 2> start{};
    for (int len = 1; len <= max; ++len) start[len + 1] = start[len] + per_length[len];
    std::array<uint16_t, kMainLengths> order;
    for (int i = 0; i < count; ++i) {
      if (lengths[i] != 0) order[start[lengths[i]]++] = static_cast<uint16_t>(i);
    }

    // Canonical codes fill the table from its start without gaps: code c of length L covers
    // the entries c × 2^(max−L) up to the next code's first entry.
    size_t pos = 0;
    int k = 0;
    for (int len = 1; len <= max; ++len) {
      const size_t span = size_t{1} << (max - len);
      for (int n = 0; n < per_length[len]; ++n, ++k) {
        if (pos + span > size) Fail("over-subscribed Huffman tree");
        const uint16_t entry = static_cast<uint16_t>(order[k] * 32 + len);
        std::fill_n(Table.begin() + static_cast<ptrdiff_t>(pos), span, entry);
        pos += span;
      }
    }
    // An incomplete code is accepted; its missing patterns fail only when met.
    std::fill(Table.begin() + static_cast<ptrdiff_t>(pos),
              Table.begin() + static_cast<ptrdiff_t>(size), kNoCode);
    MaxLen = max;
  }
};

}  // namespace lzx_tables

// The decoder of one call; its faults unwind as LzxError.
class LzxDecoder {
 public:
  LzxDecoder(std::string_view input, int window_bits, size_t wanted)
      : in_(reinterpret_cast<const uint8_t*>(input.data())),
        in_len_(static_cast<int64_t>(input.size())),
        window_size_(int64_t{1} << window_bits),
        window_(static_cast<size_t>(window_size_)),
        main_size_(256 + 8 * PositionSlots(window_bits)),
        wanted_(wanted) {}

  // Reads the E8 translation flag, once, before the first frame.
  void Start() {
    if (started_) return;
    started_ = true;
    if (ReadBits(1) != 0) {
      throw LzxError{base::Error::New("unsupported LZX option (E8 translation)")};
    }
  }

  // The next frame's bytes in the window, or nothing once every wanted byte was produced.
  std::string_view NextFrame() {
    Start();
    if (produced_ == wanted_) return {};
    const int64_t n = static_cast<int64_t>(std::min<size_t>(kFrameSize, wanted_ - produced_));
    const int64_t start = window_pos_;
    Frame(n, produced_ + static_cast<size_t>(n) == wanted_);
    produced_ += static_cast<size_t>(n);
    // Frames never straddle the window's end; the bytes stay put until the next frame.
    if (window_pos_ == window_size_) window_pos_ = 0;
    return {reinterpret_cast<const char*>(window_.data()) + start, static_cast<size_t>(n)};
  }

 private:
  // --- Bit reading: 16-bit little-endian words, bits taken from the most significant end. ---

  void LoadWord() {
    uint64_t word = 0;
    if (in_len_ - in_pos_ >= 2) {
      word = uint64_t{in_[in_pos_]} | uint64_t{in_[in_pos_ + 1]} << 8;
    } else if (in_pos_ - in_len_ > 64) {
      Fail("truncated stream");
    }
    in_pos_ += 2;
    bit_buf_ |= word << (48 - bit_count_);
    bit_count_ += 16;
  }

  // Loads three words at once while real input remains; on-demand word loads give the same bits
  // and only ever load zero words when the reader truly needs them.
  void Refill(int n) {
    if (bit_count_ <= 16 && in_len_ - in_pos_ >= 6) {
      const uint8_t* p = in_ + in_pos_;
      const uint64_t words = (uint64_t{p[0]} | uint64_t{p[1]} << 8) << 32 |
                             (uint64_t{p[2]} | uint64_t{p[3]} << 8) << 16 |
                             (uint64_t{p[4]} | uint64_t{p[5]} << 8);
      bit_buf_ |= words << (16 - bit_count_);
      bit_count_ += 48;
      in_pos_ += 6;
    }
    while (bit_count_ < n) LoadWord();
  }

  void Ensure(int n) {
    if (bit_count_ < n) Refill(n);
  }

  void Drop(int n) {
    bit_buf_ = n == 64 ? 0 : bit_buf_ << n;
    bit_count_ -= n;
  }

  int64_t ReadBits(int n) {
    if (n == 0) return 0;
    Ensure(n);
    const int64_t v = static_cast<int64_t>(bit_buf_ >> (64 - n));
    Drop(n);
    return v;
  }

  int Symbol(const lzx_tables::Huffman& h) {
    if (h.MaxLen == 0) Fail("empty Huffman tree used");
    Ensure(16);
    const uint16_t entry = h.Table[bit_buf_ >> (64 - h.MaxLen)];
    if (entry == kNoCode) Fail("invalid Huffman code");
    Drop(entry & 31);
    return entry >> 5;
  }

  // Where the reader would stand had it loaded words only on demand: the bits of at most one
  // word are pending, so any whole words loaded ahead are given back.
  void AlignToWord() {
    if (bit_count_ == 0) {
      LoadWord();
      Drop(16);
      return;
    }
    const int pending = bit_count_ % 16 == 0 ? 16 : bit_count_ % 16;
    in_pos_ -= 2 * ((bit_count_ - pending) / 16);
    bit_buf_ = 0;
    bit_count_ = 0;
  }

  // --- Code lengths and block headers ---

  void ReadLengths(uint8_t* lengths, int array_size, int first, int last) {
    std::array<uint8_t, 20> pre{};
    for (auto& len : pre) len = static_cast<uint8_t>(ReadBits(4));
    pretree_.Build(pre.data(), 20);
    int i = first;
    while (i < last) {
      const int s = Symbol(pretree_);
      if (s <= 16) {
        lengths[i] = static_cast<uint8_t>((lengths[i] - s + 17) % 17);
        ++i;
        continue;
      }
      int run = 0;
      uint8_t value = 0;
      if (s == 17) {
        run = 4 + static_cast<int>(ReadBits(4));
      } else if (s == 18) {
        run = 20 + static_cast<int>(ReadBits(5));
      } else {
        run = 4 + static_cast<int>(ReadBits(1));
        const int t = Symbol(pretree_);
        // Signed arithmetic stored as a byte: t of 17 to 19 gives 254 or 255, refused by Build.
        value = static_cast<uint8_t>((lengths[i] - t + 17) % 17);
      }
      for (int j = 0; j < run; ++j, ++i) {
        if (i < array_size) lengths[i] = value;
      }
    }
  }

  void ReadBlockHeader() {
    if (block_type_ == 3 && (block_size_ & 1)) ++in_pos_;  // pad byte after an odd raw block
    const int type = static_cast<int>(ReadBits(3));
    const int64_t high = ReadBits(16);
    block_size_ = high << 8 | ReadBits(8);
    block_remaining_ = block_size_;
    switch (type) {
      case 2:
        for (auto& len : aligned_lengths_) len = static_cast<uint8_t>(ReadBits(3));
        aligned_.Build(aligned_lengths_.data(), 8);
        [[fallthrough]];
      case 1:
        ReadLengths(main_lengths_.data(), kMainLengths, 0, 256);
        ReadLengths(main_lengths_.data(), kMainLengths, 256, main_size_);
        main_.Build(main_lengths_.data(), main_size_);
        ReadLengths(length_lengths_.data(), kLengthLengths, 0, kLengthSymbols);
        length_.Build(length_lengths_.data(), kLengthSymbols);
        break;
      case 3: {
        AlignToWord();
        if (in_len_ - in_pos_ < 12) Fail("truncated uncompressed block");
        auto u32 = [&](int64_t at) {
          const uint8_t* p = in_ + at;
          return int64_t{p[0]} | int64_t{p[1]} << 8 | int64_t{p[2]} << 16 | int64_t{p[3]} << 24;
        };
        r0_ = u32(in_pos_);
        r1_ = u32(in_pos_ + 4);
        r2_ = u32(in_pos_ + 8);
        in_pos_ += 12;
        break;
      }
      default:
        Fail("bad block type %d", type);
    }
    block_type_ = type;
  }

  // --- Frames and matches ---

  int64_t MatchOffset(int slot) {
    if (slot == 0) return r0_;
    if (slot == 1) {
      std::swap(r0_, r1_);
      return r0_;
    }
    if (slot == 2) {
      std::swap(r0_, r2_);
      return r0_;
    }
    if (slot >= kMaxSlots) Fail("bad position slot %d", slot);
    const int extra = Slots().Extra[slot];
    const int64_t base = Slots().Base[slot];
    int64_t offset;
    if (block_type_ == 2 && extra > 2) {
      offset = base - 2 + 8 * ReadBits(extra - 3);
      offset += Symbol(aligned_);
    } else if (extra == 0) {
      offset = 1;
    } else {
      offset = base - 2 + ReadBits(extra);
    }
    r2_ = r1_;
    r1_ = r0_;
    r0_ = offset;
    return offset;
  }

  void CopyMatch(int64_t offset, int64_t length) {
    if (offset < 1 || offset > window_size_ || window_pos_ + length > window_size_) {
      Fail("bad match (offset %d, length %d)", offset, length);
    }
    uint8_t* w = window_.data();
    int64_t src = window_pos_ - offset;
    uint8_t* dst = w + window_pos_;
    if (src >= 0 && offset >= length) {
      std::memcpy(dst, w + src, static_cast<size_t>(length));
    } else if (src >= 0) {
      // Overlapping source: byte by byte, so the bytes just written repeat.
      const uint8_t* s = w + src;
      for (int64_t i = 0; i < length; ++i) dst[i] = s[i];
    } else {
      const int64_t mask = window_size_ - 1;
      src += window_size_;
      for (int64_t i = 0; i < length; ++i) {
        dst[i] = w[src];
        src = (src + 1) & mask;
      }
    }
    window_pos_ += length;
  }

  void Frame(int64_t n, bool last) {
    const int64_t start = window_pos_;
    if (start + n > window_size_) Fail("frame past the end of the window");
    int64_t remaining = n;
    while (remaining > 0) {
      if (block_remaining_ == 0) ReadBlockHeader();
      const int64_t run = std::min(remaining, block_remaining_);
      block_remaining_ -= run;
      remaining -= run;
      if (block_type_ == 3) {
        if (in_len_ - in_pos_ < run) Fail("truncated uncompressed block");
        std::memcpy(window_.data() + window_pos_, in_ + in_pos_, static_cast<size_t>(run));
        window_pos_ += run;
        in_pos_ += run;
        continue;
      }
      // While left > 0 the window position stays below start + n, so literals stay inside.
      int64_t left = run;
      uint8_t* w = window_.data();
      while (left > 0) {
        const int m = Symbol(main_);
        if (m < 256) {
          w[window_pos_++] = static_cast<uint8_t>(m);
          --left;
          continue;
        }
        int header = (m - 256) & 7;
        if (header == 7) header += Symbol(length_);
        const int64_t length = header + 2;
        CopyMatch(MatchOffset((m - 256) >> 3), length);
        left -= length;
      }
      if (left < 0) {
        if (-left > block_remaining_) Fail("match past the end of a block");
        block_remaining_ += left;
      }
    }
    const int64_t produced = window_pos_ - start;
    if (produced == n) {
      if (bit_count_ > 0) {
        Ensure(16);
        Drop(bit_count_ % 16);
      }
    } else if (!last) {
      Fail("match past the end of a frame");
    }
  }

  const uint8_t* in_;
  int64_t in_len_;
  int64_t in_pos_ = 0;
  uint64_t bit_buf_ = 0;
  int bit_count_ = 0;
  int64_t window_size_;
  std::vector<uint8_t> window_;
  int64_t window_pos_ = 0;
  int main_size_;
  int64_t r0_ = 1, r1_ = 1, r2_ = 1;
  size_t wanted_;
  size_t produced_ = 0;
  bool started_ = false;
  int block_type_ = 0;
  int64_t block_remaining_ = 0;
  int64_t block_size_ = 0;
  std::array<uint8_t, kMainLengths> main_lengths_{};
  std::array<uint8_t, kLengthLengths> length_lengths_{};
  std::array<uint8_t, 8> aligned_lengths_{};
  lzx_tables::Huffman main_, length_, aligned_, pretree_;
};

base::Error LzxDecodeAppend(std::string_view input, int window_bits, size_t wanted,
                            std::string& out) {
  if (window_bits < 15 || window_bits > 21) {
    return base::Errorf("unsupported LZX window of %d bits", window_bits);
  }
  const size_t old_size = out.size();
  try {
    // Grown as frames are decoded: a crafted length must not reserve memory up front.
    out.reserve(old_size + std::min<size_t>(wanted, 4 * kFrameSize));
    LzxDecoder decoder(input, window_bits, wanted);
    for (std::string_view frame = decoder.NextFrame(); !frame.empty();
         frame = decoder.NextFrame()) {
      out.append(frame);
    }
  } catch (const LzxError& e) {
    out.resize(old_size);
    return e.Err;
  }
  return {};
}

base::Result<std::string> LzxDecode(std::string_view input, int window_bits, size_t wanted) {
  std::string out;
  if (base::Error err = LzxDecodeAppend(input, window_bits, wanted, out)) return err;
  return out;
}

LzxFrames::LzxFrames(std::string_view input, int window_bits, size_t wanted) {
  if (window_bits < 15 || window_bits > 21) {
    failed_ = base::Errorf("unsupported LZX window of %d bits", window_bits);
    return;
  }
  decoder_ = std::make_unique<LzxDecoder>(input, window_bits, wanted);
}

LzxFrames::~LzxFrames() = default;
LzxFrames::LzxFrames(LzxFrames&&) noexcept = default;
LzxFrames& LzxFrames::operator=(LzxFrames&&) noexcept = default;

base::Result<std::string_view> LzxFrames::Next() {
  if (failed_) return failed_;
  try {
    return decoder_->NextFrame();
  } catch (const LzxError& e) {
    failed_ = e.Err;
    decoder_.reset();  // its window is of no more use
    return failed_;
  }
}

}  // namespace vexo::ref
