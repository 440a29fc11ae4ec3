// Test helpers: a compact, readable form of token lists for table-driven expectations.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "internal/abl/token.h"

namespace vexo::abl::testing {

/// One token as KIND"text"LINE:COL followed by flags: "s" (space), "d" (dropped), [args] and
/// @file when set. Kinds: W word, S string, P punct, I include, C comment, R reference,
/// D directive. Line feeds and carriage returns in texts show as \n and \r. Args and file are
/// shown when the token's list is given (`t` must then be one of its tokens).
inline std::string Describe(const Token& t, const TokenList* list = nullptr) {
  static constexpr char kKinds[] = "WSPICRD";
  std::string out(1, kKinds[static_cast<int>(t.Kind)]);
  out += '"';
  for (char c : t.Text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  out += '"' + std::to_string(t.Line) + ":" + std::to_string(t.Col);
  if (t.Space) out += 's';
  if (t.Dropped) out += 'd';
  if (list != nullptr) {
    std::string_view args = list->Args(static_cast<size_t>(&t - list->data()));
    if (!args.empty()) out += "[" + std::string(args) + "]";
    std::string_view file = list->File(t);
    if (!file.empty()) out += "@" + std::string(file);
  }
  return out;
}

/// The tokens described one after another, separated by single blanks.
inline std::string Describe(const TokenList& tokens) {
  std::string out;
  for (const Token& t : tokens) {
    if (!out.empty()) out += ' ';
    out += Describe(t, &tokens);
  }
  return out;
}

/// Only the texts, separated by single blanks; strings in double quotes.
inline std::string Texts(std::span<const Token> tokens) {
  std::string out;
  for (const Token& t : tokens) {
    if (!out.empty()) out += ' ';
    out += t.Kind == Kind::kString ? '"' + t.Text + '"' : t.Text.str();
  }
  return out;
}

}  // namespace vexo::abl::testing
