// The WHERE checker: a WHERE text given by a caller is never put into a query as written. It is
// read by a tokenizer of its own, and only references to the fields of the query's tables,
// constants, operators, a fixed set of keywords and a fixed set of side-effect-free built-in
// functions are accepted; the text is then written back in a normal form (fields qualified with
// the schema's spelling, keywords and functions in upper case, string constants quoted again with
// ABL's escapes (abl::StringLiteral), tokens joined by single blanks). Nothing else, not a
// statement separator, a colon, a brace or an unknown word, can reach the query.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/schema/model.h"

namespace vexo::dbquery {

/// One token of a WHERE text.
struct WToken {
  enum class Kind { kWord, kString, kNumber, kOperator };
  WToken::Kind Kind = Kind::kWord;
  /// A word, number or operator as written; a string constant's value with its escapes resolved.
  std::string Text;
  /// Byte offset of the token's first character (a string's opening quote), from 0.
  size_t Pos = 0;
};

/// What a reference to a field of another query table is written as.
using Qualifier = std::function<std::string(const schema::Table&, const schema::Field&)>;

/// A check of every field a WHERE or a sort names: an error refuses the field.
using FieldCheck = std::function<base::Error(const schema::Table&, const schema::Field&)>;

/// The WHERE's longest accepted length, in characters.
inline constexpr size_t kMaxWhere = 4000;

/// The tokens of a WHERE text. Errors: "unterminated string at position %d" (the opening
/// quote, from 1), "%q at position %d isn't allowed in a WHERE" (a character no token starts
/// with, by its byte position from 1).
base::Result<std::vector<WToken>> Tokenize(std::string_view where);

/// Checks a WHERE of `table` and writes it in the normal form. `database` and `aliases` name the
/// query's database (a three-part name may start with either); `tables` are the query's tables
/// before this one, whose fields the WHERE may name qualified, written through `qualifier`
/// (empty: Qualified). Every field it names passes `check` (when given). Errors: "the WHERE is
/// longer than %d characters", the tokenizer's, "%q at position %d isn't allowed: a WHERE may
/// use the fields of %s, constants, operators and side-effect-free built-in functions (%s)", and
/// the check's. Thread-safe.
base::Result<std::string> CheckWhere(std::string_view where, const std::string& database,
                                     const std::vector<std::string>& aliases,
                                     const schema::Table& table, const Qualifier& qualifier,
                                     const std::vector<const schema::Table*>& tables,
                                     const FieldCheck& check = {});

/// The field of `table` that a word names: "field", "table.field" or "db.table.field" (the
/// database or one of its aliases), all without regard to case; null when none.
const schema::Field* FieldRef(std::string_view word, const std::string& database,
                              const std::vector<std::string>& aliases, const schema::Table& table);

/// The first query table other than `table` that has a field the word names, with that field.
std::optional<std::pair<const schema::Table*, const schema::Field*>> OtherField(
    std::string_view word, const std::string& database, const std::vector<std::string>& aliases,
    const schema::Table& table, const std::vector<const schema::Table*>& tables);

/// The table's name, ".", the field's name.
std::string Qualified(const schema::Table& table, const schema::Field& field);

/// The built-in functions a WHERE may call, in byte order, joined with ", ".
const std::string& FunctionList();

}  // namespace vexo::dbquery
