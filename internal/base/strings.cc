/*
 * Implements the ASCII text helpers with byte loops and string_view searches. Only 'A' to 'Z' and
 * 'a' to 'z' change case, so UTF-8 bytes pass through. Trim, TrimSpace and Unqualified return
 * views into their argument, while the others build new strings.
 */
#include "internal/base/strings.h"

#include <algorithm>

namespace vexo::base {
namespace {

// Shared by Lower and EqualFold, so both fold exactly the same bytes.
char LowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerByte(c);
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view Trim(std::string_view s, std::string_view cutset) {
  size_t b = s.find_first_not_of(cutset);
  // Every byte is in the cutset, or s is empty: the result is an empty view at the end of s, still
  // pointing into it.
  if (b == std::string_view::npos) return s.substr(s.size());
  // A byte outside the cutset exists, so find_last_not_of succeeds. For "--a-b--" with "-", b is 2
  // and the last kept byte is at 4, giving "a-b".
  return s.substr(b, s.find_last_not_of(cutset) - b + 1);
}

std::string_view TrimSpace(std::string_view s) { return Trim(s, kAsciiSpace); }

bool EqualFold(std::string_view a, std::string_view b) {
  // Folding never changes the number of bytes, so texts of different lengths cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerByte(a[i]) != LowerByte(b[i])) return false;
  }
  return true;
}

bool ContainsFold(std::string_view s, std::string_view part) {
  // Lower-cases copies of both texts and then searches, so each call allocates twice.
  return Lower(s).find(Lower(part)) != std::string::npos;
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    // npos as the length takes the rest. "a,,b" yields "a", then "" from 2 to 2, then "b" once no
    // separator remains.
    out.emplace_back(s.substr(start, at == std::string_view::npos ? s.npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

bool OneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool Contains(const std::vector<std::string>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  // The search resumes after each match, so replaced text is never searched again. Replacing "aa"
  // in "aaa" makes one replacement and keeps the last "a".
  for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, i)) {
    out += text.substr(i, at - i);
    out += to;
    i = at + from.size();
  }
  out += text.substr(i);
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view Unqualified(std::string_view name) {
  size_t dot = name.rfind('.');
  // With no dot the whole name is returned. A trailing dot gives an empty view.
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

}  // namespace vexo::base
