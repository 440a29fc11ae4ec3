// The schema model read from OpenEdge .df text: a database of tables (with their fields, indexes
// and triggers) and sequences.
//
// Every item keeps the raw text of the statement that defined it (never written to JSON), so that
// the incremental .df writer can copy a definition whole. Names match without regard to case.
// A Database made by Parse is never changed afterwards; any number of threads may read one (its
// first search also lays out its texts for the searches after it, under a lock of its own).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/base/json.h"
#include "internal/schema/text.h"

namespace vexo::schema {

class Reader;

/// The text a database was read from, and the texts of its statements that are not one stretch
/// of it (lines joined without their trailing blanks), at offsets past its end. Freed with the
/// last raw text that views it.
struct DfSource {
  mutable std::atomic<size_t> Refs{0};
  std::string Text;
  std::string Joined;
};

/// The text of a statement as the .df wrote it: a view of the text its database was read from,
/// which it keeps alive, so that an item copied out of a database may outlive it. Holding one
/// text for all items keeps a large schema to about the size of its .df; a raw text is the size
/// of two pointers, as each field of a large schema has one.
class RawText {
 public:
  RawText() = default;
  RawText(const RawText& o) noexcept : source_(o.source_), offset_(o.offset_), size_(o.size_) {
    Ref();
  }
  RawText(RawText&& o) noexcept : source_(o.source_), offset_(o.offset_), size_(o.size_) {
    o.source_ = nullptr;
  }
  RawText& operator=(RawText o) noexcept {
    std::swap(source_, o.source_);
    std::swap(offset_, o.offset_);
    std::swap(size_, o.size_);
    return *this;
  }
  ~RawText() { Unref(); }

  std::string_view Text() const;

 private:
  friend class Reader;
  // Views `size` bytes at `offset` of the source's text followed by its joined texts; the
  // source, made with new, is deleted with its last raw text.
  RawText(const DfSource* source, uint32_t offset, uint32_t size)
      : source_(source), offset_(offset), size_(size) {
    Ref();
  }
  void Ref() const {
    if (source_) source_->Refs.fetch_add(1, std::memory_order_relaxed);
  }
  void Unref();

  const DfSource* source_ = nullptr;
  uint32_t offset_ = 0;
  uint32_t size_ = 0;
};

/// A TABLE-TRIGGER or FIELD-TRIGGER line.
struct Trigger {
  Text Event;
  Text Procedure;
  bool Override = false;

  /// The trigger line as the .df wrote it, surrounding white space removed; empty when the
  /// trigger was not read from a .df.
  std::string_view Raw() const { return raw_.Text(); }

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("event", &Trigger::Event),
                      json::Field("procedure", &Trigger::Procedure),
                      json::Field("override", &Trigger::Override).OmitEmpty()};
  }

 private:
  friend class Reader;
  RawText raw_;
};

/// One field of a table.
struct Field {
  Text Name;
  Text DataType;  // lower-cased, as the text names it
  Text Format;
  Text Initial;  // verbatim: "?" for the unknown value
  Text Label;
  Text ColumnLabel;
  Text Help;
  Text Description;
  int64_t Extent = 0;
  int64_t Decimals = 0;
  int64_t Order = 0;
  bool Mandatory = false;
  bool CaseSensitive = false;
  Text ValExp;
  Text ValMsg;
  Text ViewAs;
  std::vector<Trigger> Triggers;

  /// The text of the ADD FIELD statement.
  std::string_view Raw() const { return raw_.Text(); }

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("name", &Field::Name),
                      json::Field("dataType", &Field::DataType),
                      json::Field("format", &Field::Format).OmitEmpty(),
                      json::Field("initial", &Field::Initial).OmitEmpty(),
                      json::Field("label", &Field::Label).OmitEmpty(),
                      json::Field("columnLabel", &Field::ColumnLabel).OmitEmpty(),
                      json::Field("help", &Field::Help).OmitEmpty(),
                      json::Field("description", &Field::Description).OmitEmpty(),
                      json::Field("extent", &Field::Extent).OmitEmpty(),
                      json::Field("decimals", &Field::Decimals).OmitEmpty(),
                      json::Field("order", &Field::Order).OmitEmpty(),
                      json::Field("mandatory", &Field::Mandatory).OmitEmpty(),
                      json::Field("caseSensitive", &Field::CaseSensitive).OmitEmpty(),
                      json::Field("validation", &Field::ValExp).OmitEmpty(),
                      json::Field("validationMessage", &Field::ValMsg).OmitEmpty(),
                      json::Field("viewAs", &Field::ViewAs).OmitEmpty(),
                      json::Field("triggers", &Field::Triggers).OmitEmpty()};
  }

 private:
  friend class Reader;
  RawText raw_;
};

/// One component of an index.
struct IndexField {
  Text Name;  // as the INDEX-FIELD line writes it
  bool Descending = false;
  bool Abbreviated = false;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("name", &IndexField::Name),
                      json::Field("descending", &IndexField::Descending).OmitEmpty(),
                      json::Field("abbreviated", &IndexField::Abbreviated).OmitEmpty()};
  }
};

/// One index of a table.
struct Index {
  Text Name;
  Text Description;
  Text Area;
  bool Unique = false;
  bool Primary = false;
  bool Word = false;
  bool Inactive = false;
  std::vector<IndexField> Fields;  // written as [] when empty

  /// The text of the ADD INDEX statement.
  std::string_view Raw() const { return raw_.Text(); }

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("name", &Index::Name),
                      json::Field("description", &Index::Description).OmitEmpty(),
                      json::Field("area", &Index::Area).OmitEmpty(),
                      json::Field("unique", &Index::Unique).OmitEmpty(),
                      json::Field("primary", &Index::Primary).OmitEmpty(),
                      json::Field("word", &Index::Word).OmitEmpty(),
                      json::Field("inactive", &Index::Inactive).OmitEmpty(),
                      json::Field("fields", &Index::Fields)};
  }

 private:
  friend class Reader;
  RawText raw_;
};

/// One table.
struct Table {
  Text Name;  // as the statement that first named it writes it
  Text Label;
  Text Description;
  Text DumpName;
  Text Area;
  Text ValExp;
  Text ValMsg;
  bool Hidden = false;
  bool Frozen = false;
  std::vector<Trigger> Triggers;
  std::vector<schema::Field> Fields;
  std::vector<schema::Index> Indexes;

  /// The first field whose name equals `name` without regard to case, or null. The pointer lives
  /// as long as the table.
  const schema::Field* Field(std::string_view name) const;

  /// The text of the ADD TABLE statement; empty when the table was only named by ADD FIELD or
  /// ADD INDEX.
  std::string_view Raw() const { return raw_.Text(); }

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("name", &Table::Name),
                      json::Field("label", &Table::Label).OmitEmpty(),
                      json::Field("description", &Table::Description).OmitEmpty(),
                      json::Field("dumpName", &Table::DumpName).OmitEmpty(),
                      json::Field("area", &Table::Area).OmitEmpty(),
                      json::Field("validation", &Table::ValExp).OmitEmpty(),
                      json::Field("validationMessage", &Table::ValMsg).OmitEmpty(),
                      json::Field("hidden", &Table::Hidden).OmitEmpty(),
                      json::Field("frozen", &Table::Frozen).OmitEmpty(),
                      json::Field("triggers", &Table::Triggers).OmitEmpty(),
                      json::Field("fields", &Table::Fields).OmitEmpty(),
                      json::Field("indexes", &Table::Indexes).OmitEmpty()};
  }

 private:
  friend class Reader;
  RawText raw_;
};

/// One sequence; its numbers stay texts as the .df writes them.
struct Sequence {
  Text Name;
  Text Initial;
  Text Increment;
  Text Min;
  Text Max;
  bool Cycle = false;

  /// The text of the ADD SEQUENCE statement.
  std::string_view Raw() const { return raw_.Text(); }

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("name", &Sequence::Name),
                      json::Field("initial", &Sequence::Initial).OmitEmpty(),
                      json::Field("increment", &Sequence::Increment).OmitEmpty(),
                      json::Field("min", &Sequence::Min).OmitEmpty(),
                      json::Field("max", &Sequence::Max).OmitEmpty(),
                      json::Field("cycle", &Sequence::Cycle).OmitEmpty()};
  }

 private:
  friend class Reader;
  RawText raw_;
};

class SearchTexts;  // the search's own layout of a schema's texts

/// The place where a Database keeps the layout its first search makes, for the searches after
/// it. Thread-safe: the first caller makes the layout under the lock while later ones wait. A
/// copy, or a holder assigned to, starts empty, since the database copied may then be changed.
class SearchTextsHolder {
 public:
  SearchTextsHolder() = default;
  SearchTextsHolder(const SearchTextsHolder&) {}
  SearchTextsHolder& operator=(const SearchTextsHolder&) {
    std::lock_guard lock(mu_);
    texts_.reset();
    return *this;
  }
  ~SearchTextsHolder() = default;

 private:
  friend struct Database;
  mutable std::mutex mu_;
  mutable std::shared_ptr<const SearchTexts> texts_;
};

/// One database schema read from one .df text. Made by Parse, which also fills the look-up index
/// behind Table(): tables appended to Tables by hand are not found by it.
struct Database {
  std::vector<schema::Table> Tables;  // in the order a statement first named them
  std::vector<Sequence> Sequences;    // in statement order
  std::string CodePage;               // the trailer's cpstream setting as written; may be empty
  int64_t Skipped = 0;                // statements not taken in

  /// The table whose name equals `name` without regard to case, or null. The pointer lives as
  /// long as the database.
  const schema::Table* Table(std::string_view name) const;

  /// The searchable texts laid out for the search: made on the first call, kept with the
  /// database and shared by every later call (from any thread). The database must not change
  /// after the first call, as one made by Parse never does.
  std::shared_ptr<const SearchTexts> SearchLayout() const;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("tables", &Database::Tables),
                      json::Field("sequences", &Database::Sequences).OmitEmpty(),
                      json::Field("codePage", &Database::CodePage).OmitEmpty(),
                      json::Field("skipped", &Database::Skipped).OmitEmpty()};
  }

 private:
  friend class Reader;
  std::unordered_map<std::string, size_t> tables_;  // lower-cased name -> position in Tables
  SearchTextsHolder search_;
};

/// The names of the key table's fields that make up its first unique, non-word index with at
/// least one component whose every component names a field of both tables with the same data type
/// (names and types without regard to case), in component order and as the key table spells
/// them; empty when no index qualifies. Callers try both directions for a join in either sense.
std::vector<std::string> KeyFields(const Table& key, const Table& other);

}  // namespace vexo::schema
