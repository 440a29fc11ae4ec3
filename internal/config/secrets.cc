/*
 * Finds secrets in settings trees and masks passwords in parameter texts. RejectSecrets walks a
 * file's tree with Walk, blanking private keys and masking connect texts that HasInlinePassword
 * flags, and collects one error line per finding. Masked makes a masked copy for display through
 * MaskSecrets.
 */
#include "internal/config/secrets.h"

#include <re2/re2.h>

#include "internal/base/format.h"
#include "internal/config/tree.h"

namespace vexo::config {
namespace {

using base::json::Value;

const RE2& SecretParameter() {
  // Group 1 is the flag, group 2 the blanks after it and group 3 the value. MaskSecrets keeps
  // groups 1 and 2 and writes **** for group 3.
  static const RE2 re(R"((-P|-keyaliaspasswd)(\s+)("[^"]*"|'[^']*'|\S+))");
  return re;
}

const RE2& PasswordParameter() {
  static const RE2 re(R"(-P\s+("[^"]*"|'[^']*'|\S+))");
  return re;
}

// path grows as "a.b[2].c": member names joined by ".", list positions in brackets. In a list only
// objects and lists are visited, so a text standing directly in a list is not checked. A private
// key is looked for under any key, an inline password only under connect.
void Walk(Value& v, const std::string& path, std::string_view label,
          std::vector<std::string>& lines) {
  if (v.is_array()) {
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i].is_structured()) Walk(v[i], base::Format("%s[%d]", path, i), label, lines);
    }
    return;
  }
  if (!v.is_object()) return;
  for (const auto& m : SortedMembers(v)) {
    const std::string& key = *m.Key;
    Value& child = *m.Value;
    std::string child_path = path.empty() ? key : path + "." + key;
    if (!child.is_string()) {
      Walk(child, child_path, label, lines);
      continue;
    }
    const std::string& text = child.get_ref<const std::string&>();
    if (text.find("PRIVATE KEY-----") != std::string::npos) {
      child = "";
      lines.push_back(base::Format(
          "error: %s: %s contains a private key; reference a key file instead", label, child_path));
    } else if (key == "connect" && HasInlinePassword(text)) {
      child = MaskSecrets(text);
      lines.push_back(
          base::Format("error: %s: %s contains an inline password; use -P ${env:VEXO_NAME} instead",
                       label, child_path));
    }
  }
}

}  // namespace

std::string MaskSecrets(std::string_view text) {
  std::string out(text);
  RE2::GlobalReplace(&out, SecretParameter(), R"(\1\2****)");
  return out;
}

Value Masked(const Value& tree) {
  if (tree.is_array()) {
    Value out = Value::array();
    for (const Value& item : tree) out.push_back(Masked(item));
    return out;
  }
  if (!tree.is_object()) return tree;
  Value out = Value::object();
  for (auto it = tree.begin(); it != tree.end(); ++it) {
    // Only a text under these keys is masked; any other value under them is walked like the rest
    // of the tree.
    bool secret_key = it.key() == "connect" || it.key() == "startupParameters";
    if (secret_key && it.value().is_string()) {
      out[it.key()] = MaskSecrets(it.value().get<std::string>());
    } else {
      out[it.key()] = Masked(it.value());
    }
  }
  return out;
}

bool HasInlinePassword(std::string_view text) {
  re2::StringPiece input(text.data(), text.size());
  std::string value;
  // Every -P value is checked. With its quotes stripped, "${env:X}" passes, while "secret", an
  // empty "" or a lone "$" reports an inline password.
  while (RE2::FindAndConsume(&input, PasswordParameter(), &value)) {
    size_t b = 0, e = value.size();
    while (b < e && (value[b] == '"' || value[b] == '\'')) ++b;
    while (e > b && (value[e - 1] == '"' || value[e - 1] == '\'')) --e;
    std::string_view bare(value.data() + b, e - b);
    if (bare.size() < 2 || !bare.starts_with("${")) return true;
  }
  return false;
}

std::vector<std::string> RejectSecrets(Value& file, std::string_view label) {
  std::vector<std::string> lines;
  Walk(file, "", label, lines);
  return lines;
}

}  // namespace vexo::config
