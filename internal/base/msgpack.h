// MessagePack, the part the caches use: maps, arrays, texts, integers and booleans. The usage
// index and the lint cache write their files with it, so both read and refuse bytes alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace vexo::base::msgpack {

/// Appends MessagePack values to a byte string, each in its shortest form. A map or array
/// header is followed by its items (a map's as key, value, key, value...). Not shared between
/// threads.
class Writer {
 public:
  void Map(size_t n);
  void Array(size_t n);
  void Str(std::string_view s);
  void Bool(bool b);
  void Int(int64_t v);
  /// The bytes written so far; move them out when done.
  std::string& bytes() { return out_; }

 private:
  void Header(size_t n, int fix, int b16, int b32);
  void Be(uint64_t v, int bytes);
  std::string out_;
};

/// Reads MessagePack values from bytes it does not own. Every read checks the bounds and the
/// type and returns false, consuming an unknown amount, on a mismatch; a count larger than the
/// bytes left is refused, so damaged data never makes a large allocation. Not shared between
/// threads.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool Map(size_t* n);
  bool Array(size_t* n);
  /// An array header whose count must be exactly `n` (a record of fixed width).
  bool Record(size_t n);
  bool Str(std::string* s);
  bool Bool(bool* v);
  bool Int(int64_t* v);
  /// An integer that must fit T (any integral type).
  template <class T>
  bool Int(T* v) {
    int64_t x;
    if (!Int(&x)) return false;
    if constexpr (std::numeric_limits<T>::is_signed) {
      if (x < std::numeric_limits<T>::min() || x > std::numeric_limits<T>::max()) return false;
    } else {
      if (x < 0 || static_cast<uint64_t>(x) > std::numeric_limits<T>::max()) return false;
    }
    *v = static_cast<T>(x);
    return true;
  }
  /// Whether every byte was read.
  bool Done() const { return pos_ == in_.size(); }

 private:
  bool Byte(uint8_t* b);
  bool Be(int bytes, uint64_t* v);
  bool Header(size_t* n, int fix, int b16, int b32);
  std::string_view in_;
  size_t pos_ = 0;
};

}  // namespace vexo::base::msgpack
