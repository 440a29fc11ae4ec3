// Test kit of the ref package: a small LZX encoder and CHM container writer, so that tests can
// make streams and files that the help-authoring tools never produce (aligned-offset and
// uncompressed blocks, other window sizes, odd block sizes, damaged fields), plus temporary
// folders. Test code only; not linked into the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::ref::testkit {

/// One LZX block of a plan: its type (1 verbatim, 2 aligned offset, 3 uncompressed) and the
/// number of output bytes it covers. A block may span frames.
struct BlockPlan {
  int Type = 1;
  int64_t Size = 0;
};

/// What the encoder produced: the stream and, for each 32,768-byte frame, the byte offset at
/// which its bits begin (the reset table of a CHM file).
struct LzxStream {
  std::string Bytes;
  std::vector<uint64_t> FrameOffsets;
  int RawHeadersOnWordBoundary = 0;  // uncompressed blocks whose header ended a word exactly
};

/// Writes LZX bits: 16-bit little-endian words filled from their most significant end.
class BitWriter {
 public:
  /// Appends the low `n` bits of `value`, most significant first.
  void Bits(uint32_t value, int n);
  /// Fills the current word with zero bits.
  void Align();
  bool aligned() const { return count_ == 0; }
  /// Appends bytes as they are; the writer must be aligned.
  void Raw(std::string_view bytes);
  /// Bits written so far.
  int64_t bit_count() const { return static_cast<int64_t>(out_.size()) * 8 + count_; }
  std::string& out() { return out_; }

 private:
  std::string out_;
  uint16_t word_ = 0;
  int count_ = 0;
};

/// The canonical codes of a list of code lengths (shorter codes first, then by symbol).
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths);

/// Writes lengths[first, last) as changes from prev through a pretree, as a block header does,
/// using the run codes; prev takes the new lengths.
void PutLengths(BitWriter& w, std::vector<uint8_t>& prev, const std::vector<uint8_t>& lengths,
                int first, int last);

/// Encodes `data` as LZX with the given window, starting a fresh encoder state every
/// `reset_frames` frames (0: never after the start). The blocks of each reset segment follow
/// `plan` in turn (cut at the segment's end; the last plan entry repeats when the plan runs
/// out); an empty plan makes one verbatim block per segment. Matches use the repeated offsets
/// where they can and never cross a frame's end. Every Huffman code is complete, so strict
/// decoders accept the stream too.
LzxStream EncodeLzx(std::string_view data, int window_bits, int reset_frames,
                    const std::vector<BlockPlan>& plan = {});

/// One entry of a CHM file to write.
struct ChmItem {
  std::string Name;
  std::string Bytes;
  int Section = 1;  // 0 stored plainly, 1 in the LZX-compressed section
};

/// How to lay out a CHM file. The defaults give a file that other CHM readers open.
struct ChmLayout {
  int WindowBits = 16;
  int ResetFrames = 2;               // frames per reset point (0: one reset point only)
  std::vector<BlockPlan> Plan = {};  // LZX blocks; empty: one verbatim block per segment
  uint32_t HeaderVersion = 3;        // 2 omits the content offset field
  uint32_t HeaderLength = 96;
  uint32_t ChunkSize = 4096;
  int EntriesPerChunk = 0;         // >0 spreads entries over several listing chunks, indexed
  bool IndexChunkBetween = false;  // puts a PMGI chunk between the first two PMGL chunks
  bool StreamsInSection1 = false;  // lists the three compressed-section streams in section 1
  uint32_t ControlVersion = 2;     // 2 counts window and reset interval in 32 KiB units
  uint32_t ExtraResetEntries = 0;  // zero entries added to the reset table
};

/// A written CHM file and where its parts lie, for tests that damage it.
struct ChmBytes {
  std::string Bytes;
  uint64_t DirectoryOffset = 0;
  uint64_t ContentOffset = 0;
  uint64_t ControlDataOffset = 0;  // file offsets of the streams
  uint64_t ResetTableOffset = 0;
  uint64_t CompressedOffset = 0;
  uint64_t CompressedLength = 0;
  uint64_t UncompressedLength = 0;
};

/// Writes a CHM file holding `items`.
ChmBytes WriteChm(const std::vector<ChmItem>& items, const ChmLayout& layout = {});

/// The ENCINT form of a number.
std::string EncInt(uint64_t v);

/// Little-endian stores into a byte string.
void PutU32(std::string& b, size_t at, uint32_t v);
void PutU64(std::string& b, size_t at, uint64_t v);

/// Deterministic sample text of `size` bytes that compresses like help pages do.
std::string SampleText(size_t size, uint32_t seed = 1);

/// A fresh temporary folder, removed (with its content) when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  /// Writes a file below the folder and returns its path.
  std::string Write(std::string_view name, std::string_view bytes) const;

 private:
  std::string path_;
};

/// Runs a shell command; returns its exit status (-1 when it could not run).
int Run(const std::string& command);

/// Whether a program is on PATH.
bool HaveProgram(const std::string& name);

/// "" when the two byte strings are equal, else where and how they first differ (short enough
/// for a test message).
std::string Difference(std::string_view got, std::string_view want);

/// The whole content of a file ("" when it cannot be read).
std::string ReadAll(const std::string& path);

}  // namespace vexo::ref::testkit
