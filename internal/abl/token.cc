/*
 * Backs token lists with shared storage: texts the lexer or preprocessor make are copied into
 * chunks the list allocates, and those chunks sit in keep_ beside any text a caller hands over, so
 * a copied list shares every buffer its tokens point into. Files are numbered by path, with number
 * 0 reserved for the text itself. Include arguments live in a side table sorted by token index,
 * which only tokens flagged HasArgs consult.
 */
#include "internal/abl/token.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vexo::abl {

namespace {

// Own storage grows in chunks: small lists take little, large ones few allocations.
constexpr size_t kMinChunk = 4096;
// Room sizes each new chunk from the bytes already owned, within these bounds, so chunks roughly
// double until each is 1 MiB.
constexpr size_t kMaxChunk = 1 << 20;
}  // namespace

namespace detail {

std::shared_ptr<const char> CopyText(std::string_view text) {
  // One block one byte longer than the text, left uninitialised because every byte is written
  // below; the trailing NUL lets C-string readers use the copy.
  std::shared_ptr<char[]> copy = std::make_shared_for_overwrite<char[]>(text.size() + 1);
  if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
  copy[text.size()] = '\0';
  // The aliasing constructor hands out a const char pointer that shares ownership of the whole
  // array.
  return std::shared_ptr<const char>(copy, copy.get());
}

}  // namespace detail

// Slot 0 holds the empty path, so File number 0, the default of every token, names the text
// itself.
TokenList::TokenList() : files_{std::string()} {}

std::string_view TokenList::File(const Token& t) const {
  // A number the list never gave out yields an empty view instead of indexing past files_.
  return t.File < files_.size() ? std::string_view(files_[t.File]) : std::string_view();
}

std::string_view TokenList::Args(size_t index) const {
  // The HasArgs flag spares the binary search for tokens without arguments; an index past the end
  // also gives empty.
  if (index >= tokens_.size() || !tokens_[index].HasArgs) return {};
  auto it = std::lower_bound(args_.begin(), args_.end(), index,
                             [](const auto& a, size_t i) { return a.first < i; });
  if (it == args_.end() || it->first != index) return {};
  return it->second;
}

size_t TokenList::HeapBytes() const {
  // Capacities, not sizes, since that is what is allocated; keep_ adds only its pointer slots,
  // while own chunks are counted through own_bytes_.
  return tokens_.capacity() * sizeof(Token) + own_bytes_ + args_.capacity() * sizeof(args_[0]) +
         keep_.capacity() * sizeof(keep_[0]);
}

void TokenList::Keep(std::shared_ptr<const void> storage) {
  // Null pointers are ignored and a buffer already kept is not added twice; the check is a linear
  // scan of keep_.
  if (storage && std::find(keep_.begin(), keep_.end(), storage) == keep_.end()) {
    keep_.push_back(std::move(storage));
  }
}

void TokenList::KeepAll(const TokenList& other) {
  // Keeping a list's own buffers again would add nothing, because each one is already present.
  if (&other == this) return;
  for (const auto& k : other.keep_) Keep(k);
}

char* TokenList::Room(size_t n) {
  if (n > room_left_) {
    // Worked sizes: the first chunk is 4096 bytes, then 4096, 8192, 16384 while own_bytes_
    // doubles, up to 1 MiB each; a larger request gets a chunk of exactly n, and the old chunk's
    // unused tail is abandoned.
    const size_t size = std::max(n, std::clamp(own_bytes_, kMinChunk, kMaxChunk));
    std::shared_ptr<char[]> chunk(new char[size]);
    room_ = chunk.get();
    room_left_ = size;
    own_bytes_ += size;
    // Holding the chunk in keep_ lets copies of the list keep its texts readable after this list
    // is gone.
    keep_.push_back(std::move(chunk));
  }
  char* at = room_;
  room_ += n;
  room_left_ -= n;
  return at;
}

TokenText TokenList::Store(std::string_view s) {
  // Empty text needs no room and returns the default, which points at a static empty literal.
  if (s.empty()) return {};
  char* at = Room(s.size());
  std::memcpy(at, s.data(), s.size());
  return {at, s.size()};
}

TokenText TokenList::Join(std::string_view a, std::string_view b) {
  // Even with one side empty, the result is a copy in own storage, never a view of the caller's
  // bytes.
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
  // Numbers must fit uint16_t: once 65,536 slots exist, each new path gets 65,535 and is not
  // recorded, so File reports the path first given that number.
  if (files_.size() > UINT16_MAX) return UINT16_MAX;
  files_.emplace_back(path);
  return static_cast<uint16_t>(files_.size() - 1);
}

void TokenList::SetArgs(size_t index, TokenText args) {
  // Precondition: index names an existing token, since tokens_ is indexed without a check.
  tokens_[index].HasArgs = true;
  // lower_bound keeps args_ in ascending token order, which Args relies on for its binary search;
  // a second call for the same token replaces its text.
  auto it = std::lower_bound(args_.begin(), args_.end(), index,
                             [](const auto& a, size_t i) { return a.first < i; });
  if (it != args_.end() && it->first == index) {
    it->second = args;
  } else {
    args_.insert(it, {static_cast<uint32_t>(index), args});
  }
}

// Example: 1000 tokens with capacity 1300 leave 300 spare, above the limit of 250, so the array
// shrinks; at capacity 1200 the 200 spare slots are kept.
void TokenList::Compact() {
  // A shrink copies the list: worth it only for a large spare end.
  if (tokens_.capacity() - tokens_.size() > tokens_.size() / 4) tokens_.shrink_to_fit();
}

const std::set<std::string, std::less<>>& BuiltinTypes() {
  // Built once on the first call, with the language's guarantee for static locals; std::less<>
  // lets callers look up a std::string_view without building a std::string.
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
