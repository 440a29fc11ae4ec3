/*
 * Answers look-ups on the schema model and keeps the shared source text alive for RawText.
 * Database::Table finds a table through the lower-cased name index that the reader fills.
 * KeyFields picks the components of a join key shared by two tables.
 */
#include "internal/schema/model.h"

#include "internal/schema/names.h"

namespace vexo::schema {

std::string_view RawText::Text() const {
  if (source_ == nullptr) return {};
  const std::string& text = source_->Text;
  // Offsets past the source text reach into Joined. With a 100-byte text, offset 120 views Joined
  // from byte 20.
  if (offset_ < text.size()) return std::string_view(text).substr(offset_, size_);
  return std::string_view(source_->Joined).substr(offset_ - text.size(), size_);
}

void RawText::Unref() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last holder.
  // Acquire-release orders the other holders' use of the source before the delete.
  if (source_ != nullptr && source_->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete source_;
  }
  source_ = nullptr;
}

const Field* Table::Field(std::string_view name) const {
  for (const schema::Field& f : Fields) {
    if (SameName(f.Name, name)) return &f;
  }
  return nullptr;
}

const Table* Database::Table(std::string_view name) const {
  auto it = tables_.find(LowerName(name));
  return it == tables_.end() ? nullptr : &Tables[it->second];
}

std::vector<std::string> KeyFields(const Table& key, const Table& other) {
  for (const Index& index : key.Indexes) {
    // Only unique, non-word indexes with at least one component can supply a key.
    if (!index.Unique || index.Word || index.Fields.empty()) continue;
    std::vector<std::string> names;
    for (const IndexField& component : index.Fields) {
      const Field* mine = key.Field(component.Name);
      const Field* theirs = other.Field(component.Name);
      // A component missing from either table, or typed differently, rejects the whole index, and
      // the next index is tried.
      if (mine == nullptr || theirs == nullptr || !SameName(mine->DataType, theirs->DataType)) {
        names.clear();
        break;
      }
      names.push_back(mine->Name);
    }
    if (!names.empty()) return names;
  }
  return {};
}

}  // namespace vexo::schema
