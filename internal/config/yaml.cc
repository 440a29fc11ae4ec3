#include "internal/config/yaml.h"

#include <re2/re2.h>
#include <yaml-cpp/anchor.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "internal/base/format.h"
#include "internal/base/utf8.h"
#include "internal/config/tree.h"

namespace vexo::config {
namespace {

using base::json::Value;

// Thrown inside the event handler and caught at the edge of ParseYAML; never escapes this file.
struct StopParse {
  base::Error Err;
};

[[noreturn]] void Fail(const YAML::Mark& mark, std::string_view message) {
  if (mark.is_null()) throw StopParse{base::Errorf("yaml: %s", message)};
  throw StopParse{base::Errorf("yaml: line %d: %s", mark.line + 1, message)};
}

const RE2& IntPattern() {
  static const RE2 re(R"([-+]?[0-9]+)");
  return re;
}
const RE2& FloatPattern() {
  static const RE2 re(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
  return re;
}

// The core-schema type of a plain scalar, or a text when it names no other type.
Value ResolvePlain(const std::string& text, bool* is_number) {
  *is_number = false;
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    return nullptr;
  }
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (RE2::FullMatch(text, IntPattern())) {
    const char* digits = begin + (text[0] == '+' ? 1 : 0);
    int64_t i = 0;
    if (auto r = std::from_chars(digits, end, i); r.ec == std::errc() && r.ptr == end) {
      *is_number = true;
      return i;
    }
    uint64_t u = 0;
    if (auto r = std::from_chars(digits, end, u); r.ec == std::errc() && r.ptr == end) {
      *is_number = true;
      return u;
    }
    // Too large for 64 bits: keep it as a floating-point number below.
  }
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'x')) {
    uint64_t u = 0;
    int base = text[1] == 'o' ? 8 : 16;
    if (auto r = std::from_chars(begin + 2, end, u, base); r.ec == std::errc() && r.ptr == end) {
      *is_number = true;
      if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
      return u;
    }
  }
  if (RE2::FullMatch(text, FloatPattern())) {
    const char* digits = begin + (text[0] == '+' ? 1 : 0);
    double d = 0;
    if (auto r = std::from_chars(digits, end, d); r.ptr == end) {
      *is_number = true;
      return d;
    }
  }
  static const std::map<std::string, double, std::less<>> kSpecial = {
      {".inf", HUGE_VAL},   {".Inf", HUGE_VAL},  {".INF", HUGE_VAL},   {"+.inf", HUGE_VAL},
      {"+.Inf", HUGE_VAL},  {"+.INF", HUGE_VAL}, {"-.inf", -HUGE_VAL}, {"-.Inf", -HUGE_VAL},
      {"-.INF", -HUGE_VAL}, {".nan", NAN},       {".NaN", NAN},        {".NAN", NAN}};
  if (auto it = kSpecial.find(text); it != kSpecial.end()) {
    *is_number = true;
    return it->second;
  }
  return text;
}

size_t CountNodes(const Value& v) {
  size_t n = 1;
  if (v.is_structured()) {
    for (const auto& item : v) n += CountNodes(item);
  }
  return n;
}

// A mapping being read: keys in document order until it ends, then sorted.
struct Frame {
  bool IsMap = false;
  base::json::Value Value;
  YAML::anchor_t Anchor = 0;
  bool HaveKey = false;
  std::string Key;
  std::map<std::string, int> KeyLines;  // key → line (from 1) where it was defined
};

class Builder : public YAML::EventHandler {
 public:
  explicit Builder(const base::Context& ctx) : ctx_(ctx) {}

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    Count();
    if (InKeyPosition()) return AcceptKey(mark, "");
    Complete(mark, nullptr, anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    Count();
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) Fail(mark, "alias names an unknown anchor");
    if (InKeyPosition()) {
      if (!it->second.is_string()) Fail(mark, "a mapping key must be a scalar");
      return AcceptKey(mark, it->second.get<std::string>());
    }
    alias_nodes_ += CountNodes(it->second);
    if (alias_nodes_ > kYAMLAliasBudget) {
      Fail(mark, base::Format("aliases expand to more than %d nodes", kYAMLAliasBudget));
    }
    Complete(mark, it->second, 0);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& text) override {
    Count();
    if (InKeyPosition()) {
      if (anchor != 0) anchors_[anchor] = text;
      return AcceptKey(mark, text);
    }
    // "!" marks a quoted or block scalar, which is always a text; so does an explicit !!str.
    Value v;
    bool is_number = false;
    if (tag == "!" || tag == "tag:yaml.org,2002:str") {
      v = text;
    } else {
      v = ResolvePlain(text, &is_number);
    }
    if (is_number) numbers_.push_back({CurrentPath(), text, v});
    Complete(mark, std::move(v), anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Count();
    if (InKeyPosition()) Fail(mark, "a mapping key must be a scalar");
    Frame f;
    f.Value = Value::array();
    f.Anchor = anchor;
    stack_.push_back(std::move(f));
  }
  void OnSequenceEnd() override { Close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Count();
    if (InKeyPosition()) Fail(mark, "a mapping key must be a scalar");
    Frame f;
    f.IsMap = true;
    f.Value = Value::object();
    f.Anchor = anchor;
    stack_.push_back(std::move(f));
  }
  void OnMapEnd() override {
    // Sorted keys make every tree of the configuration compare and print the same way.
    Frame& f = stack_.back();
    Value sorted = MapWithRoom(f.Value.size());
    for (const auto& m : SortedMembers(f.Value)) AppendNew(sorted, *m.Key, std::move(*m.Value));
    f.Value = std::move(sorted);
    Close();
  }

  Value TakeRoot() { return std::move(root_); }
  std::vector<YAMLNumber> TakeNumbers() { return std::move(numbers_); }
  std::map<std::string, int> TakeLines() { return std::move(lines_); }

 private:
  // Every so many nodes, whether the context still runs: a settings file may be megabytes.
  void Count() {
    if (++nodes_ % 4096 == 0 && ctx_.Done()) throw StopParse{ctx_.Err()};
  }

  bool InKeyPosition() const {
    return !stack_.empty() && stack_.back().IsMap && !stack_.back().HaveKey;
  }

  void AcceptKey(const YAML::Mark& mark, const std::string& key) {
    Frame& f = stack_.back();
    int line = mark.is_null() ? 0 : mark.line + 1;
    if (auto it = f.KeyLines.find(key); it != f.KeyLines.end()) {
      Fail(mark, base::Format("mapping key %q already defined at line %d", key, it->second));
    }
    f.KeyLines[key] = line;
    f.Key = key;
    f.HaveKey = true;
    if (line > 0) lines_.emplace(CurrentPath(), line);
  }

  void Close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    Complete(YAML::Mark::null_mark(), std::move(f.Value), f.Anchor);
  }

  void Complete(const YAML::Mark&, Value v, YAML::anchor_t anchor) {
    if (anchor != 0) anchors_[anchor] = v;
    if (stack_.empty()) {
      root_ = std::move(v);
      return;
    }
    Frame& parent = stack_.back();
    if (parent.IsMap) {
      AppendNew(parent.Value, parent.Key, std::move(v));  // AcceptKey refused a key seen before
      parent.HaveKey = false;
    } else {
      parent.Value.push_back(std::move(v));
    }
  }

  std::string CurrentPath() const {
    std::string path;
    for (const Frame& f : stack_) {
      if (f.IsMap) {
        if (!path.empty()) path += ".";
        path += f.Key;
      } else {
        path += base::Format("[%d]", f.Value.size());
      }
    }
    return path;
  }

  const base::Context& ctx_;
  size_t nodes_ = 0;
  std::vector<Frame> stack_;
  std::map<YAML::anchor_t, Value> anchors_;
  size_t alias_nodes_ = 0;
  Value root_;
  std::vector<YAMLNumber> numbers_;
  std::map<std::string, int> lines_;
};

// Whether line `number` (from 1) of the text has a tab among the blanks that begin it.
bool TabIndented(std::string_view text, int number) {
  if (number < 1) return false;
  size_t start = 0;
  for (int n = 1; n < number; ++n) {
    start = text.find('\n', start);
    if (start == std::string_view::npos) return false;
    ++start;
  }
  for (size_t i = start; i < text.size() && (text[i] == ' ' || text[i] == '\t'); ++i) {
    if (text[i] == '\t') return true;
  }
  return false;
}

// Whether a text written plain would read back as something else than the same text.
bool NeedsQuotes(const std::string& s) {
  bool is_number = false;
  Value v = ResolvePlain(s, &is_number);
  if (!v.is_string()) return true;
  // Texts that YAML 1.1 readers take for flags: quoted so that any reader keeps them as texts.
  static const char* const kOldFlags[] = {"y",  "Y",  "yes", "Yes", "YES", "n",   "N",   "no",
                                          "No", "NO", "on",  "On",  "ON",  "off", "Off", "OFF"};
  for (const char* flag : kOldFlags) {
    if (s == flag) return true;
  }
  return false;
}

// The writer is this file's own rather than yaml-cpp's emitter, which writes a carriage return
// in a plain text (it reads back as a line break) and turns bytes that aren't UTF-8 into U+FFFD
// inside quotes. Texts are written byte for byte: plain when that reads back as the same text,
// else double-quoted, escaping what can't stand as it is and keeping bytes that aren't UTF-8 as
// they are, which the reader takes back unchanged.

// Keys longer than this are written in the explicit form ("? key"): a reader takes at most 1024
// characters for a key on the line of its value.
constexpr size_t kLongKey = 1000;

// Whether a text written plain reads back as the same text.
bool WritesPlain(const std::string& s) {
  if (s.empty() || NeedsQuotes(s)) return false;
  // A first character that begins another kind of node, and blanks at either end, which a
  // reader drops.
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  if (kIndicators.find(s.front()) != std::string_view::npos) return false;
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (s.find(": ") != std::string::npos || s.find(" #") != std::string::npos) return false;
  for (size_t i = 0; i < s.size();) {
    auto [rune, n] = base::DecodeRune(std::string_view(s).substr(i));
    if (rune < 0 || !base::IsPrintableRune(rune)) return false;
    i += n;
  }
  return true;
}

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto [rune, n] = base::DecodeRune(s.substr(i));
    if (rune < 0) {
      out += s[i];  // not UTF-8: YAML has no escape for a byte, and the reader keeps it as is
    } else if (rune == '"' || rune == '\\') {
      out += '\\';
      out += static_cast<char>(rune);
    } else if (rune == '\n') {
      out += "\\n";
    } else if (rune == '\t') {
      out += "\\t";
    } else if (rune == '\r') {
      out += "\\r";
    } else if (base::IsPrintableRune(rune)) {
      out.append(s.substr(i, n));
    } else {
      char escape[16];
      const char* form = rune <= 0xff ? "\\x%02X" : rune <= 0xffff ? "\\u%04X" : "\\U%08X";
      std::snprintf(escape, sizeof escape, form, static_cast<unsigned>(rune));
      out += escape;
    }
    i += n;
  }
  out += '"';
}

void AppendText(std::string& out, const std::string& s) {
  if (WritesPlain(s)) {
    out += s;
  } else {
    AppendQuoted(out, s);
  }
}

// Whether a value goes on the line of its key or item: scalars and empty collections, the
// latter in flow style ({} or []).
bool OnOneLine(const Value& v) { return !v.is_structured() || v.empty(); }

void AppendOneLine(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::object:
      out += "{}";
      return;
    case Value::value_t::array:
      out += "[]";
      return;
    case Value::value_t::string:
      AppendText(out, v.get_ref<const std::string&>());
      return;
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Value::value_t::null:
      out += "~";
      return;
    case Value::value_t::number_float: {
      double d = v.get<double>();
      if (std::isnan(d)) {
        out += ".nan";
      } else if (std::isinf(d)) {
        out += d < 0 ? "-.inf" : ".inf";
      } else {
        out += v.dump();  // the shortest form that reads back as the same number
      }
      return;
    }
    default:
      out += v.dump();
      return;
  }
}

// Writes `v`, a mapping or sequence that is not empty, one entry a line indented by `indent`
// blanks; with `continues`, its first line goes on the current one (after "- ").
void AppendBlock(std::string& out, const Value& v, size_t indent, bool continues) {
  bool first = true;
  auto begin_line = [&] {
    if (!first || !continues) out.append(indent, ' ');
    first = false;
  };
  auto append_value = [&](const Value& item) {
    if (OnOneLine(item)) {
      out += ' ';
      AppendOneLine(out, item);
      out += '\n';
    } else {
      out += '\n';
      AppendBlock(out, item, indent + 2, false);
    }
  };
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      begin_line();
      std::string key;
      AppendText(key, it.key());
      if (key.size() > kLongKey) {
        out += "? " + key + "\n";
        out.append(indent, ' ');
      } else {
        out += key;
      }
      out += ':';
      append_value(it.value());
    }
    return;
  }
  for (const auto& item : v) {
    begin_line();
    out += '-';
    if (OnOneLine(item)) {
      append_value(item);
    } else {
      out += ' ';
      AppendBlock(out, item, indent + 2, true);
    }
  }
}

}  // namespace

base::Result<YAMLDocument> ParseYAML(std::string_view text, const base::Context& ctx) {
  std::istringstream in{std::string(text)};
  Builder builder(ctx);
  try {
    YAML::Parser parser(in);
    if (!parser.HandleNextDocument(builder)) return YAMLDocument{};
    YAMLDocument doc;
    doc.Root = builder.TakeRoot();
    doc.Numbers = builder.TakeNumbers();
    doc.Lines = builder.TakeLines();
    Builder rest(ctx);
    if (parser.HandleNextDocument(rest)) {
      return base::Error::New("yaml: the file holds more than one document");
    }
    return doc;
  } catch (const StopParse& stop) {
    return stop.Err;
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) return base::Errorf("yaml: %s", e.msg);
    // The reader's words for a tab in the indentation ("illegal map value" and the like) don't
    // say what is wrong: name the tab.
    for (int line : {e.mark.line + 1, e.mark.line}) {
      if (TabIndented(text, line)) {
        return base::Errorf("yaml: line %d: tabs can't indent YAML: indent with blanks", line);
      }
    }
    return base::Errorf("yaml: line %d: %s", e.mark.line + 1, e.msg);
  } catch (const std::exception& e) {
    return base::Errorf("yaml: %s", e.what());
  }
}

std::string EncodeYAML(const Value& value) {
  std::string text;
  if (OnOneLine(value)) {
    AppendOneLine(text, value);
    text += '\n';
  } else {
    AppendBlock(text, value, 0, false);
  }
  return text;
}

}  // namespace vexo::config
