/*
 * Evaluates a preprocessor condition, already split into tokens, by recursive descent. Or calls
 * And, which calls Not, then Compare, Sum and Primary, so OR binds loosest and + tightest; a
 * parenthesis restarts at Or. Every step advances one shared position and fills a Value. A step
 * that can't read its tokens returns false, and EvaluateCondition then gives no answer instead of
 * a guess.
 */
#include "internal/abl/expression.h"

#include <charconv>
#include <string>
#include <system_error>

#include "internal/base/strings.h"

namespace vexo::abl {

using base::EqualFold;

namespace {

// Parentheses and NOTs nest by recursion; past this depth the condition is unknown.
constexpr int kMaxNesting = 200;

// A preprocessor value: a number or a text (a number's text is empty).
struct Value {
  bool IsNumber = false;
  double NumberValue = 0;
  std::string TextValue;

  static Value Number(double n) { return Value{true, n, {}}; }
  static Value Text(std::string t) { return Value{false, 0, std::move(t)}; }
  static Value Flag(bool b) { return Number(b ? 1 : 0); }

  bool Truth() const {
    if (IsNumber) return NumberValue != 0;  // a NaN counts as true
    // A text is false only when empty or "no" or "false" in any case, so a quoted "0" is true.
    return !TextValue.empty() && !EqualFold(TextValue, "no") && !EqualFold(TextValue, "false");
  }
};

// A floating-point number written as a word: an optional sign, digits with an optional fraction
// and exponent, or inf, infinity and nan; the whole word must be the number.
std::optional<double> ParseNumber(std::string_view s) {
  // from_chars accepts a leading minus but not a plus, so a plus is dropped here first, and "+-5"
  // is refused. Example: "+2.5e1" gives 25.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Any character after the number, as in "12abc", refuses the whole word.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

class Evaluator {
 public:
  Evaluator(std::span<const Token> tokens, const DefinitionLevel& level)
      : toks_(tokens), level_(level) {}

  std::optional<bool> Run() {
    Value v;
    // Tokens left after a complete expression, as in "1 2", make the condition unknown; an empty
    // token list fails in Primary.
    if (!Or(v) || pos_ != toks_.size()) return std::nullopt;
    return v.Truth();
  }

 private:
  bool AtWord(std::string_view w) const {
    return pos_ < toks_.size() && toks_[pos_].Kind == Kind::kWord && EqualFold(toks_[pos_].Text, w);
  }
  bool AtPunct(char c, size_t at) const {
    // Only one-character punctuation tokens match; ReadOperator builds <>, <= and >= from two such
    // tokens in a row.
    return at < toks_.size() && toks_[at].Kind == Kind::kPunct && toks_[at].Text.size() == 1 &&
           toks_[at].Text[0] == c;
  }
  bool AtPunct(char c) const { return AtPunct(c, pos_); }

  bool Or(Value& v) {
    if (!And(v)) return false;
    while (AtWord("OR")) {
      ++pos_;
      Value r;
      if (!And(r)) return false;
      // Both sides are always parsed, since the tokens must be consumed either way; the result is
      // the number 1 or 0.
      v = Value::Flag(v.Truth() || r.Truth());
    }
    return true;
  }

  bool And(Value& v) {
    if (!Not(v)) return false;
    while (AtWord("AND")) {
      ++pos_;
      Value r;
      if (!Not(r)) return false;
      v = Value::Flag(v.Truth() && r.Truth());
    }
    return true;
  }

  bool Not(Value& v) {
    if (!AtWord("NOT")) return Compare(v);
    // Each NOT goes one call deeper, so a run of NOTs counts against the same cap as parentheses.
    if (++depth_ > kMaxNesting) return false;
    ++pos_;
    Value operand;
    bool ok = Not(operand);
    --depth_;
    if (!ok) return false;
    v = Value::Flag(!operand.Truth());
    return true;
  }

  enum class Op { kNone, kEq, kNe, kLt, kLe, kGt, kGe, kBegins };

  // Reads a comparison operator, if one is at the position.
  Op ReadOperator() {
    if (AtPunct('=')) return ++pos_, Op::kEq;
    if (AtPunct('<')) {
      if (AtPunct('>', pos_ + 1)) return pos_ += 2, Op::kNe;
      if (AtPunct('=', pos_ + 1)) return pos_ += 2, Op::kLe;
      return ++pos_, Op::kLt;
    }
    if (AtPunct('>')) {
      if (AtPunct('=', pos_ + 1)) return pos_ += 2, Op::kGe;
      return ++pos_, Op::kGt;
    }
    static constexpr std::pair<std::string_view, Op> kWords[] = {
        {"EQ", Op::kEq}, {"NE", Op::kNe}, {"LT", Op::kLt},        {"LE", Op::kLe},
        {"GT", Op::kGt}, {"GE", Op::kGe}, {"BEGINS", Op::kBegins}};
    for (const auto& [word, op] : kWords) {
      if (AtWord(word)) return ++pos_, op;
    }
    return Op::kNone;
  }

  bool Compare(Value& v) {
    if (!Sum(v)) return false;
    const Op op = ReadOperator();
    // Only one comparison is read. After "1 = 1", a further "= 1" is left unread and Run fails the
    // whole condition.
    if (op == Op::kNone) return true;
    Value r;
    if (!Sum(r)) return false;
    if (op == Op::kBegins) {
      // BEGINS takes texts only and ignores case: "Hello" BEGINS "he" gives 1.
      if (v.IsNumber || r.IsNumber) return false;
      v = Value::Flag(base::Lower(v.TextValue).starts_with(base::Lower(r.TextValue)));
      return true;
    }
    // A number compared with a text has no answer.
    if (v.IsNumber != r.IsNumber) return false;
    int cmp;  // -1, 0, 1, or 2 when unordered (a NaN)
    if (v.IsNumber) {
      cmp = v.NumberValue < r.NumberValue    ? -1
            : v.NumberValue > r.NumberValue  ? 1
            : v.NumberValue == r.NumberValue ? 0
                                             : 2;
    } else {
      // Texts are lowered and then compared byte by byte, so "abc" < "ABD" is true.
      int c = base::Lower(v.TextValue).compare(base::Lower(r.TextValue));
      cmp = c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    bool result = false;
    switch (op) {
      case Op::kEq:
        result = cmp == 0;
        break;
      case Op::kNe:
        result = cmp != 0;
        break;
      case Op::kLt:
        result = cmp == -1;
        break;
      case Op::kLe:
        result = cmp == -1 || cmp == 0;
        break;
      case Op::kGt:
        result = cmp == 1;
        break;
      case Op::kGe:
        result = cmp == 1 || cmp == 0;
        break;
      default:
        break;
    }
    v = Value::Flag(result);
    return true;
  }

  bool Sum(Value& v) {
    if (!Primary(v)) return false;
    while (AtPunct('+')) {
      ++pos_;
      Value r;
      if (!Primary(r)) return false;
      if (v.IsNumber && r.IsNumber) {
        v.NumberValue += r.NumberValue;
      } else {
        // Mixing kinds concatenates the texts. A number's text is empty, so "ab" + 2 gives "ab".
        v = Value::Text(v.TextValue + r.TextValue);
      }
    }
    return true;
  }

  bool Primary(Value& v) {
    if (pos_ >= toks_.size()) return false;
    const Token& t = toks_[pos_];
    if (AtPunct('(')) {
      if (++depth_ > kMaxNesting) return false;
      ++pos_;
      bool ok = Or(v) && AtPunct(')');
      --depth_;
      if (!ok) return false;
      ++pos_;
      return true;
    }
    if (t.Kind == Kind::kString) {
      v = Value::Text(t.Text);
      ++pos_;
      return true;
    }
    if (t.Kind != Kind::kWord) return false;
    if (EqualFold(t.Text, "DEFINED")) {
      // DEFINED needs exactly one token between its parentheses. That token's text, whatever its
      // kind, goes to level_, and the number returned becomes the value, true when nonzero.
      if (!AtPunct('(', pos_ + 1) || pos_ + 2 >= toks_.size() || !AtPunct(')', pos_ + 3)) {
        return false;
      }
      v = Value::Number(level_(toks_[pos_ + 2].Text));
      pos_ += 4;
      return true;
    }
    // Numbers are tried before the yes/no words, so "inf" and "nan" read as numbers; any other
    // bare word makes the condition unknown.
    if (auto n = ParseNumber(t.Text)) {
      v = Value::Number(*n);
    } else if (EqualFold(t.Text, "YES") || EqualFold(t.Text, "TRUE")) {
      v = Value::Number(1);
    } else if (EqualFold(t.Text, "NO") || EqualFold(t.Text, "FALSE")) {
      v = Value::Number(0);
    } else {
      return false;
    }
    ++pos_;
    return true;
  }

  // The tokens and level are borrowed, not copied, so an Evaluator must not outlive them;
  // EvaluateCondition only uses it as a temporary.
  std::span<const Token> toks_;
  const DefinitionLevel& level_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

std::optional<bool> EvaluateCondition(std::span<const Token> tokens, const DefinitionLevel& level) {
  return Evaluator(tokens, level).Run();
}

}  // namespace vexo::abl
