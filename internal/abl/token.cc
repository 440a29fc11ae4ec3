#include "internal/abl/token.h"

#include <algorithm>
#include <cstdlib>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <cstring>
#include <new>

namespace vexo::abl {

namespace {

// A large block is written once, front to back. Where each small page costs a fault (as under
// some hypervisors) that dominates lexing a large text, so large blocks ask for huge pages where
// the system leaves that to the program; elsewhere this is a harmless hint.
void AdviseHugePages(void* p, size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (n < 2 * kHuge) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

// Own storage grows in chunks: small lists take little, large ones few allocations.
constexpr size_t kMinChunk = 4096;
constexpr size_t kMaxChunk = 1 << 20;
}  // namespace

namespace detail {

std::shared_ptr<const char> CopyText(std::string_view text) {
  char* p = static_cast<char*>(std::malloc(text.size() + 1));
  if (p == nullptr) throw std::bad_alloc();
  AdviseHugePages(p, text.size());
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  p[text.size()] = '\0';
  return std::shared_ptr<const char>(p, [](const char* q) { std::free(const_cast<char*>(q)); });
}

}  // namespace detail

TokenVector::TokenVector(const TokenVector& other) {
  reserve(other.size_);
  if (other.size_ > 0) std::memcpy(data_, other.data_, other.size_ * sizeof(Token));
  size_ = other.size_;
}

TokenVector::TokenVector(TokenVector&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

TokenVector& TokenVector::operator=(TokenVector other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  return *this;
}

TokenVector::~TokenVector() { std::free(data_); }

void TokenVector::Reallocate(size_t n) {
  if (n == 0) {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    return;
  }
  if (n > SIZE_MAX / sizeof(Token)) throw std::bad_alloc();
  void* p = std::realloc(data_, n * sizeof(Token));
  if (p == nullptr) throw std::bad_alloc();
  data_ = static_cast<Token*>(p);
  capacity_ = n;
  AdviseHugePages(data_, n * sizeof(Token));
}

void TokenVector::reserve(size_t n) {
  if (n > capacity_) Reallocate(n);
}

void TokenVector::Grow(size_t need) { Reallocate(std::max(need, capacity_ + capacity_ / 2 + 16)); }

void TokenVector::shrink_to_fit() {
  if (capacity_ > size_) Reallocate(size_);
}

void TokenVector::resize(size_t n) {
  reserve(n);
  for (size_t i = size_; i < n; ++i) new (data_ + i) Token();
  size_ = n;
}

TokenList::TokenList() : files_{std::string()} {}

std::string_view TokenList::File(const Token& t) const {
  return t.file < files_.size() ? std::string_view(files_[t.file]) : std::string_view();
}

std::string_view TokenList::Args(size_t index) const {
  if (index >= tokens_.size() || !tokens_[index].has_args) return {};
  auto it = std::lower_bound(args_.begin(), args_.end(), index,
                             [](const auto& a, size_t i) { return a.first < i; });
  if (it == args_.end() || it->first != index) return {};
  return it->second;
}

size_t TokenList::HeapBytes() const {
  return tokens_.capacity() * sizeof(Token) + own_bytes_ + args_.capacity() * sizeof(args_[0]) +
         keep_.capacity() * sizeof(keep_[0]);
}

void TokenList::Keep(std::shared_ptr<const void> storage) {
  if (storage && std::find(keep_.begin(), keep_.end(), storage) == keep_.end()) {
    keep_.push_back(std::move(storage));
  }
}

void TokenList::KeepAll(const TokenList& other) {
  if (&other == this) return;
  for (const auto& k : other.keep_) Keep(k);
}

char* TokenList::Room(size_t n) {
  if (n > room_left_) {
    const size_t size = std::max(n, std::clamp(own_bytes_, kMinChunk, kMaxChunk));
    std::shared_ptr<char[]> chunk(new char[size]);
    room_ = chunk.get();
    room_left_ = size;
    own_bytes_ += size;
    keep_.push_back(std::move(chunk));
  }
  char* at = room_;
  room_ += n;
  room_left_ -= n;
  return at;
}

TokenText TokenList::Store(std::string_view s) {
  if (s.empty()) return {};
  char* at = Room(s.size());
  std::memcpy(at, s.data(), s.size());
  return {at, s.size()};
}

TokenText TokenList::Join(std::string_view a, std::string_view b) {
  if (a.empty()) return Store(b);
  if (b.empty()) return Store(a);
  char* at = Room(a.size() + b.size());
  std::memcpy(at, a.data(), a.size());
  std::memcpy(at + a.size(), b.data(), b.size());
  return {at, a.size() + b.size()};
}

uint16_t TokenList::FileNumber(std::string_view path) {
  if (path.empty()) return 0;
  // The last few files are the likely ones: tokens come in runs of one file.
  for (size_t i = files_.size(); i-- > 1;) {
    if (files_[i] == path) return static_cast<uint16_t>(i);
  }
  if (files_.size() > UINT16_MAX) return UINT16_MAX;
  files_.emplace_back(path);
  return static_cast<uint16_t>(files_.size() - 1);
}

void TokenList::SetArgs(size_t index, TokenText args) {
  tokens_[index].has_args = true;
  auto it = std::lower_bound(args_.begin(), args_.end(), index,
                             [](const auto& a, size_t i) { return a.first < i; });
  if (it != args_.end() && it->first == index) {
    it->second = args;
  } else {
    args_.insert(it, {static_cast<uint32_t>(index), args});
  }
}

void TokenList::Compact() { tokens_.shrink_to_fit(); }

const std::set<std::string, std::less<>>& BuiltinTypes() {
  static const std::set<std::string, std::less<>> kTypes = {"character",
                                                            "char",
                                                            "integer",
                                                            "int",
                                                            "int64",
                                                            "decimal",
                                                            "dec",
                                                            "logical",
                                                            "date",
                                                            "datetime",
                                                            "datetime-tz",
                                                            "handle",
                                                            "widget-handle",
                                                            "longchar",
                                                            "memptr",
                                                            "raw",
                                                            "rowid",
                                                            "recid",
                                                            "com-handle",
                                                            "blob",
                                                            "clob",
                                                            "byte",
                                                            "short",
                                                            "float",
                                                            "double",
                                                            "unsignedshort",
                                                            "unsigned-short",
                                                            "unsigned-byte",
                                                            "unsigned-integer",
                                                            "unsigned-int64",
                                                            "void",
                                                            "class",
                                                            "buffer",
                                                            "table",
                                                            "table-handle",
                                                            "dataset",
                                                            "dataset-handle"};
  return kTypes;
}

}  // namespace vexo::abl
