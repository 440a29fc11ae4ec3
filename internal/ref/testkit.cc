/*
 * Builds test inputs for the LZX and CHM readers: a greedy LZX encoder turns bytes into a
 * word-aligned bit stream with an offset for each frame, and WriteChm packs items into a CHM
 * container whose compressed section comes from that encoder. Encoder::Encode cuts the data into
 * reset segments and each segment into planned blocks. Each coded block becomes tokens whose
 * frequencies build the main, length and aligned Huffman trees. PutLengths sends tree lengths as
 * changes against the previous block of the segment, so block order matters. BitWriter is the only
 * output path, and every frame ends on a word boundary.
 */
#include "internal/ref/testkit.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <queue>
#include <sstream>
#include <stdexcept>

namespace vexo::ref::testkit {
namespace {

// Uncompressed bytes per frame. Matches never cross a multiple of this, and at each multiple the
// writer aligns and the next frame's offset is recorded.
constexpr int64_t kFrame = 32768;

// Extra[i] is the number of extra bits of slot i, and Base[i] is the first formatted offset it
// covers; each base is the previous base plus the previous slot's span. Example: Extra runs
// 0,0,0,0,1,1,2,2 and Base runs 0,1,2,3,4,6,8,12; Extra stays at 17 from slot 36 on.
struct Slots {
  std::array<int, 51> Extra{};
  std::array<int64_t, 51> Base{};
  Slots() {
    for (int i = 0; i < 51; ++i) {
      Extra[i] = i < 4 ? 0 : std::min((i - 2) / 2, 17);
      if (i > 0) Base[i] = Base[i - 1] + (int64_t{1} << Extra[i - 1]);
    }
  }
};
const Slots kSlots;

// at() throws std::out_of_range for bits outside 15 to 21, so the Encoder constructor fails for
// such windows.
int PositionSlots(int bits) {
  static const std::map<int, int> slots = {{15, 30}, {16, 32}, {17, 34}, {18, 36},
                                           {19, 38}, {20, 42}, {21, 50}};
  return slots.at(bits);
}

// Length-limited Huffman code lengths: frequencies are halved until the longest code fits. A
// lone symbol gets a partner so that every code is complete.
std::vector<uint8_t> CodeLengths(std::vector<int64_t> freq, int limit) {
  const int n = static_cast<int>(freq.size());
  std::vector<uint8_t> lengths(n, 0);
  int used = 0;
  for (int64_t f : freq) used += f > 0;
  if (used == 0) return lengths;
  // Example: {0, 7, 0} becomes {1, 7, 0}, which gives lengths {1, 1, 0}.
  if (used == 1) {
    for (int i = 0; i < n; ++i) {
      if (freq[i] == 0) {
        freq[i] = 1;
        break;
      }
    }
  }
  for (;;) {
    struct Item {
      int64_t Weight;
      int Node;
    };
    // Pops the smallest weight first and breaks ties by the lower node number, so equal inputs
    // always give equal lengths.
    auto later = [](const Item& a, const Item& b) {
      return a.Weight != b.Weight ? a.Weight > b.Weight : a.Node > b.Node;
    };
    std::priority_queue<Item, std::vector<Item>, decltype(later)> queue(later);
    // Leaves are 0..n-1 and merged nodes are numbered from n upward; the root keeps parent -1, and
    // a symbol's depth is its count of ancestors.
    std::vector<int> parent(2 * n, -1);
    for (int i = 0; i < n; ++i) {
      if (freq[i] > 0) queue.push({freq[i], i});
    }
    int next = n;
    while (queue.size() > 1) {
      Item a = queue.top();
      queue.pop();
      Item b = queue.top();
      queue.pop();
      parent[a.Node] = next;
      parent[b.Node] = next;
      queue.push({a.Weight + b.Weight, next++});
    }
    int longest = 0;
    for (int i = 0; i < n; ++i) {
      if (freq[i] == 0) {
        lengths[i] = 0;
        continue;
      }
      int depth = 0;
      for (int p = parent[i]; p != -1; p = parent[p]) ++depth;
      lengths[i] = static_cast<uint8_t>(depth);
      longest = std::max(longest, depth);
    }
    if (longest <= limit) return lengths;
    // Rounding up keeps every used symbol at 1 or more, so the set of coded symbols never changes.
    // Example: {1, 2, 4, 8} becomes {1, 1, 2, 4}.
    for (auto& f : freq) {
      if (f > 0) f = (f + 1) / 2;
    }
  }
}

struct Tree {
  std::vector<uint8_t> Lengths;
  std::vector<uint32_t> Codes;
  void Make(const std::vector<int64_t>& freq, int limit) {
    Lengths = CodeLengths(freq, limit);
    Codes = CanonicalCodes(Lengths);
  }
  void Put(BitWriter& w, int symbol) const {
    // Throws rather than write zero bits for a symbol whose frequency was never counted.
    if (Lengths.at(symbol) == 0) throw std::logic_error("symbol without a code");
    w.Bits(Codes[symbol], Lengths[symbol]);
  }
};

// A literal byte, or a match whose Slot 0 to 2 names a repeated offset and 3 upward a position
// slot.
struct Token {
  int Length = 0;  // 0: a literal
  uint8_t Literal = 0;
  int Slot = 0;
  int64_t Extra = 0;  // the formatted offset's extra value (slots of 3 and up)
};

// Keeps state across the blocks of a segment: the three repeated offsets, the previous tree
// lengths that PutLengths diffs against, the segment bounds and the writer.
class Encoder {
 public:
  explicit Encoder(int bits)
      : window_(int64_t{1} << bits), main_size_(256 + 8 * PositionSlots(bits)) {}

  LzxStream Encode(std::string_view data, int reset_frames, const std::vector<BlockPlan>& plan) {
    data_ = data;
    const int64_t total = static_cast<int64_t>(data.size());
    // Example: reset_frames 2 gives segments of 65536 bytes. Empty data runs no segment, so it
    // writes nothing and records no offset.
    const int64_t segment = reset_frames > 0 ? reset_frames * kFrame : std::max<int64_t>(total, 1);
    for (int64_t start = 0; start < total; start += segment) {
      Segment(start, std::min(total, start + segment), plan);
    }
    return {std::move(w_.out()), std::move(frame_offsets_), raw_on_boundary_};
  }

 private:
  void Segment(int64_t start, int64_t end, const std::vector<BlockPlan>& plan) {
    // A new segment returns the repeated offsets to 1 and all earlier tree lengths to zero, the
    // state a decoder starts from after a reset.
    r_ = {1, 1, 1};
    main_prev_.assign(720, 0);
    length_prev_.assign(314, 0);
    seg_start_ = start;
    seg_end_ = end;
    // The segment's first frame starts here, before the one-bit header; AfterOutput records the
    // later frames.
    frame_offsets_.push_back(w_.out().size());
    w_.Bits(0, 1);  // no E8 translation
    bool odd_raw = false;
    size_t k = 0;
    for (int64_t pos = start; pos < end;) {
      // k counts blocks within this segment only. Past the plan's end, the last entry repeats, and
      // a repeated entry of size 0 then covers the rest of the segment.
      BlockPlan b = plan.empty() ? BlockPlan{1, end - pos} : plan[std::min(k, plan.size() - 1)];
      ++k;
      if (b.Size == 0 && k > plan.size()) b.Size = end - pos;
      const int64_t size = std::min(b.Size, end - pos);
      // An uncompressed block of odd size is followed by one padding byte before the next block
      // header.
      if (odd_raw) w_.out().push_back('\0');
      odd_raw = false;
      if (b.Type == 3) {
        RawBlock(pos, size);
        odd_raw = size % 2 == 1;
      } else {
        CodedBlock(b.Type, pos, size);
      }
      pos += size;
    }
    w_.Align();
  }

  // Called after each output step: at a frame's end the bits are aligned to a word, and when the
  // segment goes on, the next frame's start is recorded.
  void AfterOutput(int64_t pos) {
    // Example: in a segment from 0 to 131072, pos 65536 aligns and records the third frame's
    // offset, while pos 131072 only aligns.
    if (pos % kFrame != 0) return;
    w_.Align();
    if (pos < seg_end_) frame_offsets_.push_back(w_.out().size());
  }

  void Header(int type, int64_t size) {
    // Example: size 32768 (0x008000) writes 0x0080 in 16 bits, then 0x00 in 8 bits.
    w_.Bits(static_cast<uint32_t>(type), 3);
    w_.Bits(static_cast<uint32_t>(size >> 8), 16);
    w_.Bits(static_cast<uint32_t>(size & 0xFF), 8);
  }

  void RawBlock(int64_t pos, int64_t size) {
    Header(3, size);
    // If the header already ended a word, a whole zero word is still written and counted;
    // otherwise the current word is padded.
    if (w_.aligned()) {
      ++raw_on_boundary_;
      w_.Bits(0, 16);
    } else {
      w_.Align();
    }
    // The three repeated offsets follow, 4 little-endian bytes each, and then the block's bytes.
    std::string r;
    for (int64_t v : r_) {
      for (int i = 0; i < 4; ++i) r.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    w_.Raw(r);
    for (int64_t p = pos; p < pos + size;) {
      // The bytes are copied in pieces cut at frame ends, so that each frame start gets its offset
      // recorded.
      const int64_t next = std::min(pos + size, (p / kFrame + 1) * kFrame);
      w_.Raw(data_.substr(static_cast<size_t>(p), static_cast<size_t>(next - p)));
      p = next;
      if (p % kFrame == 0) AfterOutput(p);
    }
  }

  // Greedy parse: at each position it takes the longest match through a repeated offset, then
  // tries the latest position with the same hash, and otherwise emits a literal. MatchToken runs
  // as tokens are made, so r_ changes in the same order the decoder sees.
  std::vector<Token> Tokens(int64_t pos, int64_t size) {
    std::vector<Token> tokens;
    const int64_t end = pos + size;
    // Hashes the three bytes at p into 16 bits to index head, so p+2 must lie inside the data.
    auto hash = [&](int64_t p) {
      const auto* d = reinterpret_cast<const uint8_t*>(data_.data());
      return (d[p] * 2654435761u ^ d[p + 1] * 40503u ^ d[p + 2]) & 0xFFFF;
    };
    std::vector<int64_t> head(1 << 16, -1);
    auto match_len = [&](int64_t p, int64_t off, int64_t limit) {
      int64_t n = 0;
      while (n < limit && data_[p + n] == data_[p + n - off]) ++n;
      return n;
    };
    // Positions before this block may serve as match sources too.
    for (int64_t p = std::max(seg_start_, pos - 4096); p + 2 < pos; ++p) head[hash(p)] = p;
    for (int64_t p = pos; p < end;) {
      const int64_t frame_end = (p / kFrame + 1) * kFrame;
      // Example: p 32760 in a block ending at 40000 allows at most 8 bytes.
      const int64_t limit = std::min({int64_t{257}, end - p, frame_end - p});
      const int64_t since_reset = p - seg_start_;
      int64_t best_len = 0, best_off = 0;
      for (int64_t off : r_) {
        // An offset is usable only when it reaches no further back than the segment start and fits
        // in the window.
        if (off >= 1 && off <= since_reset && off < window_) {
          const int64_t n = match_len(p, off, limit);
          if (n >= 3 && n > best_len) {
            best_len = n;
            best_off = off;
          }
        }
      }
      // A hashed match must beat the repeated offsets by at least 2 bytes. Example: a best of 5
      // through r_ needs a hashed match of 7 or more.
      if (best_len < 8 && p + 2 < end) {
        const int64_t cand = head[hash(p)];
        // The candidate must lie in this segment and closer than the window less 8.
        if (cand >= seg_start_ && p - cand < window_ - 8) {
          const int64_t n = match_len(p, p - cand, limit);
          if (n >= 3 && n > best_len + 1) {
            best_len = n;
            best_off = p - cand;
          }
        }
      }
      if (best_len >= 3) {
        tokens.push_back(MatchToken(best_off, static_cast<int>(best_len)));
        // Each position the match covers enters head, so later positions can refer back into it.
        for (int64_t q = p; q < p + best_len && q + 2 < static_cast<int64_t>(data_.size()); ++q) {
          head[hash(q)] = q;
        }
        p += best_len;
      } else {
        Token t;
        t.Literal = static_cast<uint8_t>(data_[p]);
        tokens.push_back(t);
        if (p + 2 < static_cast<int64_t>(data_.size())) head[hash(p)] = p;
        ++p;
      }
    }
    return tokens;
  }

  // A hit on r_[1] or r_[2] swaps it to the front, and a new offset pushes the others down. A new
  // offset is formatted as offset + 2 and takes the highest slot from 3 whose base is at most
  // that. Example: offset 10 gives 12, which is slot 7 (base 12, while slot 8 starts at 16), with
  // extra 0.
  Token MatchToken(int64_t off, int length) {
    Token t;
    t.Length = length;
    if (off == r_[0]) {
      t.Slot = 0;
    } else if (off == r_[1]) {
      t.Slot = 1;
      std::swap(r_[0], r_[1]);
    } else if (off == r_[2]) {
      t.Slot = 2;
      std::swap(r_[0], r_[2]);
    } else {
      const int64_t formatted = off + 2;
      int slot = 3;
      while (slot + 1 < 51 && kSlots.Base[slot + 1] <= formatted) ++slot;
      t.Slot = slot;
      t.Extra = formatted - kSlots.Base[slot];
      r_[2] = r_[1];
      r_[1] = r_[0];
      r_[0] = off;
    }
    return t;
  }

  // Writes, in order, the header, the aligned lengths for type 2, the main and length tree
  // lengths, and then the symbols.
  void CodedBlock(int type, int64_t pos, int64_t size) {
    std::vector<Token> tokens = Tokens(pos, size);
    std::vector<int64_t> main_freq(main_size_, 0), length_freq(249, 0), aligned_freq(8, 0);
    for (const Token& t : tokens) {
      if (t.Length == 0) {
        ++main_freq[t.Literal];
        continue;
      }
      // Example: length 20 gives header 7, main symbol 256 + slot*8 + 7, and length symbol 11.
      const int header = std::min(t.Length - 2, 7);
      ++main_freq[256 + t.Slot * 8 + header];
      if (header == 7) ++length_freq[t.Length - 9];
      // Only in aligned-offset blocks, and only for slots with 3 or more extra bits, do the low 3
      // extra bits go through the aligned tree.
      if (type == 2 && t.Slot >= 3 && kSlots.Extra[t.Slot] >= 3) ++aligned_freq[t.Extra & 7];
    }
    Tree main, length, aligned;
    main.Make(main_freq, 16);
    length.Make(length_freq, 16);
    Header(type, size);
    if (type == 2) {
      aligned.Make(aligned_freq, 7);
      // When no aligned symbol is used, eight 3-bit codes still form a complete code.
      if (std::all_of(aligned.Lengths.begin(), aligned.Lengths.end(),
                      [](uint8_t l) { return l == 0; })) {
        aligned.Lengths.assign(8, 3);
        aligned.Codes = CanonicalCodes(aligned.Lengths);
      }
      for (uint8_t l : aligned.Lengths) w_.Bits(l, 3);
    }
    // The vectors are widened so that indexes match prev. The literal part and the match part of
    // the main tree go out as two separate pretree runs.
    std::vector<uint8_t> main_lengths(main.Lengths);
    main_lengths.resize(720, 0);
    PutLengths(w_, main_prev_, main_lengths, 0, 256);
    PutLengths(w_, main_prev_, main_lengths, 256, main_size_);
    std::vector<uint8_t> length_lengths(length.Lengths);
    length_lengths.resize(314, 0);
    PutLengths(w_, length_prev_, length_lengths, 0, 249);

    // p follows the output position. Because matches stop at frame ends, p lands exactly on each
    // multiple of kFrame.
    int64_t p = pos;
    for (const Token& t : tokens) {
      if (t.Length == 0) {
        main.Put(w_, t.Literal);
        ++p;
      } else {
        const int header = std::min(t.Length - 2, 7);
        main.Put(w_, 256 + t.Slot * 8 + header);
        if (header == 7) length.Put(w_, t.Length - 9);
        if (t.Slot >= 3) {
          const int e = kSlots.Extra[t.Slot];
          if (type == 2 && e >= 3) {
            // With e above 3, the high e-3 bits are written plainly and the low 3 through the
            // aligned tree; with e of exactly 3, only the aligned code is written.
            if (e > 3) w_.Bits(static_cast<uint32_t>(t.Extra >> 3), e - 3);
            aligned.Put(w_, static_cast<int>(t.Extra & 7));
          } else if (e > 0) {
            w_.Bits(static_cast<uint32_t>(t.Extra), e);
          }
        }
        p += t.Length;
      }
      if (p % kFrame == 0) AfterOutput(p);
    }
  }

  int64_t window_;
  int main_size_;
  std::string_view data_;
  BitWriter w_;
  std::vector<uint64_t> frame_offsets_;
  // The three most recent distinct match offsets, most recent first.
  std::array<int64_t, 3> r_{1, 1, 1};
  // Tree lengths of the previous block in this segment; new lengths are sent as changes from
  // these.
  std::vector<uint8_t> main_prev_, length_prev_;
  int64_t seg_start_ = 0;
  int64_t seg_end_ = 0;
  // Uncompressed blocks that needed a whole zero word after the header.
  int raw_on_boundary_ = 0;
};

std::string U32(uint32_t v) {
  std::string b(4, '\0');
  PutU32(b, 0, v);
  return b;
}
std::string U64(uint64_t v) {
  std::string b(8, '\0');
  PutU64(b, 0, v);
  return b;
}

// Orders names without regard to case; names equal in that sense keep their insertion order
// through the stable sort.
bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

// Bits enter word_ at the low end, so the first bit becomes the most significant; a full word goes
// out low byte first. Example: a 1 and then 15 zeros give 0x8000, written as bytes 00 80.
void BitWriter::Bits(uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    word_ = static_cast<uint16_t>(word_ << 1 | ((value >> i) & 1));
    if (++count_ == 16) {
      out_.push_back(static_cast<char>(word_ & 0xFF));
      out_.push_back(static_cast<char>(word_ >> 8));
      word_ = 0;
      count_ = 0;
    }
  }
}

void BitWriter::Align() {
  if (count_ > 0) Bits(0, 16 - count_);
}

void BitWriter::Raw(std::string_view bytes) {
  // Raw bytes go straight to out_, so a partly filled word would otherwise land after them.
  if (!aligned()) throw std::logic_error("raw bytes inside a word");
  out_.append(bytes);
}

// Codes go by length and then by symbol, and the counter doubles as the length grows. Example:
// lengths {2, 1, 2} give codes 2, 0 and 3. Symbols of length 0 keep code 0.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  std::vector<uint32_t> codes(lengths.size(), 0);
  uint32_t code = 0;
  for (int len = 1; len <= 16; ++len) {
    for (size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] == len) codes[s] = code++;
    }
    code <<= 1;
  }
  return codes;
}

// Writes lengths[first, last) as changes from prev through a pretree, using the run codes.
void PutLengths(BitWriter& w, std::vector<uint8_t>& prev, const std::vector<uint8_t>& lengths,
                int first, int last) {
  struct Code {
    int Symbol;
    int ExtraBits;
    uint32_t Extra;
  };
  std::vector<Code> codes;
  int i = first;
  while (i < last) {
    const uint8_t v = lengths[i];
    int run = 1;
    while (i + run < last && lengths[i + run] == v) ++run;
    // Symbol 18 codes 20 to 51 zeros with 5 extra bits, 17 codes 4 to 19 zeros with 4 bits, and 19
    // codes 4 or 5 equal non-zero lengths with 1 bit plus one delta symbol. Example: 60 zeros
    // become 18 with extra 31, then 17 with extra 5 for the remaining 9.
    if (v == 0 && run >= 20) {
      const int n = std::min(run, 51);
      codes.push_back({18, 5, static_cast<uint32_t>(n - 20)});
      i += n;
    } else if (v == 0 && run >= 4) {
      const int n = std::min(run, 19);
      codes.push_back({17, 4, static_cast<uint32_t>(n - 4)});
      i += n;
    } else if (v != 0 && run >= 4) {
      const int n = std::min(run, 5);
      codes.push_back({19, 1, static_cast<uint32_t>(n - 4)});
      // The delta is (prev - new) mod 17, taken at the run's first entry. Example: prev 0 and new
      // 5 give 12.
      codes.push_back({(prev[i] - v + 17) % 17, 0, 0});
      i += n;
    } else {
      codes.push_back({(prev[i] - v + 17) % 17, 0, 0});
      ++i;
    }
  }
  std::vector<int64_t> freq(20, 0);
  for (const Code& c : codes) ++freq[c.Symbol];
  Tree pre;
  pre.Make(freq, 15);
  // The limit of 15 lets each of the 20 pretree lengths fit its 4-bit field.
  for (int s = 0; s < 20; ++s) w.Bits(pre.Lengths[s], 4);
  for (const Code& c : codes) {
    pre.Put(w, c.Symbol);
    if (c.ExtraBits > 0) w.Bits(c.Extra, c.ExtraBits);
  }
  // Only this range of prev is updated, ready for the next block's deltas.
  for (int k = first; k < last; ++k) prev[k] = lengths[k];
}

LzxStream EncodeLzx(std::string_view data, int window_bits, int reset_frames,
                    const std::vector<BlockPlan>& plan) {
  return Encoder(window_bits).Encode(data, reset_frames, plan);
}

// Groups of 7 bits go out most significant first, each but the last with the high bit set.
// Example: 300 gives 0x82 0x2C, and 0 gives one zero byte.
std::string EncInt(uint64_t v) {
  std::string groups;
  do {
    groups.insert(groups.begin(), static_cast<char>(v & 0x7F));
    v >>= 7;
  } while (v != 0);
  for (size_t i = 0; i + 1 < groups.size(); ++i) groups[i] = static_cast<char>(groups[i] | 0x80);
  return groups;
}

void PutU32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutU64(std::string& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Section 0 holds the plain items followed by the control data, reset table, span info and
// compressed stream. The directory is then sorted, split into PMGL chunks with an optional PMGI
// index, and written after the ITSF header and header section 0.
ChmBytes WriteChm(const std::vector<ChmItem>& items, const ChmLayout& layout) {
  struct DirEntry {
    std::string Name;
    uint64_t Section, Offset, Length;
  };
  std::vector<DirEntry> dir;
  std::string section0, section1;
  for (const ChmItem& item : items) {
    std::string& target = item.Section == 0 ? section0 : section1;
    dir.push_back(
        {item.Name, static_cast<uint64_t>(item.Section), target.size(), item.Bytes.size()});
    target += item.Bytes;
  }

  const uint64_t window = uint64_t{1} << layout.WindowBits;
  // Rounds up. Example: 100000 bytes give 4 frames.
  const int frames = static_cast<int>((section1.size() + kFrame - 1) / kFrame);
  // One reset point: an interval of at least the section and the window, which other readers
  // (counting in half windows) also see as one.
  const int reset_frames = layout.ResetFrames > 0
                               ? layout.ResetFrames
                               : std::max({frames, 1, static_cast<int>(window / kFrame)});
  // Like the help compilers, the last frame is coded whole (zero-filled): strict readers decode
  // whole frames.
  std::string padded = section1;
  // Only the encoder sees this padding; the stated uncompressed lengths use the unpadded size.
  padded.resize(static_cast<size_t>(frames) * kFrame, '\0');
  // The encoder gets layout.ResetFrames itself, so 0 means no reset inside the stream, while the
  // control data announces reset_frames. Example: window bits 16 and 4 frames announce 4, the
  // largest of 4, 1 and 2.
  LzxStream lzx = EncodeLzx(padded, layout.WindowBits, layout.ResetFrames, layout.Plan);

  const uint64_t reset_bytes = static_cast<uint64_t>(reset_frames) * kFrame;
  // Version 2 gives the reset interval and the window in frames, other versions in bytes. Example:
  // 2 reset frames and window bits 16 give 2 and 2, or 65536 and 65536.
  std::string control = U32(6) + "LZXC" + U32(layout.ControlVersion);
  if (layout.ControlVersion == 2) {
    control += U32(static_cast<uint32_t>(reset_bytes / kFrame)) +
               U32(static_cast<uint32_t>(window / kFrame));
  } else {
    control += U32(static_cast<uint32_t>(reset_bytes)) + U32(static_cast<uint32_t>(window));
  }
  // Windows per reset: other readers derive their reset period from it and the window size.
  control += U32(static_cast<uint32_t>(std::max<uint64_t>(1, window / 65536))) + U32(0);

  // The 40 matches the bytes before the first entry (four 32-bit and three 64-bit fields); each
  // frame offset then takes 8 bytes, and the count includes the extra zero entries.
  std::string reset =
      U32(2) + U32(static_cast<uint32_t>(lzx.FrameOffsets.size() + layout.ExtraResetEntries)) +
      U32(8) + U32(40) + U64(section1.size()) + U64(lzx.Bytes.size()) + U64(kFrame);
  for (uint64_t off : lzx.FrameOffsets) reset += U64(off);
  reset.append(8 * size_t{layout.ExtraResetEntries}, '\0');

  const uint64_t streams_section = layout.StreamsInSection1 ? 1 : 0;
  // Streams always go into section0's bytes; only their listed section number follows
  // StreamsInSection1. Returns the stream's offset within section 0.
  auto add_stream = [&](const std::string& name, const std::string& bytes) {
    dir.push_back({name, streams_section, section0.size(), bytes.size()});
    section0 += bytes;
    return dir.back().Offset;
  };
  const uint64_t control_at = add_stream("::DataSpace/Storage/MSCompressed/ControlData", control);
  const uint64_t reset_at = add_stream(
      "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/"
      "InstanceData/ResetTable",
      reset);
  add_stream("::DataSpace/Storage/MSCompressed/SpanInfo", U64(section1.size()));
  const uint64_t content_at = add_stream("::DataSpace/Storage/MSCompressed/Content", lzx.Bytes);
  // Sorting comes after the streams are added, so they are listed in name order too.
  std::stable_sort(dir.begin(), dir.end(),
                   [](const DirEntry& a, const DirEntry& b) { return LessNoCase(a.Name, b.Name); });

  // Listing chunks.
  const size_t per_chunk =
      layout.EntriesPerChunk > 0 ? static_cast<size_t>(layout.EntriesPerChunk) : dir.size();
  std::vector<std::string> listings;
  // With no entries this still makes one empty listing; per_chunk is then 0, so the break is what
  // ends the loop.
  for (size_t i = 0; i < dir.size() || listings.empty(); i += per_chunk) {
    std::string body;
    for (size_t j = i; j < std::min(dir.size(), i + per_chunk); ++j) {
      body += EncInt(dir[j].Name.size()) + dir[j].Name + EncInt(dir[j].Section) +
              EncInt(dir[j].Offset) + EncInt(dir[j].Length);
    }
    listings.push_back(body);
    if (dir.empty()) break;
  }
  std::vector<std::string> chunks;
  std::vector<int> listing_chunk;  // chunk number of each listing
  for (size_t i = 0; i < listings.size(); ++i) {
    // This chunk holds no entries, and the PMGL links skip it because they use listing_chunk.
    if (i == 1 && layout.IndexChunkBetween) {
      std::string pmgi = "PMGI" + U32(layout.ChunkSize - 8);
      pmgi.resize(layout.ChunkSize, '\0');
      chunks.push_back(pmgi);
    }
    listing_chunk.push_back(static_cast<int>(chunks.size()));
    chunks.emplace_back();
  }
  for (size_t i = 0; i < listings.size(); ++i) {
    // Each PMGL has a 20-byte header (tag, free space, zero, previous and next listing chunk, -1
    // at the ends), then its entries, zero-padded to ChunkSize.
    if (20 + listings[i].size() > layout.ChunkSize) throw std::logic_error("chunk too small");
    const int prev = i == 0 ? -1 : listing_chunk[i - 1];
    const int next = i + 1 == listings.size() ? -1 : listing_chunk[i + 1];
    std::string c =
        "PMGL" + U32(static_cast<uint32_t>(layout.ChunkSize - 20 - listings[i].size())) + U32(0) +
        U32(static_cast<uint32_t>(prev)) + U32(static_cast<uint32_t>(next)) + listings[i];
    c.resize(layout.ChunkSize, '\0');
    chunks[listing_chunk[i]] = c;
  }
  // With more than one listing, readers that look names up through the index (as the help
  // compilers' files always let them) find only what the root chunk leads to: write an index
  // chunk naming the first entry of each listing, after the listings as the compilers do.
  int index_root = -1;
  // Listing i starts at entry i*per_chunk, which exists because every listing made here is
  // non-empty.
  if (listings.size() > 1) {
    std::string entries;
    for (size_t i = 0; i < listings.size(); ++i) {
      const std::string& first = dir[i * per_chunk].Name;
      entries += EncInt(first.size()) + first + EncInt(static_cast<uint64_t>(listing_chunk[i]));
    }
    if (8 + entries.size() > layout.ChunkSize) throw std::logic_error("index chunk too small");
    std::string pmgi =
        "PMGI" + U32(static_cast<uint32_t>(layout.ChunkSize - 8 - entries.size())) + entries;
    pmgi.resize(layout.ChunkSize, '\0');
    index_root = static_cast<int>(chunks.size());
    chunks.push_back(pmgi);
  }

  // The value after the 2 is 1 without an index root and 2 with one, and the root is -1 when there
  // is none. The first and last listing chunks and the chunk count follow.
  std::string itsp = "ITSP" + U32(1) + U32(84) + U32(10) + U32(layout.ChunkSize) + U32(2) +
                     U32(index_root < 0 ? 1 : 2) + U32(static_cast<uint32_t>(index_root)) +
                     U32(static_cast<uint32_t>(listing_chunk.front())) +
                     U32(static_cast<uint32_t>(listing_chunk.back())) +
                     U32(static_cast<uint32_t>(chunks.size())) +
                     U32(static_cast<uint32_t>(chunks.size())) + U32(0x409);
  itsp.resize(84, '\0');
  PutU32(itsp, 0x44, 84);
  PutU32(itsp, 0x48, 0xFFFFFFFF);
  PutU32(itsp, 0x4C, 0xFFFFFFFF);
  PutU32(itsp, 0x50, 0xFFFFFFFF);
  std::string directory = itsp;
  for (const std::string& c : chunks) directory += c;

  // Header version 3 reserves 96 bytes and the others 88; header section 0, the directory and
  // section 0 follow, and section 0's start is the content offset.
  const uint64_t header_space = layout.HeaderVersion >= 3 ? 96 : 88;
  const uint64_t hs0_at = header_space;
  std::string hs0 = U32(0x1FE) + U32(0) + U64(0) + U32(0) + U32(0);
  const uint64_t dir_at = hs0_at + hs0.size();
  const uint64_t content = dir_at + directory.size();

  std::string out(header_space, '\0');
  std::memcpy(out.data(), "ITSF", 4);
  PutU32(out, 4, layout.HeaderVersion);
  // Written as given, independent of the space actually reserved.
  PutU32(out, 8, layout.HeaderLength);
  PutU32(out, 12, 1);
  PutU64(out, 56, hs0_at);
  PutU64(out, 64, hs0.size());
  PutU64(out, 72, dir_at);
  PutU64(out, 80, directory.size());
  if (header_space >= 96) {
    // When the header is too short for this field, readers must not look at it: a wrong value.
    PutU64(out, 88, layout.HeaderLength >= 96 ? content : ~uint64_t{0});
  }
  out += hs0 + directory + section0;
  // The file size can only be known after everything is appended; it goes into header section 0's
  // 64-bit field at offset 8.
  PutU64(out, hs0_at + 8, out.size());

  ChmBytes result;
  result.Bytes = std::move(out);
  result.DirectoryOffset = dir_at;
  result.ContentOffset = content;
  // Offsets within section 0 become file offsets by adding section 0's start.
  result.ControlDataOffset = content + control_at;
  result.ResetTableOffset = content + reset_at;
  result.CompressedOffset = content + content_at;
  result.CompressedLength = lzx.Bytes.size();
  result.UncompressedLength = section1.size();
  return result;
}

// A linear congruential generator picks words by r, the upper 16 bits of the state. When r is a
// multiple of 97, a digit goes before the word. The text is cut to exactly size bytes, and the
// same size and seed always give the same text.
std::string SampleText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "DEFINE", "BUFFER", "FOR",       "EACH",  "customer", "NO-LOCK", "WHERE", "the",
      "a",      "of",     "statement", "<p>",   "</p>",     "<b>",     "</b>",  "table",
      "field",  "index",  "record",    "ABL",   "function", "returns", "value", "handle",
      "&nbsp;", "<td>",   "</td>",     "query", "is",       "\n"};
  std::string out;
  uint32_t x = seed * 2654435761u + 12345;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    const uint32_t r = x >> 16;
    if (r % 97 == 0) {
      out += static_cast<char>('0' + r % 10);  // some noise
    }
    out += kWords[r % (sizeof(kWords) / sizeof(kWords[0]))];
    out += ' ';
  }
  out.resize(size);
  return out;
}

TempDir::TempDir() {
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp creates the folder and fills in the X's
  // in place.
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vexo-ref-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(std::string_view name, std::string_view bytes) const {
  const std::filesystem::path p = std::filesystem::path(path_) / std::string(name);
  // Names may contain '/', so parent folders are created first; this overload throws on failure.
  // An existing file is overwritten.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p.string();
}

int Run(const std::string& command) {
  const int status = std::system(command.c_str());
  // -1 also covers a command ended by a signal. Otherwise this is the exit code, such as the
  // shell's 127 for a command it cannot find.
  if (status == -1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveProgram(const std::string& name) {
  // Succeeds only when the shell resolves the name; name is inserted into the command line as
  // given.
  return Run("command -v " + name + " >/dev/null 2>&1") == 0;
}

std::string Difference(std::string_view got, std::string_view want) {
  if (got == want) return "";
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  std::ostringstream s;
  s << "got " << got.size() << " bytes, want " << want.size() << "; first difference at byte " << i;
  return s.str();
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  // A file that did not open yields no characters, so the result is empty.
  s << f.rdbuf();
  return s.str();
}

}  // namespace vexo::ref::testkit
