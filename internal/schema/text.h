// The texts of the schema model: names, labels, formats and the other values of a .df.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <unordered_set>

#include "internal/base/json.h"

namespace vexo::schema {

/// An immutable text, the size of a pointer: the characters live in a block of their own that
/// every copy shares (copying counts a reference, the last copy frees it). A large schema holds
/// eleven texts for each of its fields, most of them empty or repeated (data types, formats,
/// labels): std::string's own 32 bytes each made the model several times the size of its .df.
/// Reads like a std::string_view, into which it converts (the view lives as long as a copy of
/// the text), and converts into a std::string copy where one is wanted. Copies may be made, read
/// and dropped from any number of threads.
class Text {
 public:
  Text() = default;
  Text(std::string_view s);  // NOLINT: a text is given wherever a std::string was
  Text(const std::string& s) : Text(std::string_view(s)) {}  // NOLINT
  Text(const char* s) : Text(std::string_view(s)) {}         // NOLINT
  Text(const Text& o) noexcept : block_(o.block_) { Ref(); }
  Text(Text&& o) noexcept : block_(o.block_) { o.block_ = nullptr; }
  Text& operator=(const Text& o) noexcept {
    Text copy(o);
    std::swap(block_, copy.block_);
    return *this;
  }
  Text& operator=(Text&& o) noexcept {
    std::swap(block_, o.block_);
    return *this;
  }
  ~Text() { Unref(); }

  std::string_view view() const {
    return block_ ? std::string_view(block_->Chars(), block_->Size) : std::string_view();
  }
  operator std::string_view() const { return view(); }          // NOLINT
  operator std::string() const { return std::string(view()); }  // NOLINT: a copy
  /// A std::string copy of the characters.
  std::string str() const { return std::string(view()); }

  bool empty() const { return block_ == nullptr; }
  size_t size() const { return block_ ? block_->Size : 0; }
  const char* data() const { return view().data(); }
  const char* begin() const { return data(); }
  const char* end() const { return data() + size(); }
  char operator[](size_t i) const { return view()[i]; }
  char front() const { return view().front(); }
  char back() const { return view().back(); }
  bool starts_with(std::string_view s) const { return view().starts_with(s); }
  bool ends_with(std::string_view s) const { return view().ends_with(s); }
  size_t find(std::string_view s, size_t pos = 0) const { return view().find(s, pos); }
  size_t find(char c, size_t pos = 0) const { return view().find(c, pos); }
  std::string_view substr(size_t pos, size_t n = std::string_view::npos) const {
    return view().substr(pos, n);
  }
  /// Whether both texts share one block: copies of one text, or equal texts interned together.
  bool SameBlock(const Text& o) const { return block_ == o.block_; }

  friend bool operator==(const Text& a, const Text& b) {
    return a.block_ == b.block_ || a.view() == b.view();
  }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Text& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const Text& a, const Text& b) {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const Text& a, std::string_view b) {
    return a.view() <=> b;
  }
  friend std::strong_ordering operator<=>(const Text& a, const std::string& b) {
    return a.view() <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const Text& a, const char* b) {
    return a.view() <=> std::string_view(b);
  }

  friend std::string operator+(const Text& a, std::string_view b) { return Join(a.view(), b); }
  friend std::string operator+(std::string_view a, const Text& b) { return Join(a, b.view()); }
  friend std::string operator+(const Text& a, const std::string& b) { return Join(a.view(), b); }
  friend std::string operator+(const std::string& a, const Text& b) { return Join(a, b.view()); }
  friend std::string operator+(const Text& a, const char* b) { return Join(a.view(), b); }
  friend std::string operator+(const char* a, const Text& b) { return Join(a, b.view()); }
  friend std::string operator+(const Text& a, const Text& b) { return Join(a.view(), b.view()); }
  friend std::string operator+(const Text& a, char b) { return Join(a.view(), {&b, 1}); }
  friend std::string operator+(char a, const Text& b) { return Join({&a, 1}, b.view()); }
  friend std::string operator+(std::string&& a, const Text& b) { return std::move(a += b.view()); }
  friend std::string& operator+=(std::string& a, const Text& b) { return a += b.view(); }

  friend std::ostream& operator<<(std::ostream& out, const Text& t);

 private:
  struct Block {
    std::atomic<uint32_t> Refs;
    uint32_t Size;
    const char* Chars() const { return reinterpret_cast<const char*>(this + 1); }
  };
  static std::string Join(std::string_view a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a).append(b);
    return out;
  }
  void Ref() const {
    if (block_) block_->Refs.fetch_add(1, std::memory_order_relaxed);
  }
  void Unref();

  Block* block_ = nullptr;
};

/// Makes texts, one block for each distinct text: a .df repeats its data types, formats, labels
/// and names across thousands of fields. Not safe to share between threads.
class TextPool {
 public:
  /// The pool's text equal to `s`, made on first use.
  Text Get(std::string_view s);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
  };
  std::unordered_set<Text, Hash, Equal> texts_;
};

}  // namespace vexo::schema

template <>
struct std::hash<vexo::schema::Text> {
  size_t operator()(const vexo::schema::Text& t) const {
    return std::hash<std::string_view>()(t.view());
  }
};

namespace vexo::base::json {

/// A schema text is written and read as a JSON string.
template <>
struct Codec<schema::Text> {
  static Value Encode(const schema::Text& v) { return Value(v.view()); }
  static Error Decode(const Value& in, schema::Text& out, std::string_view path) {
    std::string s;
    if (Error err = Codec<std::string>::Decode(in, s, path)) return err;
    out = s;
    return {};
  }
  static Value Schema(bool input) { return Codec<std::string>::Schema(input); }
  static bool IsEmpty(const schema::Text& v) { return v.empty(); }
};

}  // namespace vexo::base::json
