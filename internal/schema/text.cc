/*
 * Allocates and releases the counted character blocks behind Text, and interns texts in TextPool
 * so that each distinct string gets one block, which later copies share.
 */
#include "internal/schema/text.h"

#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>

namespace vexo::schema {

static_assert(sizeof(Text) == sizeof(void*), "a model text is one pointer");

Text::Text(std::string_view s) {
  if (s.empty()) return;
  if (s.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("schema text");
  void* memory = ::operator new(sizeof(Block) + s.size());
  // The count starts at one for this text, and the characters follow the header in the same
  // allocation, where Chars() reads them.
  block_ = new (memory) Block{{1}, static_cast<uint32_t>(s.size())};
  std::memcpy(reinterpret_cast<char*>(block_ + 1), s.data(), s.size());
}

void Text::Unref() {
  if (block_ == nullptr) return;
  if (block_->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block_->~Block();
    ::operator delete(block_);
  }
  block_ = nullptr;
}

std::ostream& operator<<(std::ostream& out, const Text& t) { return out << t.view(); }

Text TextPool::Get(std::string_view s) {
  if (s.empty()) return {};
  auto it = texts_.find(s);
  if (it != texts_.end()) return *it;
  return *texts_.emplace(s).first;
}

}  // namespace vexo::schema
