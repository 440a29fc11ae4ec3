#include "internal/abl/token.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "internal/platform/memory.h"

namespace vexo::abl {

namespace {

// Token blocks of the middle sizes, powers of two, are kept for reuse: the lists of one file
// after another have similar sizes.
constexpr size_t kMinBlock = size_t{64} << 10;
constexpr size_t kMaxBlock = size_t{16} << 20;

// The pooled block size for `bytes`: the least power of two that holds them, or 0 outside the
// pooled range.
size_t BlockSizeFor(size_t bytes) {
  if (bytes <= kMinBlock / 2 || bytes > kMaxBlock) return 0;
  size_t block = kMinBlock;
  while (block < bytes) block <<= 1;
  return block;
}

// Never destroyed: token lists may be freed during exit, after static destructors ran.
platform::KeptBlocks& Blocks() {
  static auto* blocks = new platform::KeptBlocks(size_t{48} << 20);
  return *blocks;
}

// Own storage grows in chunks: small lists take little, large ones few allocations.
constexpr size_t kMinChunk = 4096;
constexpr size_t kMaxChunk = 1 << 20;
}  // namespace

namespace detail {

std::shared_ptr<const char> CopyText(std::string_view text) {
  char* p = static_cast<char*>(std::malloc(text.size() + 1));
  if (p == nullptr) throw std::bad_alloc();
  platform::AdviseHugePages(p, text.size());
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
      capacity_(std::exchange(other.capacity_, 0)),
      pooled_(std::exchange(other.pooled_, 0)) {}

TokenVector& TokenVector::operator=(TokenVector other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  std::swap(pooled_, other.pooled_);
  return *this;
}

TokenVector::~TokenVector() {
  if (pooled_ != 0) {
    Blocks().Give(data_, pooled_);
  } else {
    std::free(data_);
  }
}

void TokenVector::Reallocate(size_t n) {
  if (n > SIZE_MAX / sizeof(Token)) throw std::bad_alloc();
  const size_t bytes = n * sizeof(Token);
  const size_t block = BlockSizeFor(bytes);
  if (block != 0 && block == pooled_) {
    capacity_ = block / sizeof(Token);
    return;
  }
  if (block != 0 || pooled_ != 0) {
    // Into or out of the pool's sizes: a new block and a copy.
    void* p = block != 0 ? Blocks().Take(block) : (n == 0 ? nullptr : std::malloc(bytes));
    if (p == nullptr && n != 0) throw std::bad_alloc();
    if (block == 0) platform::AdviseHugePages(p, bytes);
    const size_t keep = std::min(size_, n);
    if (keep > 0) std::memcpy(p, data_, keep * sizeof(Token));
    if (pooled_ != 0) {
      Blocks().Give(data_, pooled_);
    } else {
      std::free(data_);
    }
    data_ = static_cast<Token*>(p);
    pooled_ = block;
    capacity_ = block != 0 ? block / sizeof(Token) : n;
    return;
  }
  if (n == 0) {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    return;
  }
  void* p = std::realloc(data_, bytes);
  if (p == nullptr) throw std::bad_alloc();
  data_ = static_cast<Token*>(p);
  capacity_ = n;
  platform::AdviseHugePages(data_, bytes);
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
  return t.File < files_.size() ? std::string_view(files_[t.File]) : std::string_view();
}

std::string_view TokenList::Args(size_t index) const {
  if (index >= tokens_.size() || !tokens_[index].HasArgs) return {};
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
  tokens_[index].HasArgs = true;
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
