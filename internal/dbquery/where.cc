/*
 * Validates a caller's WHERE text by tokenizing it with its own rules and rebuilding it token by
 * token, so only recognized pieces reach a query. Tokenize splits the text into words, strings,
 * numbers and operators. CheckWhere then maps each word to one of four things: a field of the
 * query's table (FieldRef), a dotted field of an earlier table (OtherField, written through the
 * qualifier), an allowed function or keyword before "(", or a keyword. Any other word is refused.
 * Strings are quoted again by abl::StringLiteral, and the pieces are joined by single blanks.
 */
#include "internal/dbquery/where.h"

#include <algorithm>
#include <array>

#include "internal/abl/string_literal.h"
#include "internal/base/format.h"
#include "internal/base/utf8.h"
#include "internal/schema/names.h"

namespace vexo::dbquery {
namespace {

using Kind = enum WToken::Kind;

// The words a WHERE may use outside a function call.
constexpr std::array<std::string_view, 19> kKeywords{
    "AND", "OR", "NOT",    "BEGINS", "MATCHES", "CONTAINS", "EQ", "NE",    "LT", "GT",
    "LE",  "GE", "MODULO", "TRUE",   "FALSE",   "YES",      "NO", "TODAY", "NOW"};

// The built-in functions a WHERE may call: none reads another table, runs code or changes data.
constexpr std::array<std::string_view, 39> kFunctions{
    "ABSOLUTE", "ADD-INTERVAL", "CAPS",      "DATE",        "DATETIME", "DATETIME-TZ", "DAY",
    "DECIMAL",  "ENTRY",        "EXP",       "INDEX",       "INT64",    "INTEGER",     "INTERVAL",
    "ISO-DATE", "LC",           "LEFT-TRIM", "LENGTH",      "LOOKUP",   "LOWER",       "MAXIMUM",
    "MINIMUM",  "MONTH",        "MTIME",     "NUM-ENTRIES", "R-INDEX",  "REPLACE",     "RIGHT-TRIM",
    "ROUND",    "SQRT",         "STRING",    "SUBSTRING",   "TIME",     "TIMEZONE",    "TRIM",
    "TRUNCATE", "UPPER",        "WEEKDAY",   "YEAR"};

// The sets are small, so a linear search is enough; `upper` must already be in upper case, as
// every entry is.
template <size_t N>
bool In(const std::array<std::string_view, N>& set, const std::string& upper) {
  return std::find(set.begin(), set.end(), upper) != set.end();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// Because '-' is a name character, "Balance-1" is a single word that matches no field and is
// refused rather than read as a subtraction; "Balance -1" gives a word, the operator "-" and a
// number.
bool IsNameChar(char c) {
  return IsNameStart(c) || IsDigit(c) || c == '-' || c == '#' || c == '$' || c == '%' || c == '&';
}

// Splits on every dot and keeps empty parts. Tokenize never yields a word with an empty part,
// because a dot joins a word only when a name start follows it.
std::vector<std::string_view> SplitDots(std::string_view word) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = word.find('.', start);
    // For "sp.Customer.Name" this takes "sp" and then "Customer"; at the last part find returns
    // npos, and substr(start, npos) takes the rest, "Name".
    parts.push_back(word.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Counts UTF-8 characters rather than bytes, so kMaxWhere limits characters: "«x»" is 5 bytes but
// 3 characters.
size_t CountChars(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i += base::DecodeRune(text.substr(i)).second) ++n;
  return n;
}

}  // namespace

// Each branch consumes one token and continues. The first character no branch accepts ends the
// scan with an error, so the caller gets either all the tokens or none.
base::Result<std::vector<WToken>> Tokenize(std::string_view w) {
  std::vector<WToken> out;
  size_t i = 0;
  while (i < w.size()) {
    char c = w[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    // Either quote opens a string, and only the same quote closes it, so 'say "hi"' keeps its
    // double quotes. A doubled quote isn't an escape: 'it''s' closes after "it" and opens a second
    // string, "s".
    if (c == '"' || c == '\'') {
      size_t open = i++;
      std::string value;
      bool closed = false;
      while (i < w.size()) {
        char d = w[i];
        if (d == c) {
          ++i;
          closed = true;
          break;
        }
        // A tilde takes the next whole UTF-8 character literally, except n, r and t. For example,
        // "~q" gives "q", and "~'" keeps the quote inside the string instead of closing it.
        if (d == '~') {
          if (i + 1 >= w.size()) break;  // a tilde with nothing after it leaves the string open
          size_t n = base::DecodeRune(w.substr(i + 1)).second;
          std::string_view next = w.substr(i + 1, n);
          if (next == "n") {
            value += '\n';
          } else if (next == "r") {
            value += '\r';
          } else if (next == "t") {
            value += '\t';
          } else {
            value += next;
          }
          i += 1 + n;
          continue;
        }
        value += d;
        ++i;
      }
      // Positions in messages count bytes from 1, so "name = \"abc" reports its opening quote at
      // 8.
      if (!closed) return base::Errorf("unterminated string at position %d", open + 1);
      out.push_back(WToken{Kind::kString, std::move(value), open});
      continue;
    }
    // A '/' or '.' stays in a number only when a digit follows it directly. So "12/31/2020" and
    // "1.5" are one token each, while "1/ " gives the number 1 and the operator "/". No number
    // starts with '.', so ".5" is refused.
    if (IsDigit(c)) {
      size_t start = i++;
      while (i < w.size()) {
        if (IsDigit(w[i])) {
          ++i;
        } else if ((w[i] == '/' || w[i] == '.') && i + 1 < w.size() && IsDigit(w[i + 1])) {
          i += 2;
        } else {
          break;
        }
      }
      out.push_back(WToken{Kind::kNumber, std::string(w.substr(start, i - start)), start});
      continue;
    }
    // A dot joins parts only before a letter or underscore, so "sports.Customer.Name" is one word.
    // "x." stops at the dot, which then fails as a character no token starts with.
    if (IsNameStart(c)) {
      size_t start = i++;
      while (i < w.size()) {
        if (IsNameChar(w[i])) {
          ++i;
        } else if (w[i] == '.' && i + 1 < w.size() && IsNameStart(w[i + 1])) {
          i += 2;
        } else {
          break;
        }
      }
      out.push_back(WToken{Kind::kWord, std::string(w.substr(start, i - start)), start});
      continue;
    }
    // Two-character operators are matched before the single ones, so "<=" and "<>" aren't split in
    // two.
    if ((c == '<' || c == '>') && i + 1 < w.size() &&
        (w[i + 1] == '=' || (c == '<' && w[i + 1] == '>'))) {
      out.push_back(WToken{Kind::kOperator, std::string(w.substr(i, 2)), i});
      i += 2;
      continue;
    }
    if (std::string_view("(),[]=<>+-*/?").find(c) != std::string_view::npos) {
      out.push_back(WToken{Kind::kOperator, std::string(1, c), i});
      ++i;
      continue;
    }
    // The message quotes the whole UTF-8 character, not just its first byte.
    size_t n = base::DecodeRune(w.substr(i)).second;
    return base::Errorf("%q at position %d isn't allowed in a WHERE", w.substr(i, n), i + 1);
  }
  return out;
}

// Takes one, two or three dot parts. The table part must match table.Name and the database part
// must match `database` or an alias, both by SameName, so "other.Customer.Name" yields null.
const schema::Field* FieldRef(std::string_view word, const std::string& database,
                              const std::vector<std::string>& aliases, const schema::Table& table) {
  auto parts = SplitDots(word);
  auto is_database = [&](std::string_view name) {
    if (schema::SameName(name, database)) return true;
    return std::any_of(aliases.begin(), aliases.end(),
                       [&](const std::string& a) { return schema::SameName(name, a); });
  };
  switch (parts.size()) {
    case 1:
      break;
    case 2:
      if (!schema::SameName(parts[0], table.Name)) return nullptr;
      break;
    case 3:
      if (!schema::SameName(parts[1], table.Name) || !is_database(parts[0])) return nullptr;
      break;
    default:
      return nullptr;
  }
  return table.Field(parts.back());
}

std::optional<std::pair<const schema::Table*, const schema::Field*>> OtherField(
    std::string_view word, const std::string& database, const std::vector<std::string>& aliases,
    const schema::Table& table, const std::vector<const schema::Table*>& tables) {
  // Tables named like `table` are skipped, so its own fields never go through the qualifier. When
  // two tables have the field, the order of `tables` decides which one wins.
  for (const schema::Table* t : tables) {
    if (schema::SameName(t->Name, table.Name)) continue;
    if (const schema::Field* f = FieldRef(word, database, aliases, *t)) return std::pair{t, f};
  }
  return std::nullopt;
}

std::string Qualified(const schema::Table& table, const schema::Field& field) {
  return table.Name + "." + field.Name;
}

const std::string& FunctionList() {
  // Built once on first use; initialization of a function-local static is thread-safe, and the
  // list keeps the order of kFunctions.
  static const std::string list = [] {
    std::string out;
    for (std::string_view f : kFunctions) out += (out.empty() ? "" : ", ") + std::string(f);
    return out;
  }();
  return list;
}

base::Result<std::string> CheckWhere(std::string_view where, const std::string& database,
                                     const std::vector<std::string>& aliases,
                                     const schema::Table& table, const Qualifier& qualifier,
                                     const std::vector<const schema::Table*>& tables,
                                     const FieldCheck& check) {
  // An empty std::function falls back to Qualified; the reference keeps the resulting temporary
  // alive for the whole call.
  const Qualifier& qualify = qualifier ? qualifier : Qualifier(Qualified);
  // Used only in the refusal message, for example "Order, Customer (qualified)" when checking
  // Order after Customer.
  std::string described = table.Name;
  for (const schema::Table* t : tables) {
    if (!schema::SameName(t->Name, table.Name)) described += ", " + t->Name + " (qualified)";
  }
  // The length is checked first, so an over-long text gets this error even when it also holds a
  // forbidden character.
  if (CountChars(where) > kMaxWhere) {
    return base::Errorf("the WHERE is longer than %d characters", kMaxWhere);
  }
  auto tokens = Tokenize(where);
  if (!tokens.ok()) return tokens.error();

  std::string out;
  const std::vector<WToken>& ts = *tokens;
  for (size_t i = 0; i < ts.size(); ++i) {
    const WToken& t = ts[i];
    std::string written;
    if (t.Kind == Kind::kString) {
      written = abl::StringLiteral(t.Text);
    } else if (t.Kind != Kind::kWord) {
      written = t.Text;
    } else {
      std::string upper = schema::UpperKeyword(t.Text);
      // A word followed by "(" is a call, and only a function or keyword may be called. So a field
      // name before "(", as in "Name(1)", is refused, and "NOT(" is written as "NOT".
      bool call = i + 1 < ts.size() && ts[i + 1].Kind == Kind::kOperator && ts[i + 1].Text == "(";
      if (call) {
        if (In(kFunctions, upper) || In(kKeywords, upper)) written = upper;
      } else if (const schema::Field* f = FieldRef(t.Text, database, aliases, table)) {
        if (check) {
          if (base::Error err = check(table, *f)) return err;
        }
        written = Qualified(table, *f);
      } else if (t.Text.find('.') != std::string::npos) {
        if (auto other = OtherField(t.Text, database, aliases, table, tables)) {
          if (check) {
            if (base::Error err = check(*other->first, *other->second)) return err;
          }
          written = qualify(*other->first, *other->second);
        }
      }
      // Keywords are tried last. "time" is a function but not a keyword, so "time = 1" without "("
      // ends up here empty and is refused.
      if (written.empty() && !call && In(kKeywords, upper)) written = upper;
      if (written.empty()) {
        return base::Errorf(
            "%q at position %d isn't allowed: a WHERE may use the fields of %s, constants, "
            "operators and side-effect-free built-in functions (%s)",
            t.Text, t.Pos + 1, described, FunctionList());
      }
    }
    // Tokens are joined with single blanks, so none of the original spacing survives.
    if (!out.empty()) out += ' ';
    out += written;
  }
  return out;
}

}  // namespace vexo::dbquery
