/*
 * Builds the pieces of generated ABL text. Name and extension checks return an error that
 * describes the refusal, string literals get uniform line ends, and comments are built so that
 * their content can neither close nor open a comment early. Comment passes its text through
 * SafeComment before splitting it into lines.
 */
#include "internal/generate/text.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>

#include "internal/abl/string_literal.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/platform/path.h"

namespace vexo::generate {

base::Error CheckName(std::string_view name, std::string_view what) {
  // FullMatch anchors the pattern at both ends, so "a b" or "a.b" fails as a whole. The static
  // regex is compiled once.
  static const RE2 kName("[A-Za-z_][A-Za-z0-9_#$%&-]*");
  if (RE2::FullMatch(name, kName)) return {};
  return base::Errorf("%s %q is not a valid ABL name", what, name);
}

base::Error CheckExt(std::string_view path, const std::vector<std::string>& exts) {
  const std::string ext = platform::Extension(path);
  if (std::find(exts.begin(), exts.end(), ext) != exts.end()) return {};
  std::string list;
  // Joins the allowed extensions for the message; {".p", ".w"} gives ".p or .w".
  for (size_t i = 0; i < exts.size(); ++i) list += (i ? " or " : "") + exts[i];
  return base::Errorf("%s: expected a %s file", base::Bounded(path), list);
}

std::string AblString(std::string_view text) {
  return abl::StringLiteral(base::ReplaceAll(text, "\r\n", "\n"));
}

std::string SafeComment(std::string_view text) {
  return base::ReplaceAll(base::ReplaceAll(text, "*/", "* /"), "/*", "/ *");
}

std::string Comment(std::string_view text, std::string_view indent) {
  const std::string safe = SafeComment(text);
  std::string_view body = base::TrimSpace(safe);
  // A blank text gives no comment at all rather than an empty one.
  if (body.empty()) return "";
  std::vector<std::string_view> lines;
  // Splits on line feeds and keeps empty lines, so a blank line in the middle of the text survives
  // as " *".
  for (size_t start = 0;;) {
    size_t nl = body.find('\n', start);
    lines.push_back(body.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::string ind(indent);
  if (lines.size() == 1) return ind + "/** " + std::string(base::TrimSpace(lines[0])) + " */\n";
  std::string out = ind + "/**\n";
  for (auto line : lines) {
    std::string l = ind + " * " + std::string(base::TrimSpace(line));
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.pop_back();
    out += l + "\n";
  }
  return out + ind + " */\n";
}

}  // namespace vexo::generate
