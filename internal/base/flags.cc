/*
 * Implements the option set. Each registration method appends an Option holding a typed value and
 * returns a pointer into it, so the caller's pointer sees what Parse later stores. Parse walks the
 * arguments in order, finds each option by name and converts its text through Option::Set. It
 * stops at the first word or "--", then rejects options of the set found among the remaining words
 * and keeps those words as Args(). Usage and Options render help from the same list, sorted by
 * name.
 */
#include "internal/base/flags.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <variant>

#include "internal/base/format.h"

namespace vexo::base {

struct FlagSet::Option {
  std::string Name;
  std::string Help;
  // The alternative order matters: KindWord switches on the index, 0 text, 1 boolean, 2 number, 3
  // duration, 4 list.
  std::variant<std::string, bool, int64_t, std::chrono::nanoseconds, std::vector<std::string>>
      Value;
  // Empty means Options() shows no default; the registration methods leave it empty for an empty,
  // false or zero default.
  std::string DefText;
  bool IsList = false;
  bool IsPath = false;

  bool IsBool() const { return std::holds_alternative<bool>(Value); }

  // Sets the value from text; false when it does not parse.
  bool Set(const std::string& text) {
    if (auto* s = std::get_if<std::string>(&Value)) {
      *s = text;
      // Made absolute against the current folder at parse time and normalized, so "./a/../b"
      // becomes the absolute path of "b"; on an error the text is kept as written, and an empty
      // value stays empty.
      if (IsPath && !text.empty()) {
        std::error_code ec;
        std::filesystem::path abs = std::filesystem::absolute(text, ec);
        if (!ec) *s = abs.lexically_normal().string();
      }
      return true;
    }
    if (auto* b = std::get_if<bool>(&Value)) {
      // Only these spellings parse; any other text, such as "yes", is a parse error.
      static const char* kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
      static const char* kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
      for (const char* t : kTrue) {
        if (text == t) return *b = true, true;
      }
      for (const char* f : kFalse) {
        if (text == f) return *b = false, true;
      }
      return false;
    }
    if (auto* i = std::get_if<int64_t>(&Value)) {
      const char* begin = text.data();
      const char* end = begin + text.size();
      // from_chars takes no "+" sign, so one is skipped; requiring p == end and a nonempty rest
      // rejects "", "+" and "5x", and an out-of-range number fails through ec.
      if (begin != end && *begin == '+') ++begin;
      auto [p, ec] = std::from_chars(begin, end, *i);
      return ec == std::errc() && p == end && begin != end;
    }
    if (auto* d = std::get_if<std::chrono::nanoseconds>(&Value)) return ParseDuration(text, d);
    if (auto* l = std::get_if<std::vector<std::string>>(&Value)) {
      l->clear();
      if (text.empty()) return true;
      size_t start = 0;
      for (;;) {
        size_t comma = text.find(',', start);
        // When no comma is left, comma - start is huge and substr takes the rest, so "a,,b" gives
        // "a", "", "b" and "a," gives "a", "".
        l->push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      return true;
    }
    return false;
  }

  // The word for the value of an option that has no placeholder of its own; none for a
  // boolean.
  std::string KindWord() const {
    switch (Value.index()) {
      case 0:
        return "TEXT";
      case 2:
        return "N";
      case 3:
        return "D";
      case 4:
        return "A,B";
      default:
        return "";
    }
  }
};

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}
FlagSet::~FlagSet() = default;

FlagSet::Option* FlagSet::Add(const std::string& name, const std::string& help) {
  // Each Option lives in its own allocation, so the pointers handed out stay valid when options_
  // grows.
  options_.push_back(std::make_unique<Option>());
  options_.back()->Name = name;
  options_.back()->Help = help;
  return options_.back().get();
}

std::string* FlagSet::String(const std::string& name, const std::string& def,
                             const std::string& help) {
  Option* o = Add(name, help);
  o->Value = def;
  o->DefText = def.empty() ? "" : Quote(def);
  return &std::get<std::string>(o->Value);
}

std::string* FlagSet::Path(const std::string& name, const std::string& help) {
  std::string* value = String(name, "", help);
  // back() is the option String just added.
  options_.back()->IsPath = true;
  return value;
}

bool* FlagSet::Bool(const std::string& name, bool def, const std::string& help) {
  Option* o = Add(name, help);
  o->Value = def;
  o->DefText = def ? "true" : "";
  return &std::get<bool>(o->Value);
}

int64_t* FlagSet::Int(const std::string& name, int64_t def, const std::string& help) {
  Option* o = Add(name, help);
  o->Value = def;
  o->DefText = def == 0 ? "" : std::to_string(def);
  return &std::get<int64_t>(o->Value);
}

std::chrono::nanoseconds* FlagSet::Duration(const std::string& name, std::chrono::nanoseconds def,
                                            const std::string& help) {
  Option* o = Add(name, help);
  o->Value = def;
  o->DefText = def.count() == 0 ? "" : FormatDuration(def);
  return &std::get<std::chrono::nanoseconds>(o->Value);
}

std::vector<std::string>* FlagSet::List(const std::string& name, const std::string& help) {
  Option* o = Add(name, help);
  o->Value = std::vector<std::string>{};
  o->IsList = true;
  return &std::get<std::vector<std::string>>(o->Value);
}

void FlagSet::SetPlaceholders(std::map<std::string, std::string> words) {
  placeholders_ = std::move(words);
}

std::string FlagSet::Usage() const { return "Usage of " + name_ + ":\n" + Options(); }

std::string FlagSet::Options() const {
  std::vector<const Option*> sorted;
  for (const auto& o : options_) sorted.push_back(o.get());
  // Sorting a copy of the pointers leaves the registration order untouched.
  std::sort(sorted.begin(), sorted.end(),
            [](const Option* a, const Option* b) { return a->Name < b->Name; });
  std::string out;
  for (const Option* o : sorted) {
    out += "  --" + o->Name;  // as the usage lines write options
    std::string word = o->KindWord();
    // A placeholder only replaces a nonempty kind word, so a boolean never shows one.
    if (auto it = placeholders_.find(o->Name); it != placeholders_.end() && !word.empty()) {
      word = it->second;
    }
    if (!word.empty()) out += " " + word;
    out += "\n    \t" + o->Help;
    // A help text that explains its default ("(default: the current directory...)") says it
    // better than the bare value would.
    bool said = o->Help.find("(default:") != std::string::npos;
    if (!o->DefText.empty() && !said) out += " (default " + o->DefText + ")";
    out += "\n";
  }
  return out;
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args) {
  args_.clear();
  message_.clear();
  auto fail = [&](const std::string& problem) {
    // Every error message is the problem followed by the whole usage text.
    message_ = problem + "\n" + Usage();
    return Outcome::kError;
  };
  size_t i = 0;
  bool ended = false;  // "--" ended the options: later words may begin with "-"
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" or any text without a leading "-" is the first word and ends the options.
    if (a.size() < 2 || a[0] != '-') break;
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) {
      ++i;  // "--" ends the options and is dropped
      ended = true;
      break;
    }
    std::string body = a.substr(dashes);
    // Rejects "---x", "-=v" and "--=v".
    if (body.empty() || body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + a);
    std::string name = body;
    std::string value;
    bool has_value = false;
    if (size_t eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      has_value = true;
    }
    Option* opt = nullptr;
    for (const auto& o : options_) {
      // No break: when a name was registered twice, the later option wins.
      if (o->Name == name) opt = o.get();
    }
    if (!opt) {
      // -h and -help show the usage only when the set defines no option of that name.
      if (name == "h" || name == "help") {
        message_ = Usage();
        return Outcome::kHelp;
      }
      return fail("flag provided but not defined: --" + name);
    }
    if (opt->IsBool()) {
      // "--verbose" alone means true; "--verbose false" leaves "false" as the first word.
      if (!has_value) value = "true";
      if (!opt->Set(value)) {
        return fail("invalid boolean value " + Quote(value) + " for --" + name + ": parse error");
      }
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: --" + name);
      // The next argument is taken even when it begins with "-", so "--limit -5" sets -5.
      value = args[++i];
    }
    if (!opt->Set(value)) {
      return fail("invalid value " + Quote(value) + " for flag --" + name + ": parse error");
    }
  }
  // An option of this set written after the words would silently become a word ("--limit 5"
  // searched for): say where it goes instead.
  for (size_t j = i; !ended && j < args.size(); ++j) {
    const std::string& a = args[j];
    if (a.size() < 2 || a[0] != '-') continue;
    // The text after "=" is dropped, so "--limit=5" is checked as "limit".
    std::string word = a.substr(0, a.find('='));
    std::string name = word.substr(word[1] == '-' ? 2 : 1);
    for (const auto& o : options_) {
      if (o->Name == name) return fail("options go before the words: --" + name);
    }
  }
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  return Outcome::kOk;
}

// Units add up: "1h30m" is 1 * 3600e9 + 30 * 60e9 = 5.4e12 ns, and a leading sign applies to the
// whole sum; only a bare "0" may omit the unit, so "10" fails.
bool ParseDuration(const std::string& text, std::chrono::nanoseconds* out) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") {
    *out = std::chrono::nanoseconds(0);
    return true;
  }
  if (s.empty()) return false;
  long double total = 0;
  while (!s.empty()) {
    size_t n = 0;
    while (n < s.size() && ((s[n] >= '0' && s[n] <= '9') || s[n] == '.')) ++n;
    if (n == 0) return false;
    std::string number(s.substr(0, n));
    // "1.2.3" and "." are rejected; "5." and ".5" parse through strtold.
    if (std::count(number.begin(), number.end(), '.') > 1 || number == ".") return false;
    s.remove_prefix(n);
    size_t u = 0;
    while (u < s.size() && !((s[u] >= '0' && s[u] <= '9') || s[u] == '.')) ++u;
    std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    long double scale;
    if (unit == "ns") {
      scale = 1;
    } else if (unit == "us" || unit == "\xc2\xb5s" || unit == "\xce\xbcs") {
      scale = 1e3;
    } else if (unit == "ms") {
      scale = 1e6;
    } else if (unit == "s") {
      scale = 1e9;
    } else if (unit == "m") {
      scale = 60e9;
    } else if (unit == "h") {
      scale = 3600e9;
    } else {
      return false;
    }
    total += std::strtold(number.c_str(), nullptr) * scale;
  }
  // 9.2e18 is just below the largest int64, so the conversion after it cannot overflow.
  if (total > 9.2e18L) return false;
  *out = std::chrono::nanoseconds(static_cast<int64_t>(std::llround(static_cast<double>(total))) *
                                  (neg ? -1 : 1));
  return true;
}

}  // namespace vexo::base
