#include "internal/base/json_list.h"

namespace vexo::base::json {
namespace {

// `text`, a value dumped at the outermost level, as it stands `depth` levels in: every line
// after the first indented by `depth` levels more. Dump escapes a line end inside a string, so
// each one in the text ends a line of the layout.
void AppendAt(std::string& out, const std::string& text, const std::string& margin) {
  if (margin.empty()) {
    out += text;
    return;
  }
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.append(text, start, end + 1 - start);
    out += margin;
  }
  out.append(text, start, std::string::npos);
}

}  // namespace

std::string DumpWithList(const Value& object, std::string_view key, size_t n,
                         const std::function<Value(size_t)>& item, int indent) {
  if (!object.is_object() || !object.contains(key)) return Dump(object, indent);
  // The layout of Dump: compact, or one member or item a line, indented by level.
  const bool lines = indent >= 0;
  const std::string one(lines ? indent : 0, ' '), two = one + one;
  const std::string_view open = lines ? "\n" : "", next = lines ? ",\n" : ",";
  const std::string_view colon = lines ? ": " : ":";
  std::string out = "{";
  out += open;
  bool first = true;
  for (auto member = object.begin(); member != object.end(); ++member) {
    if (!first) out += next;
    first = false;
    out += one;
    out += Dump(Value(member.key()));
    out += colon;
    if (member.key() != key) {
      AppendAt(out, Dump(member.value(), indent), one);
      continue;
    }
    if (n == 0) {
      out += "[]";
      continue;
    }
    out += "[";
    out += open;
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out += next;
      out += two;
      AppendAt(out, Dump(item(i), indent), two);
    }
    if (lines) out += "\n" + one;
    out += "]";
  }
  if (lines) out += "\n";
  out += "}";
  return out;
}

}  // namespace vexo::base::json
