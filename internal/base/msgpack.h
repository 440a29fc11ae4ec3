// MessagePack, the part the caches use: maps, arrays, texts, integers and booleans. The usage
// index and the lint cache write their files with it, so both read and refuse bytes alike.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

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

// --- Records ---
//
// A record says once how it is written, as JsonFields does for JSON: a static `MsgpackFields()`
// returns either
//   - a tuple of member pointers: the record is an array of those members, in that order (a row,
//     for records stored many times over); or
//   - a tuple of Key(name, member): the record is a map of those names, in that order; it is read
//     in any order, and a name it doesn't have is refused.
// Members are integers (range-checked on reading), bools, texts, time points (nanoseconds since
// the epoch), vectors, maps from text, and records. A type of another package gets its layout
// by specialising Layout<T> where its format is owned.

/// A named member of a record written as a map.
template <class T, class M>
struct KeyedMember {
  std::string_view Name;
  M T::*Member;
};

/// The member `m` under the key `name`.
template <class T, class M>
constexpr KeyedMember<T, M> Key(std::string_view name, M T::*m) {
  return {name, m};
}

/// The layout of a record: T::MsgpackFields() unless specialised.
template <class T>
struct Layout {
  static auto Fields() { return T::MsgpackFields(); }
};

template <class T>
concept Packed = requires {
  Layout<T>::Fields();
};

template <class T>
void Put(Writer& w, const T& v);
template <class T>
bool Take(Reader& r, T& v);

namespace internal {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsTextMap : std::false_type {};
template <class T>
struct IsTextMap<std::map<std::string, T>> : std::true_type {};
template <class T>
struct IsTimePoint : std::false_type {};
template <class C, class D>
struct IsTimePoint<std::chrono::time_point<C, D>> : std::true_type {};
template <class T>
struct IsKeyed : std::false_type {};
template <class T, class M>
struct IsKeyed<KeyedMember<T, M>> : std::true_type {};

template <class Tuple>
constexpr bool kKeyed = std::tuple_size_v<Tuple> > 0 &&
                        IsKeyed<std::remove_cvref_t<std::tuple_element_t<0, Tuple>>>::value;

}  // namespace internal

/// Writes `v` by its kind (see Records above).
template <class T>
void Put(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.Int(static_cast<int64_t>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.Str(v);
  } else if constexpr (internal::IsTimePoint<T>::value) {
    w.Int(std::chrono::duration_cast<std::chrono::nanoseconds>(v.time_since_epoch()).count());
  } else if constexpr (internal::IsVector<T>::value) {
    w.Array(v.size());
    for (const auto& item : v) Put(w, item);
  } else if constexpr (internal::IsTextMap<T>::value) {
    w.Map(v.size());
    for (const auto& [key, item] : v) {
      w.Str(key);
      Put(w, item);
    }
  } else {
    static_assert(Packed<T>, "a record needs MsgpackFields() or a Layout");
    const auto fields = Layout<T>::Fields();
    using Fields = std::remove_cvref_t<decltype(fields)>;
    if constexpr (internal::kKeyed<Fields>) {
      w.Map(std::tuple_size_v<Fields>);
      std::apply([&](const auto&... f) { ((w.Str(f.Name), Put(w, v.*(f.Member))), ...); }, fields);
    } else {
      w.Array(std::tuple_size_v<Fields>);
      std::apply([&](const auto&... m) { (Put(w, v.*m), ...); }, fields);
    }
  }
}

/// Reads `v` by its kind; false when the bytes don't hold it (see Reader).
template <class T>
bool Take(Reader& r, T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return r.Bool(&v);
  } else if constexpr (std::is_integral_v<T>) {
    return r.Int(&v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return r.Str(&v);
  } else if constexpr (internal::IsTimePoint<T>::value) {
    int64_t ns;
    if (!r.Int(&ns)) return false;
    v = T(std::chrono::duration_cast<typename T::duration>(std::chrono::nanoseconds(ns)));
    return true;
  } else if constexpr (internal::IsVector<T>::value) {
    size_t n;
    if (!r.Array(&n)) return false;
    v.clear();
    v.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      if (!Take(r, v.emplace_back())) return false;
    }
    return true;
  } else if constexpr (internal::IsTextMap<T>::value) {
    size_t n;
    if (!r.Map(&n)) return false;
    for (size_t i = 0; i < n; ++i) {
      std::string key;
      typename T::mapped_type item{};
      if (!r.Str(&key) || !Take(r, item)) return false;
      v.insert_or_assign(std::move(key), std::move(item));
    }
    return true;
  } else {
    static_assert(Packed<T>, "a record needs MsgpackFields() or a Layout");
    const auto fields = Layout<T>::Fields();
    using Fields = std::remove_cvref_t<decltype(fields)>;
    if constexpr (internal::kKeyed<Fields>) {
      size_t n;
      if (!r.Map(&n)) return false;
      std::string name;
      for (size_t i = 0; i < n; ++i) {
        if (!r.Str(&name)) return false;
        bool known = false, ok = false;
        std::apply(
            [&](const auto&... f) {
              ((!known && f.Name == name ? (known = true, ok = Take(r, v.*(f.Member))) : false),
               ...);
            },
            fields);
        if (!ok) return false;
      }
      return true;
    } else {
      if (!r.Record(std::tuple_size_v<Fields>)) return false;
      return std::apply([&](const auto&... m) { return (Take(r, v.*m) && ...); }, fields);
    }
  }
}

}  // namespace vexo::base::msgpack
