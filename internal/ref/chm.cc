#include "internal/ref/chm.h"

#include <algorithm>
#include <utility>

#include "internal/base/format.h"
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

constexpr uint64_t kFrameSize = 32768;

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
  std::string key = ToLowerASCII(name);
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
    e.name = std::string(chunk.substr(p, name_len));
    p += name_len;
    if (!encint(e.section) || !encint(e.offset) || !encint(e.length)) return false;
    std::string key = ToLowerASCII(e.name);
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
  if (e.section == 0) {
    const std::string_view content = std::string_view(data_).substr(content_off_);
    if (!Inside(e.offset, e.length, content.size())) return base::ErrNotCHM();
    return content.substr(e.offset, e.length);
  }
  if (e.section != 1) return base::Errorf("%s: unknown CHM section %d", name, e.section);
  if (section1_error_) return section1_error_;
  if (!section1_) {
    base::Result<std::string> decoded = Decompress();
    if (!decoded.ok()) {
      // Decoding a damaged section again gives the same fault and takes as long each time: a
      // build reads hundreds of pages, so the first failure stands for every later read.
      section1_error_ =
          path_.empty() ? decoded.error() : base::Errorf("%s: %w", path_, decoded.error());
      return section1_error_;
    }
    section1_ = std::make_unique<const std::string>(std::move(decoded).value());
  }
  if (!Inside(e.offset, e.length, section1_->size())) return base::ErrNotCHM();
  return std::string_view(*section1_).substr(e.offset, e.length);
}

std::vector<std::string> ChmFile::Names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) names.push_back(key);
  return names;
}

// The streams that describe section 1 must themselves lie in section 0: one listed in section 1
// would need section 1 decoded before it could be decoded.
base::Result<std::string_view> ChmFile::ReadSection0(std::string_view name) const {
  const auto it = entries_.find(Key(name));
  if (it == entries_.end()) return base::Errorf("%s: not in the CHM file", name);
  const ChmEntry& e = it->second;
  const std::string_view content = std::string_view(data_).substr(content_off_);
  if (e.section != 0 || !Inside(e.offset, e.length, content.size())) return base::ErrNotCHM();
  return content.substr(e.offset, e.length);
}

base::Result<std::string> ChmFile::Decompress() const {
  base::Result<std::string_view> stream = ReadSection0(kContent);
  if (!stream.ok()) return stream.error();
  base::Result<std::string_view> control = ReadSection0(kControlData);
  if (!control.ok()) return control.error();
  base::Result<std::string_view> reset = ReadSection0(kResetTable);
  if (!reset.ok()) return reset.error();
  const std::string_view content = *stream, ctl = *control, table = *reset;

  if (ctl.size() < 24 || ctl.substr(4, 4) != "LZXC" || table.size() < 40) return base::ErrNotCHM();
  uint64_t reset_interval = U32(ctl, 12);
  uint64_t window = U32(ctl, 16);
  if (U32(ctl, 8) == 2) {
    reset_interval *= kFrameSize;
    window *= kFrameSize;
  }
  const int bits = WindowBits(window);
  if (bits < 0 || reset_interval == 0 || reset_interval % kFrameSize != 0) {
    return base::Errorf("unsupported LZX parameters (window %d, reset interval %d)", window,
                        reset_interval);
  }

  const uint64_t entries = U32(table, 4);
  const uint64_t entry_size = U32(table, 8);
  const uint64_t table_header = U32(table, 12);
  const uint64_t length = U64(table, 16);
  const uint64_t frame_size = U64(table, 32);
  const uint64_t frames = length / kFrameSize + (length % kFrameSize != 0 ? 1 : 0);
  if (entries < frames || entry_size < 8 || table_header + entries * entry_size > table.size() ||
      frame_size != kFrameSize) {
    return base::ErrNotCHM();
  }
  // The declared length sizes nothing up front, but a length that no stream of this size can
  // produce is a fault, and one beyond the absolute limit is refused before any work.
  if (length > kMaxExpansion * (content.size() + kPastEnd)) return base::ErrNotCHM();
  if (length > kMaxSection1) {
    return base::Errorf("compressed section of %d bytes is over the limit of %d bytes: %w", length,
                        kMaxSection1, base::ErrNotCHM());
  }

  std::string out;
  out.reserve(static_cast<size_t>(std::min<uint64_t>(length, 16 * content.size() + kFrameSize)));
  const uint64_t step = reset_interval / kFrameSize;
  for (uint64_t v = 0; v < frames; v += step) {
    const uint64_t offset = U64(table, table_header + v * entry_size);
    if (offset > content.size()) return base::ErrNotCHM();
    const uint64_t wanted = std::min(reset_interval, length - v * kFrameSize);
    if (base::Error err = LzxDecodeAppend(content.substr(offset), bits, wanted, out)) {
      return base::Errorf("CHM frame %d: %w", v, err);
    }
  }
  return out;
}

}  // namespace vexo::ref
