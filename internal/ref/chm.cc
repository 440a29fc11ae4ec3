#include "internal/ref/chm.h"

#include <algorithm>
#include <utility>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/ref/files.h"
#include "internal/ref/lzx.h"
#include "internal/ref/text.h"

namespace vexo::ref {
namespace {

// All integers of the container are little-endian.
uint32_t U32(std::string_view b, uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + at;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint64_t U64(std::string_view b, uint64_t at) {
  return uint64_t{U32(b, at)} | uint64_t{U32(b, at + 4)} << 32;
}

// Whether [offset, offset + length) lies inside [0, size), computed without overflow.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

constexpr uint64_t kChmFrameSize = 32768;

// A section of at most 1 GiB is decoded; the ABL reference decodes to well under that.
constexpr uint64_t kMaxSection1 = uint64_t{1} << 30;
// The most LZX can yield per compressed byte: a 257-byte match from two one-bit codes. The
// decoder may also read up to 66 bytes of zero words past the stream's end.
constexpr uint64_t kMaxExpansion = 1028;
constexpr uint64_t kPastEnd = 66;

constexpr std::string_view kContent = "::DataSpace/Storage/MSCompressed/Content";
constexpr std::string_view kControlData = "::DataSpace/Storage/MSCompressed/ControlData";
constexpr std::string_view kResetTable =
    "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/"
    "InstanceData/ResetTable";

// The directory's lookup key: lower case, with "/" in front of page names given without it.
std::string Key(std::string_view name) {
  std::string key = base::Lower(name);
  if (!key.starts_with('/') && !key.starts_with("::")) key.insert(key.begin(), '/');
  return key;
}

// The entries of one "PMGL" listing chunk, or false on a fault.
bool ReadListing(std::string_view chunk, std::unordered_map<std::string, ChmEntry>& entries) {
  const uint64_t size = chunk.size();
  const uint64_t free_space = U32(chunk, 4);
  const uint64_t end = free_space > size ? size : size - free_space;
  uint64_t p = 20;
  // ENCINT: big-endian base 128, a set high bit meaning another byte follows; at most 10 bytes.
  auto encint = [&](uint64_t& v) {
    v = 0;
    for (int i = 0; i < 10; ++i) {
      if (p >= end) return false;
      const auto b = static_cast<unsigned char>(chunk[p++]);
      v = v << 7 | (b & 0x7F);
      if ((b & 0x80) == 0) return true;
    }
    return false;
  };
  while (p < end) {
    uint64_t name_len = 0;
    if (!encint(name_len) || name_len > end - p) return false;
    ChmEntry e;
    e.Name = std::string(chunk.substr(p, name_len));
    p += name_len;
    if (!encint(e.Section) || !encint(e.Offset) || !encint(e.Length)) return false;
    std::string key = base::Lower(e.Name);
    entries.insert_or_assign(std::move(key), std::move(e));
  }
  return true;
}

// The window bits of a window size of 2^n bytes for n from 15 to 21, else -1.
int WindowBits(uint64_t size) {
  for (int n = 15; n <= 21; ++n) {
    if (size == uint64_t{1} << n) return n;
  }
  return -1;
}

}  // namespace

// Named rather than file-local: the compressed section, a member of a package class, holds one.
namespace chm_layout {

// The compressed section as its control data and reset table describe it.
struct Layout {
  std::string_view Stream;  // the compressed bytes
  std::string_view Table;   // the reset table
  uint64_t TableHeader = 0, EntrySize = 0;
  int Bits = 0;           // window bits
  uint64_t Interval = 0;  // reset interval in bytes
  uint64_t Step = 0;      // frames per reset interval
  uint64_t Length = 0;    // uncompressed length
  uint64_t Frames = 0;    // frames of 32,768 bytes, the last one maybe short

  // Where the reset point of frame v begins in the stream; false when past its end.
  bool ResetPoint(uint64_t v, uint64_t& offset) const {
    offset = U64(Table, TableHeader + v * EntrySize);
    return offset <= Stream.size();
  }
  // The bytes the interval starting at frame v decodes to.
  uint64_t Wanted(uint64_t v) const { return std::min(Interval, Length - v * kChmFrameSize); }
};

}  // namespace chm_layout

namespace {

using chm_layout::Layout;

base::Result<Layout> ParseLayout(std::string_view content, std::string_view ctl,
                                 std::string_view table) {
  if (ctl.size() < 24 || ctl.substr(4, 4) != "LZXC" || table.size() < 40) return base::ErrNotCHM();
  uint64_t reset_interval = U32(ctl, 12);
  uint64_t window = U32(ctl, 16);
  if (U32(ctl, 8) == 2) {
    reset_interval *= kChmFrameSize;
    window *= kChmFrameSize;
  }
  const int bits = WindowBits(window);
  if (bits < 0 || reset_interval == 0 || reset_interval % kChmFrameSize != 0) {
    return base::Errorf("unsupported LZX parameters (window %d, reset interval %d)", window,
                        reset_interval);
  }

  const uint64_t entries = U32(table, 4);
  const uint64_t entry_size = U32(table, 8);
  const uint64_t table_header = U32(table, 12);
  const uint64_t length = U64(table, 16);
  const uint64_t frame_size = U64(table, 32);
  const uint64_t frames = length / kChmFrameSize + (length % kChmFrameSize != 0 ? 1 : 0);
  if (entries < frames || entry_size < 8 || table_header + entries * entry_size > table.size() ||
      frame_size != kChmFrameSize) {
    return base::ErrNotCHM();
  }
  // A length that no stream of this size can produce is a fault, and one beyond the absolute
  // limit is refused before any work.
  if (length > kMaxExpansion * (content.size() + kPastEnd)) return base::ErrNotCHM();
  if (length > kMaxSection1) {
    return base::Errorf("compressed section of %d bytes is over the limit of %d bytes: %w", length,
                        kMaxSection1, base::ErrNotCHM());
  }
  Layout l;
  l.Stream = content;
  l.Table = table;
  l.TableHeader = table_header;
  l.EntrySize = entry_size;
  l.Bits = bits;
  l.Interval = reset_interval;
  l.Step = reset_interval / kChmFrameSize;
  l.Length = length;
  l.Frames = frames;
  return l;
}

}  // namespace

// The compressed section's decoding state. Frames are decoded from a reset point onward by one
// live decoder, which goes on from where it stopped when the next frame asked for lies ahead in
// the same interval; every frame it gives is kept in a small cache of the latest frames.
struct ChmFile::Section1 {
  // The latest frames: enough for a few intervals, at most 1 MiB.
  static constexpr uint64_t kMaxCachedFrames = 32;

  struct Slot {
    uint64_t Frame = ~uint64_t{0};
    uint64_t Used = 0;
    std::string Bytes;
  };
  // Where decoding an interval failed: its frames from there on all fail with the same error.
  struct Failure {
    uint64_t Frame;
    base::Error Err;
  };

  chm_layout::Layout Layout;
  std::string Path;  // put before decoding errors, when OpenCHM opened the file

  std::unique_ptr<LzxFrames> Live;
  uint64_t LiveInterval = 0;
  uint64_t LiveNext = 0;  // the frame the live decoder gives next
  uint64_t Decoded = 0;   // frames decoded so far

  std::vector<Slot> Cache;
  uint64_t Clock = 0;
  std::unordered_map<uint64_t, Failure> Failures;  // by interval

  std::string Joined;  // an entry that spans frames

  explicit Section1(chm_layout::Layout l, std::string p) : Layout(l), Path(std::move(p)) {
    Cache.resize(static_cast<size_t>(std::clamp<uint64_t>(4 * Layout.Step, 2, kMaxCachedFrames)));
  }

  base::Error Fail(uint64_t interval, uint64_t frame, base::Error err) {
    Live.reset();
    if (!Path.empty()) err = base::Errorf("%s: %w", Path, err);
    Failures.insert_or_assign(interval, Failure{frame, err});
    return err;
  }

  // Keeps a frame's bytes in the least recently used slot and returns them from there.
  std::string_view Keep(uint64_t frame, std::string_view bytes) {
    Slot* oldest = &Cache.front();
    for (Slot& s : Cache) {
      if (s.Used < oldest->Used) oldest = &s;
    }
    oldest->Frame = frame;
    oldest->Used = ++Clock;
    oldest->Bytes.assign(bytes);
    return oldest->Bytes;
  }

  // The bytes of frame f, valid until the next call.
  base::Result<std::string_view> Frame(uint64_t f) {
    for (Slot& s : Cache) {
      if (s.Frame == f) {
        s.Used = ++Clock;
        return std::string_view(s.Bytes);
      }
    }
    const uint64_t interval = f / Layout.Step;
    if (auto it = Failures.find(interval); it != Failures.end() && f >= it->second.Frame) {
      return it->second.Err;
    }
    const uint64_t first = interval * Layout.Step;
    if (!Live || LiveInterval != interval || LiveNext > f) {
      Live.reset();
      uint64_t offset = 0;
      if (!Layout.ResetPoint(first, offset)) return Fail(interval, first, base::ErrNotCHM());
      // Each reset point starts a fresh decoder.
      Live = std::make_unique<LzxFrames>(Layout.Stream.substr(offset), Layout.Bits,
                                         static_cast<size_t>(Layout.Wanted(first)));
      LiveInterval = interval;
      LiveNext = first;
    }
    for (;;) {
      base::Result<std::string_view> bytes = Live->Next();
      if (!bytes.ok()) {
        return Fail(interval, LiveNext, base::Errorf("CHM frame %d: %w", first, bytes.error()));
      }
      ++Decoded;
      const std::string_view kept = Keep(LiveNext, *bytes);
      if (LiveNext++ == f) return kept;
    }
  }
};

ChmFile::ChmFile() = default;
ChmFile::ChmFile(ChmFile&&) noexcept = default;
ChmFile& ChmFile::operator=(ChmFile&&) noexcept = default;
ChmFile::~ChmFile() = default;

base::Result<ChmFile> OpenCHM(const std::string& path) {
  base::Result<std::string> data = ReadFile(path);
  if (!data.ok()) return data.error();
  base::Result<ChmFile> file = ParseCHM(std::move(data).value());
  if (!file.ok()) return base::Errorf("%s: %w", path, file.error());
  file->path_ = path;
  return file;
}

base::Result<ChmFile> ParseCHM(std::string data) {
  const std::string_view d = data;
  const uint64_t size = d.size();
  if (size < 88 || !d.starts_with("ITSF")) return base::ErrNotCHM();
  const uint32_t version = U32(d, 4);
  const uint32_t header_len = U32(d, 8);
  const uint64_t dir_off = U64(d, 72);
  const uint64_t dir_len = U64(d, 80);
  if (!Inside(dir_off, dir_len, size) || dir_len < 84) return base::ErrNotCHM();
  uint64_t content_off = dir_off + dir_len;
  if (version >= 3 && header_len >= 96 && size >= 96) content_off = U64(d, 88);
  if (content_off > size) return base::ErrNotCHM();

  const std::string_view dir = d.substr(dir_off, dir_len);
  if (!dir.starts_with("ITSP")) return base::ErrNotCHM();
  const uint64_t dir_header_len = U32(dir, 8);
  const uint64_t chunk_size = U32(dir, 16);
  const uint64_t chunks = U32(dir, 44);
  if (chunk_size < 20 || dir_header_len + chunk_size * chunks > dir_len) return base::ErrNotCHM();

  ChmFile file;
  for (uint64_t i = 0; i < chunks; ++i) {
    const std::string_view chunk = dir.substr(dir_header_len + i * chunk_size, chunk_size);
    if (!chunk.starts_with("PMGL")) continue;  // index chunks and the like
    if (!ReadListing(chunk, file.entries_)) return base::ErrNotCHM();
  }
  file.content_off_ = content_off;
  file.data_ = std::move(data);
  return file;
}

base::Result<std::string_view> ChmFile::Read(std::string_view name) {
  const auto it = entries_.find(Key(name));
  if (it == entries_.end()) return base::Errorf("%s: not in the CHM file", name);
  const ChmEntry& e = it->second;
  if (e.Section == 0) {
    const std::string_view content = std::string_view(data_).substr(content_off_);
    if (!Inside(e.Offset, e.Length, content.size())) return base::ErrNotCHM();
    return content.substr(e.Offset, e.Length);
  }
  if (e.Section != 1) return base::Errorf("%s: unknown CHM section %d", name, e.Section);
  return ReadSection1(e);
}

base::Result<std::string_view> ChmFile::ReadSection1(const ChmEntry& e) {
  if (section1_error_) return section1_error_;
  if (!section1_) {
    std::string_view content, control, table;
    base::Error err = Streams(content, control, table);
    base::Result<Layout> layout =
        err ? base::Result<Layout>(err) : ParseLayout(content, control, table);
    if (!layout.ok()) {
      // A build reads hundreds of pages: the first failure stands for every later read.
      section1_error_ =
          path_.empty() ? layout.error() : base::Errorf("%s: %w", path_, layout.error());
      return section1_error_;
    }
    section1_ = std::make_unique<Section1>(*layout, path_);
  }
  Section1& s = *section1_;
  if (!Inside(e.Offset, e.Length, s.Layout.Length)) return base::ErrNotCHM();
  if (e.Length == 0) return std::string_view();
  const uint64_t first = e.Offset / kChmFrameSize, last = (e.Offset + e.Length - 1) / kChmFrameSize;
  if (first == last) {
    base::Result<std::string_view> frame = s.Frame(first);
    if (!frame.ok()) return frame.error();
    return frame->substr(e.Offset - first * kChmFrameSize, e.Length);
  }
  // Frames are copied out as they come: the cache may be smaller than the entry.
  s.Joined.clear();
  s.Joined.reserve(static_cast<size_t>(std::min<uint64_t>(e.Length, 64 * kChmFrameSize)));
  for (uint64_t f = first; f <= last; ++f) {
    base::Result<std::string_view> frame = s.Frame(f);
    if (!frame.ok()) return frame.error();
    const uint64_t from = f == first ? e.Offset - first * kChmFrameSize : 0;
    const uint64_t to = f == last ? e.Offset + e.Length - last * kChmFrameSize : frame->size();
    s.Joined.append(frame->substr(from, to - from));
  }
  return std::string_view(s.Joined);
}

uint64_t ChmFile::FramesDecoded() const { return section1_ ? section1_->Decoded : 0; }

std::vector<std::string> ChmFile::Names() const {
  std::vector<const std::pair<const std::string, ChmEntry>*> order;
  order.reserve(entries_.size());
  for (const auto& item : entries_) order.push_back(&item);
  std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    const ChmEntry &x = a->second, &y = b->second;
    if (x.Section != y.Section) return x.Section < y.Section;
    if (x.Offset != y.Offset) return x.Offset < y.Offset;
    return a->first < b->first;
  });
  std::vector<std::string> names;
  names.reserve(order.size());
  for (const auto* item : order) names.push_back(item->first);
  return names;
}

// The streams that describe section 1 must themselves lie in section 0: one listed in section 1
// would need section 1 decoded before it could be decoded.
base::Result<std::string_view> ChmFile::ReadSection0(std::string_view name) const {
  const auto it = entries_.find(Key(name));
  if (it == entries_.end()) return base::Errorf("%s: not in the CHM file", name);
  const ChmEntry& e = it->second;
  const std::string_view content = std::string_view(data_).substr(content_off_);
  if (e.Section != 0 || !Inside(e.Offset, e.Length, content.size())) return base::ErrNotCHM();
  return content.substr(e.Offset, e.Length);
}

base::Error ChmFile::Streams(std::string_view& content, std::string_view& control,
                             std::string_view& table) const {
  base::Result<std::string_view> stream = ReadSection0(kContent);
  if (!stream.ok()) return stream.error();
  base::Result<std::string_view> ctl = ReadSection0(kControlData);
  if (!ctl.ok()) return ctl.error();
  base::Result<std::string_view> reset = ReadSection0(kResetTable);
  if (!reset.ok()) return reset.error();
  content = *stream;
  control = *ctl;
  table = *reset;
  return {};
}

base::Result<std::string> ChmFile::Decompress() const {
  std::string_view content, control, table;
  if (base::Error err = Streams(content, control, table)) return err;
  base::Result<Layout> parsed = ParseLayout(content, control, table);
  if (!parsed.ok()) return parsed.error();
  const Layout& l = *parsed;
  std::string out;
  out.reserve(
      static_cast<size_t>(std::min<uint64_t>(l.Length, 16 * l.Stream.size() + kChmFrameSize)));
  for (uint64_t v = 0; v < l.Frames; v += l.Step) {
    uint64_t offset = 0;
    if (!l.ResetPoint(v, offset)) return base::ErrNotCHM();
    if (base::Error err = LzxDecodeAppend(l.Stream.substr(offset), l.Bits, l.Wanted(v), out)) {
      return base::Errorf("CHM frame %d: %w", v, err);
    }
  }
  return out;
}

}  // namespace vexo::ref
