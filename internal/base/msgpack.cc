/*
 * Encodes and decodes the MessagePack subset declared in the header. The writer picks a form by
 * the size of each length, count or integer and writes multi-byte widths big-endian through Be.
 * The reader walks pos_ over bytes it borrows: every read takes a type byte with Byte, then any
 * width with Be, and both refuse to run past the end. Map and Array share Header and differ only
 * in the three type bytes they pass.
 */
#include "internal/base/msgpack.h"

namespace vexo::base::msgpack {

void Writer::Map(size_t n) { Header(n, 0x80, 0xde, 0xdf); }
void Writer::Array(size_t n) { Header(n, 0x90, 0xdc, 0xdd); }

void Writer::Str(std::string_view s) {
  // The length picks the form. A 20-byte text takes the single byte 0xa0|20, and a 300-byte text
  // takes 0xda followed by the length bytes 0x01 0x2c.
  if (s.size() < 32) {
    out_.push_back(static_cast<char>(0xa0 | s.size()));
  } else if (s.size() < 256) {
    out_.push_back(static_cast<char>(0xd9));
    Be(s.size(), 1);
  } else if (s.size() < 65536) {
    out_.push_back(static_cast<char>(0xda));
    Be(s.size(), 2);
  } else {
    out_.push_back(static_cast<char>(0xdb));
    Be(s.size(), 4);
  }
  out_.append(s);
}

void Writer::Bool(bool b) { out_.push_back(static_cast<char>(b ? 0xc3 : 0xc2)); }

void Writer::Int(int64_t v) {
  // The cast keeps the low two's-complement byte, so -1 is written as the single byte 0xff.
  if (v >= -32 && v < 128) {  // positive and negative fixint
    out_.push_back(static_cast<char>(v));
  } else if (v >= 0 && v <= 0xffffffffLL) {
    out_.push_back(static_cast<char>(0xce));
    Be(static_cast<uint64_t>(v), 4);
  } else {
    out_.push_back(static_cast<char>(0xd3));
    Be(static_cast<uint64_t>(v), 8);
  }
}

void Writer::Header(size_t n, int fix, int b16, int b32) {
  if (n < 16) {
    out_.push_back(static_cast<char>(fix | static_cast<int>(n)));
  } else if (n < 65536) {
    out_.push_back(static_cast<char>(b16));
    Be(n, 2);
  } else {
    out_.push_back(static_cast<char>(b32));
    Be(n, 4);
  }
}

void Writer::Be(uint64_t v, int bytes) {
  // Most significant byte first: Be(300, 2) appends 0x01, then 0x2c.
  for (int i = bytes - 1; i >= 0; --i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool Reader::Map(size_t* n) { return Header(n, 0x80, 0xde, 0xdf); }
bool Reader::Array(size_t* n) { return Header(n, 0x90, 0xdc, 0xdd); }

// Fails both on a non-array and on an array of another count.
bool Reader::Record(size_t n) {
  size_t got;
  return Array(&got) && got == n;
}

bool Reader::Str(std::string* s) {
  uint8_t b;
  if (!Byte(&b)) return false;
  uint64_t n;
  // Fixstr keeps the length in its low five bits. The three str bytes are followed by a 1-, 2- or
  // 4-byte length.
  if ((b & 0xe0) == 0xa0) {
    n = b & 0x1f;
  } else if (b == 0xd9 || b == 0xda || b == 0xdb) {
    if (!Be(b == 0xd9 ? 1 : b == 0xda ? 2 : 4, &n)) return false;
  } else {
    return false;
  }
  // Comparing with the bytes left, rather than adding n to pos_, means a huge length cannot
  // overflow the check.
  if (n > in_.size() - pos_) return false;
  s->assign(in_.substr(pos_, n));
  pos_ += n;
  return true;
}

bool Reader::Bool(bool* v) {
  uint8_t b;
  if (!Byte(&b) || (b != 0xc2 && b != 0xc3)) return false;
  *v = b == 0xc3;
  return true;
}

bool Reader::Int(int64_t* v) {
  uint8_t b;
  if (!Byte(&b)) return false;
  uint64_t u;
  // Accepts more forms than Writer produces: both fixints, uint8 to uint64, and int8 to int64. The
  // int8 cast sign-extends negative fixints.
  if (b < 0x80) {
    *v = b;
  } else if (b >= 0xe0) {
    *v = static_cast<int8_t>(b);
  } else if (b >= 0xcc && b <= 0xcf) {
    // 1 << (b - 0xcc) gives widths of 1, 2, 4 and 8 bytes. A uint64 above INT64_MAX has no int64
    // value and is refused.
    if (!Be(1 << (b - 0xcc), &u) || u > static_cast<uint64_t>(INT64_MAX)) return false;
    *v = static_cast<int64_t>(u);
  } else if (b >= 0xd0 && b <= 0xd3) {
    int bytes = 1 << (b - 0xd0);
    if (!Be(bytes, &u)) return false;
    // For int16, 0xff80 has its top bit set, so the upper 48 bits are filled with ones, giving
    // -128.
    if (bytes < 8 && (u >> (8 * bytes - 1)) & 1) u |= ~uint64_t{0} << (8 * bytes);  // sign
    *v = static_cast<int64_t>(u);
  } else {
    return false;
  }
  return true;
}

bool Reader::Byte(uint8_t* b) {
  if (pos_ >= in_.size()) return false;
  *b = static_cast<uint8_t>(in_[pos_++]);
  return true;
}

bool Reader::Be(int bytes, uint64_t* v) {
  // Subtracting cannot overflow, because pos_ never passes in_.size().
  if (in_.size() - pos_ < static_cast<size_t>(bytes)) return false;
  *v = 0;
  for (int i = 0; i < bytes; ++i) *v = (*v << 8) | static_cast<uint8_t>(in_[pos_++]);
  return true;
}

bool Reader::Header(size_t* n, int fix, int b16, int b32) {
  uint8_t b;
  if (!Byte(&b)) return false;
  uint64_t u;
  // The fix forms carry the count in the low four bits. b16 and b32 are followed by a 2- or 4-byte
  // count.
  if ((b & 0xf0) == fix) {
    *n = b & 0x0f;
  } else if (b == b16 || b == b32) {
    if (!Be(b == b16 ? 2 : 4, &u)) return false;
    *n = static_cast<size_t>(u);
  } else {
    return false;
  }
  return *n <= in_.size() - pos_;  // every item takes a byte at least
}

}  // namespace vexo::base::msgpack
