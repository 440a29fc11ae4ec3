/*
 * Checks a JSON value against a subset of JSON Schema: type (a name or a list of names), enum,
 * required, properties, additionalProperties and items. Check recurses into object members and
 * array elements and returns the first error it meets. That error is prefixed with the path to the
 * value, such as "a.b[2]: ". Validate starts Check at the root with an empty path. Other keywords,
 * and a schema that isn't an object, accept any value.
 */
#include "internal/mcpserver/validate.h"

#include "internal/base/format.h"
#include "internal/base/utf8.h"

namespace vexo::mcpserver {
namespace {

using base::json::Value;

bool HasType(const Value& v, const std::string& type) {
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "string") return v.is_string();
  if (type == "boolean") return v.is_boolean();
  if (type == "null") return v.is_null();
  if (type == "number") return v.is_number();
  // An integer type accepts signed or unsigned integers and a float with no fraction, so 3.0
  // passes and 3.5 fails.
  if (type == "integer") {
    if (v.is_number_integer() || v.is_number_unsigned()) return true;
    if (v.is_number_float()) {
      double d = v.get<double>();
      // Range first: casting a double outside long long's range is undefined.
      return d >= -9.2e18 && d <= 9.2e18 && d == static_cast<double>(static_cast<long long>(d));
    }
  }
  return false;
}

// Values at the root get no prefix.
std::string Where(const std::string& path) { return path.empty() ? "" : path + ": "; }

// The unexpected keys an error names; the others are counted, so that a call of many keys gets
// a short answer.
constexpr size_t kNamedKeys = 5;
// The characters of a caller's key that an error shows: a key may be of any length.
constexpr size_t kKeyChars = 100;

base::Error Check(const Value& schema, const Value& v, const std::string& path) {
  if (!schema.is_object()) return {};
  if (auto t = schema.find("type"); t != schema.end()) {
    std::vector<std::string> types;
    if (t->is_string()) types.push_back(t->get<std::string>());
    if (t->is_array()) {
      for (const auto& x : *t) {
        if (x.is_string()) types.push_back(x.get<std::string>());
      }
    }
    // An empty type list, or one with no string entries, accepts any value. Otherwise one matching
    // type is enough.
    bool ok = types.empty();
    for (const auto& type : types) ok = ok || HasType(v, type);
    if (!ok) {
      std::string want;
      // For example, ["string","null"] gives "want string or null".
      for (size_t i = 0; i < types.size(); ++i) want += (i ? " or " : "") + types[i];
      return base::Errorf("%stype: got %s, want %s", Where(path), base::json::detail::TypeName(v),
                          want);
    }
  }
  if (auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
    bool found = false;
    // The value must equal one of the elements as JSON.
    for (const auto& x : *e) found = found || x == v;
    if (!found)
      return base::Errorf("%senum: %s is not one of %s", Where(path), base::json::Dump(v),
                          base::json::Dump(*e));
  }
  if (v.is_object()) {
    // Required is checked before any property, so a missing key is reported even when other
    // properties are also wrong.
    if (auto req = schema.find("required"); req != schema.end() && req->is_array()) {
      std::vector<std::string> missing;
      for (const auto& k : *req) {
        if (k.is_string() && !v.contains(k.get<std::string>()))
          missing.push_back(k.get<std::string>());
      }
      if (!missing.empty()) {
        return base::Errorf("%srequired: missing properties: %s", Where(path),
                            base::json::Dump(Value(missing)));
      }
    }
    const Value* props = nullptr;
    if (auto p = schema.find("properties"); p != schema.end() && p->is_object()) props = &*p;
    auto extra_schema = schema.find("additionalProperties");
    std::vector<std::string> unexpected;
    size_t unexpected_count = 0;
    for (auto it = v.begin(); it != v.end(); ++it) {
      // The shortened key is used only in messages and paths. Lookups use the full key.
      const std::string key = base::Shorten(it.key(), kKeyChars);
      std::string child = path.empty() ? key : path + "." + key;
      if (props && props->contains(it.key())) {
        if (base::Error err = Check((*props)[it.key()], it.value(), child)) return err;
      } else if (extra_schema != schema.end()) {
        if (extra_schema->is_boolean() && !extra_schema->get<bool>()) {
          // Only the first five unexpected keys are named. With seven unexpected keys, five are
          // named and the message ends "and 2 more".
          if (++unexpected_count <= kNamedKeys) unexpected.push_back(key);
        } else if (base::Error err = Check(*extra_schema, it.value(), child)) {
          return err;
        }
      }
    }
    // A child's error returns at once, so an error inside a declared property wins over unexpected
    // keys. Unexpected keys are reported only after the whole object has been walked.
    if (unexpected_count > kNamedKeys) {
      return base::Errorf("%sunexpected additional properties %s and %d more", Where(path),
                          base::json::Dump(Value(unexpected)), unexpected_count - kNamedKeys);
    }
    if (!unexpected.empty()) {
      return base::Errorf("%sunexpected additional properties %s", Where(path),
                          base::json::Dump(Value(unexpected)));
    }
  }
  if (v.is_array()) {
    if (auto items = schema.find("items"); items != schema.end()) {
      for (size_t i = 0; i < v.size(); ++i) {
        // Element paths look like "args[3]", appended to the parent's path.
        if (base::Error err = Check(*items, v[i], path + "[" + std::to_string(i) + "]")) {
          return err;
        }
      }
    }
  }
  return {};
}

}  // namespace

base::Error Validate(const Value& schema, const Value& value) { return Check(schema, value, ""); }

}  // namespace vexo::mcpserver
