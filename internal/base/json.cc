#include "internal/base/json.h"

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/base/utf8.h"

namespace vexo::base::json {
namespace {

// The 1-based offset of the bracket that opens level kMaxDepth + 1, or 0. Brackets inside strings
// don't count. Invalid text may be misjudged here; the parser refuses it anyway.
size_t TooDeepAt(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return i + 1;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return 0;
}

// Builds a Value from the parser's events. The library's own builder inserts each key through
// the ordered map, which scans the keys read so far: quadratic in an object's size, so that one
// line of many keys held a reader for minutes. Here an object's members are gathered first and
// laid out once at its end; a repeated key keeps its first place and takes the last value, as
// the library's builder does.
class Builder : public SaxTypes {
 public:
  bool null() { return Put(Value(nullptr)); }
  bool boolean(bool b) { return Put(Value(b)); }
  bool number_integer(number_integer_t n) { return Put(Value(n)); }
  bool number_unsigned(number_unsigned_t n) { return Put(Value(n)); }
  bool number_float(number_float_t n, const string_t&) { return Put(Value(n)); }
  bool string(string_t& s) { return Put(Value(std::move(s))); }
  bool binary(binary_t& b) { return Put(Value::binary(std::move(b))); }
  bool start_object(std::size_t) {
    frames_.emplace_back();
    frames_.back().IsObject = true;
    return true;
  }
  bool key(string_t& k) {
    frames_.back().Key = std::move(k);
    return true;
  }
  bool end_object() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    return Put(MakeObject(std::move(f.Members)));
  }
  bool start_array(std::size_t) {
    frames_.emplace_back();
    return true;
  }
  bool end_array() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    Value array = Value::array();
    array.get_ref<Value::array_t&>() = std::move(f.Items);
    return Put(std::move(array));
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception& e) {
    std::string what = e.what();
    if constexpr (std::is_same_v<Exception, nlohmann::detail::parse_error>) {
      // The library's own text says where and what; keep its detail after our prefix.
      auto pos = what.find("parse error");
      error_ = Errorf("invalid JSON at byte %d: %s", position,
                      pos == std::string::npos ? what : what.substr(pos));
    } else {
      // A number too large for a double ("number overflow parsing '1e400'").
      auto pos = what.find("] ");
      error_ = Errorf("invalid JSON: %s", pos == std::string::npos ? what : what.substr(pos + 2));
    }
    return false;
  }

  Value& root() { return root_; }
  const Error& error() const { return error_; }

 private:
  struct Frame {
    bool IsObject = false;
    std::string Key;
    std::vector<std::pair<std::string, Value>> Members;
    Value::array_t Items;
  };

  bool Put(Value v) {
    if (frames_.empty()) {
      root_ = std::move(v);
    } else if (Frame& f = frames_.back(); f.IsObject) {
      f.Members.emplace_back(std::move(f.Key), std::move(v));
    } else {
      f.Items.push_back(std::move(v));
    }
    return true;
  }

  static Value MakeObject(std::vector<std::pair<std::string, Value>> members) {
    Value object = Value::object();
    // The ordered map is a vector of its members; filled directly, reserved so that members are
    // moved in once and never copied while it grows.
    std::vector<std::pair<const std::string, Value>>& items = object.get_ref<Value::object_t&>();
    items.reserve(members.size());
    constexpr size_t kScanned = 8;  // up to this many members a scan beats a hash table
    if (members.size() <= kScanned) {
      for (auto& member : members) {
        const std::string& key = member.first;
        auto same =
            std::find_if(items.begin(), items.end(), [&](const auto& m) { return m.first == key; });
        if (same != items.end()) {
          same->second = std::move(member.second);
        } else {
          items.emplace_back(std::move(member.first), std::move(member.second));
        }
      }
      return object;
    }
    // Keys are viewed where they rest in `items`, which never reallocates.
    std::unordered_map<std::string_view, size_t> at;
    at.reserve(members.size());
    for (auto& [k, v] : members) {
      if (auto same = at.find(k); same != at.end()) {
        items[same->second].second = std::move(v);
      } else {
        items.emplace_back(std::move(k), std::move(v));
        at.emplace(items.back().first, items.size() - 1);
      }
    }
    return object;
  }

  std::vector<Frame> frames_;
  Value root_;
  Error error_;
};

}  // namespace

Result<Value> Parse(std::string_view text) {
  text = StripBOM(text);
  // Values are copied, compared and written by recursion: refuse deep ones before building them.
  if (size_t at = TooDeepAt(text)) {
    return Errorf("invalid JSON at byte %d: nested deeper than %d levels", at, kMaxDepth);
  }
  Builder builder;
  if (!Value::sax_parse(text.begin(), text.end(), &builder)) return builder.error();
  return std::move(builder.root());
}

std::optional<std::string> ReplaceBrokenText(std::string_view text) {
  // The code of the \u escape at `at`; -1 when none stands there.
  auto escape = [text](size_t at) -> int32_t {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int32_t code = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
      char c = text[i];
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) return -1;
      code = code * 16 + digit;
    }
    return code;
  };
  std::string out;
  size_t copied = 0;  // the bytes before it are in `out`
  bool changed = false;
  auto replace = [&](size_t at, size_t n, std::string_view with) {
    out.append(text.substr(copied, at - copied)).append(with);
    copied = at + n;
    changed = true;
  };
  // Strings aren't told apart from the rest: outside them a backslash or a byte past ASCII is
  // refused whatever it becomes. Inside them every backslash begins an escape, so that the byte
  // after it (an escaped backslash or quote) is never read as the start of another.
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      int32_t code = escape(i);
      if (code >= 0xd800 && code <= 0xdbff) {
        int32_t low = escape(i + 6);
        if (low >= 0xdc00 && low <= 0xdfff) {
          i += 12;
          continue;
        }
      }
      if (code >= 0xd800 && code <= 0xdfff) {
        replace(i, 6, "\\ufffd");
        i += 6;
      } else {
        // The escaped byte, when it is ASCII; a byte past it is looked at as any other.
        i += i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0x80 ? 2 : 1;
      }
    } else if (c < 0x80) {
      ++i;
    } else {
      auto [rune, n] = DecodeRune(text.substr(i));
      if (rune < 0) replace(i, 1, "\xef\xbf\xbd");
      i += n;
    }
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

std::string Dump(const Value& v, int indent) {
  return v.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string DumpIndented(const Value& v) { return Dump(v, 2) + "\n"; }

const Value* FindKey(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(key); it != object.end()) return &*it;
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() != key.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) {
      same = fold(static_cast<unsigned char>(k[i])) == fold(static_cast<unsigned char>(key[i]));
    }
    if (same) return &*it;
  }
  return nullptr;
}

namespace detail {

std::string TypeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return "boolean";
    case Value::value_t::string:
      return "string";
    case Value::value_t::array:
      return "array";
    case Value::value_t::object:
      return "object";
    case Value::value_t::number_float:
      return "number";
    default:
      return "integer";
  }
}

Error Mismatch(std::string_view path, std::string_view want, const Value& got) {
  if (path.empty()) return Errorf("expected %s, got %s", want, TypeName(got));
  return Errorf("%s: expected %s, got %s", path, want, TypeName(got));
}

std::string Child(std::string_view path, std::string_view key) {
  return path.empty() ? std::string(key) : std::string(path) + "." + std::string(key);
}

std::string Item(std::string_view path, size_t i) {
  return std::string(path) + "[" + std::to_string(i) + "]";
}

}  // namespace detail
}  // namespace vexo::base::json
