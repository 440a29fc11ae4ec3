#include "internal/base/json.h"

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

}  // namespace

Result<Value> Parse(std::string_view text) {
  text = StripBOM(text);
  // Values are copied, compared and written by recursion: refuse deep ones before building them.
  if (size_t at = TooDeepAt(text)) {
    return Errorf("invalid JSON at byte %d: nested deeper than %d levels", at, kMaxDepth);
  }
  // The library reports by exception; none leaves this function.
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    // The library's own text says where and what; keep its detail after our prefix.
    std::string what = e.what();
    auto pos = what.find("parse error");
    return Errorf("invalid JSON at byte %d: %s", e.byte,
                  pos == std::string::npos ? what : what.substr(pos));
  } catch (const nlohmann::json::exception& e) {
    // A number too large for a double ("number overflow parsing '1e400'").
    std::string what = e.what();
    auto pos = what.find("] ");
    return Errorf("invalid JSON: %s", pos == std::string::npos ? what : what.substr(pos + 2));
  }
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
