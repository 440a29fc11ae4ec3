// JSON reading and writing, and records declared once for their encoding, decoding and schema.
//
// A record lists its fields in a static member function:
//
//   struct Diagnostic {
//     std::string Severity;
//     int Line = 0;
//     std::vector<std::string> Notes;
//     static auto JsonFields() {
//       return std::tuple{
//           json::Field("severity", &Diagnostic::Severity).Describe("error or warning"),
//           json::Field("line", &Diagnostic::Line).OmitEmpty(),
//           json::Field("notes", &Diagnostic::Notes)};  // never absent: written as [] when empty
//     }
//   };
//
// Encoding keeps the declared order and leaves out empty OmitEmpty fields; maps come out with
// their keys sorted. Decoding matches keys without regard to case and ignores unknown keys.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/format.h"

namespace vexo::base::json {

/// A JSON value; objects keep the order in which keys were added (or read).
using Value = nlohmann::ordered_json;

/// One field of a record: its key, the member, a description for the schema and its flags.
template <class Owner, class T>
struct RecordField {
  const char* Key;
  T Owner::*Member;
  const char* Description = nullptr;
  bool OmitWhenEmpty = false;

  constexpr RecordField Describe(const char* text) const {
    RecordField f = *this;
    f.Description = text;
    return f;
  }
  /// Left out of the output when empty (0, false, "", empty list or map, no value); not required.
  constexpr RecordField OmitEmpty() const {
    RecordField f = *this;
    f.OmitWhenEmpty = true;
    return f;
  }
};

template <class Owner, class T>
constexpr RecordField<Owner, T> Field(const char* key, T Owner::*member) {
  return RecordField<Owner, T>{key, member};
}

template <class T>
concept Record = requires {
  T::JsonFields();
};

/// How a type is written, read and described. Specialise for types that are not records,
/// primitives, strings, vectors, string-keyed maps, optionals or Values.
template <class T, class Enable = void>
struct Codec;

template <class T>
Value Encode(const T& v) {
  return Codec<T>::Encode(v);
}

/// Reads `in` into `out`. On a type mismatch the error names the path of the value.
template <class T>
Error DecodeInto(const Value& in, T& out, std::string_view path = "") {
  return Codec<T>::Decode(in, out, path);
}

template <class T>
Result<T> Decode(const Value& in) {
  T out{};
  if (Error err = DecodeInto(in, out)) return err;
  return out;
}

/// The JSON Schema of a type. `input` adds "additionalProperties": false to records.
template <class T>
Value SchemaOf(bool input) {
  return Codec<T>::Schema(input);
}

/// Whether the value counts as empty for OmitEmpty.
template <class T>
bool IsEmpty(const T& v) {
  if constexpr (requires { Codec<T>::IsEmpty(v); }) {
    return Codec<T>::IsEmpty(v);
  } else {
    return false;
  }
}

/// The deepest nesting of arrays and objects that Parse accepts.
inline constexpr int kMaxDepth = 512;

/// Parses JSON text (a leading byte-order mark is skipped). Errors give the byte offset where
/// known. Never throws: text nested deeper than kMaxDepth levels and numbers too large for a
/// double are errors too, so any outside input can be handed to it.
Result<Value> Parse(std::string_view text);

/// `text` with what Parse refuses though its meaning is plain written as U+FFFD: each byte that
/// is not part of valid UTF-8, and each \u escape of a surrogate without its partner (what
/// JavaScript writes for a string cut inside a character). Nothing when it holds neither. For
/// text from a peer that can't be asked to write it again.
std::optional<std::string> ReplaceBrokenText(std::string_view text);

/// The types that a handler of Value::sax_parse names; a handler derives from it and gives the
/// events' functions itself.
struct SaxTypes {
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;
};

/// The value as text: indented by `indent` blanks per level (compact when negative), "<", ">"
/// and "&" written as they are, bytes that are not UTF-8 written as U+FFFD; no line end.
std::string Dump(const Value& v, int indent = -1);

/// The value indented by two blanks with a line end: the form of command results.
std::string DumpIndented(const Value& v);

/// Finds a key: exactly, else without regard to ASCII case. Null when absent.
const Value* FindKey(const Value& object, std::string_view key);

namespace detail {
std::string TypeName(const Value& v);
Error Mismatch(std::string_view path, std::string_view want, const Value& got);
std::string Child(std::string_view path, std::string_view key);
std::string Item(std::string_view path, size_t i);
}  // namespace detail

// --- Codecs for the common types ---

template <>
struct Codec<bool> {
  static Value Encode(bool v) { return v; }
  static Error Decode(const Value& in, bool& out, std::string_view path) {
    if (!in.is_boolean()) return detail::Mismatch(path, "boolean", in);
    out = in.get<bool>();
    return {};
  }
  static Value Schema(bool) { return {{"type", "boolean"}}; }
  static bool IsEmpty(bool v) { return !v; }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Value Encode(T v) { return v; }
  static Error Decode(const Value& in, T& out, std::string_view path) {
    if (in.is_number_integer() || in.is_number_unsigned()) {
      if constexpr (std::is_signed_v<T>) {
        if (in.is_number_unsigned() && in.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
          return detail::Mismatch(path, "integer in range", in);
        }
        int64_t v = in.get<int64_t>();
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
          return detail::Mismatch(path, "integer in range", in);
        }
        out = static_cast<T>(v);
      } else {
        if (in.is_number_integer() && in.get<int64_t>() < 0) {
          return detail::Mismatch(path, "non-negative integer", in);
        }
        uint64_t v = in.get<uint64_t>();
        if (v > std::numeric_limits<T>::max())
          return detail::Mismatch(path, "integer in range", in);
        out = static_cast<T>(v);
      }
      return {};
    }
    if (in.is_number_float()) {
      double d = in.get<double>();
      // The range test comes first: casting a double outside int64's range is undefined.
      if (d >= -9.2e18 && d <= 9.2e18 && d == static_cast<double>(static_cast<int64_t>(d))) {
        return Decode(Value(static_cast<int64_t>(d)), out, path);
      }
    }
    return detail::Mismatch(path, "integer", in);
  }
  static Value Schema(bool) { return {{"type", "integer"}}; }
  static bool IsEmpty(T v) { return v == 0; }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static Value Encode(T v) { return v; }
  static Error Decode(const Value& in, T& out, std::string_view path) {
    if (!in.is_number()) return detail::Mismatch(path, "number", in);
    out = in.get<T>();
    return {};
  }
  static Value Schema(bool) { return {{"type", "number"}}; }
  static bool IsEmpty(T v) { return v == 0; }
};

template <>
struct Codec<std::string> {
  static Value Encode(const std::string& v) { return v; }
  static Error Decode(const Value& in, std::string& out, std::string_view path) {
    if (!in.is_string()) return detail::Mismatch(path, "string", in);
    out = in.get<std::string>();
    return {};
  }
  static Value Schema(bool) { return {{"type", "string"}}; }
  static bool IsEmpty(const std::string& v) { return v.empty(); }
};

template <>
struct Codec<Value> {
  static Value Encode(const Value& v) { return v; }
  static Error Decode(const Value& in, Value& out, std::string_view) {
    out = in;
    return {};
  }
  static Value Schema(bool) { return Value::object(); }
  static bool IsEmpty(const Value& v) { return v.is_null() || (v.is_structured() && v.empty()); }
};

template <class T>
struct Codec<std::vector<T>> {
  static Value Encode(const std::vector<T>& v) {
    Value out = Value::array();
    for (const auto& item : v) out.push_back(Codec<T>::Encode(item));
    return out;
  }
  static Error Decode(const Value& in, std::vector<T>& out, std::string_view path) {
    out.clear();
    if (in.is_null()) return {};
    if (!in.is_array()) return detail::Mismatch(path, "array", in);
    out.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      if (Error err = Codec<T>::Decode(in[i], out[i], detail::Item(path, i))) return err;
    }
    return {};
  }
  static Value Schema(bool input) {
    return {{"type", "array"}, {"items", Codec<T>::Schema(input)}};
  }
  static bool IsEmpty(const std::vector<T>& v) { return v.empty(); }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static Value Encode(const std::map<std::string, T>& v) {
    Value out = Value::object();
    for (const auto& [k, item] : v) out[k] = Codec<T>::Encode(item);  // std::map: sorted keys
    return out;
  }
  static Error Decode(const Value& in, std::map<std::string, T>& out, std::string_view path) {
    out.clear();
    if (in.is_null()) return {};
    if (!in.is_object()) return detail::Mismatch(path, "object", in);
    for (const auto& [k, item] : in.items()) {
      if (Error err = Codec<T>::Decode(item, out[k], detail::Child(path, k))) return err;
    }
    return {};
  }
  static Value Schema(bool input) {
    return {{"type", "object"}, {"additionalProperties", Codec<T>::Schema(input)}};
  }
  static bool IsEmpty(const std::map<std::string, T>& v) { return v.empty(); }
};

template <class T>
struct Codec<std::optional<T>> {
  static Value Encode(const std::optional<T>& v) { return v ? Codec<T>::Encode(*v) : Value(); }
  static Error Decode(const Value& in, std::optional<T>& out, std::string_view path) {
    if (in.is_null()) {
      out.reset();
      return {};
    }
    T v{};
    if (Error err = Codec<T>::Decode(in, v, path)) return err;
    out = std::move(v);
    return {};
  }
  static Value Schema(bool input) { return Codec<T>::Schema(input); }
  static bool IsEmpty(const std::optional<T>& v) { return !v.has_value(); }
};

template <Record T>
struct Codec<T> {
  static Value Encode(const T& v) {
    Value out = Value::object();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const auto& member = v.*(f.Member);
                if (f.OmitWhenEmpty && json::IsEmpty(member)) return;
                out[f.Key] = json::Encode(member);
              }(),
              ...);
        },
        T::JsonFields());
    return out;
  }
  static Error Decode(const Value& in, T& out, std::string_view path) {
    if (in.is_null()) return {};
    if (!in.is_object()) return detail::Mismatch(path, "object", in);
    Error err;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (err) return;
                if (const Value* v = FindKey(in, f.Key)) {
                  err = DecodeInto(*v, out.*(f.Member), detail::Child(path, f.Key));
                }
              }(),
              ...);
        },
        T::JsonFields());
    return err;
  }
  static Value Schema(bool input) {
    Value props = Value::object();
    Value required = Value::array();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using M = std::remove_cvref_t<decltype(std::declval<T>().*(f.Member))>;
                Value s = SchemaOf<M>(input);
                if (f.Description) s["description"] = f.Description;
                props[f.Key] = std::move(s);
                if (!f.OmitWhenEmpty) required.push_back(f.Key);
              }(),
              ...);
        },
        T::JsonFields());
    Value out = {{"type", "object"}, {"properties", std::move(props)}};
    if (!required.empty()) out["required"] = std::move(required);
    if (input) out["additionalProperties"] = false;
    return out;
  }
  static bool IsEmpty(const T&) { return false; }
};

}  // namespace vexo::base::json
