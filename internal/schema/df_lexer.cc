/*
 * Splits .df text into lines of tokens and groups the lines into statements. ReadLine scans
 * forward from pos_ and skips lines that hold no token. Its tokens view the text itself, or a
 * string kept in owned_ when a quoted token holds carriage returns or doubled quotes. Next reads
 * one line ahead into pending_. The first line that does not begin with a blank ends the current
 * statement and becomes the header of the next call's statement.
 */
#include "internal/schema/df_lexer.h"

#include <cstring>

namespace vexo::schema {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

std::string DfStatement::Text() const {
  size_t n = 0;
  // Each line counts its text plus one byte for a separator, so the reserve covers the joined text
  // with one byte to spare.
  for (size_t i = 0; i < Size; ++i) n += Lines[i].Text.size() + 1;
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < Size; ++i) {
    if (i > 0) out.push_back('\n');
    out.append(Lines[i].Text);
  }
  return out;
}

bool DfLexer::ReadLine(DfLine& line) {
  const char* data = text_.data();
  const size_t end = text_.size();
  while (pos_ < end) {
    line.Tokens.clear();
    const size_t start = pos_;
    line.Number = line_number_;
    line.Indented = IsBlank(data[start]);
    size_t i = start;
    size_t line_end = end;  // where the line's text stops (its line feed, or the end)
    while (i < end) {
      char c = data[i];
      if (c == '\n') {
        line_end = i;
        ++line_number_;
        ++i;
        break;
      }
      if (IsBlank(c)) {
        ++i;
        continue;
      }
      if (c != '"') {
        size_t t = i;
        while (i < end && data[i] != '"' && data[i] != '\n' && !IsBlank(data[i])) ++i;
        line.Tokens.push_back({std::string_view(data + t, i - t), false});
        continue;
      }
      // A quoted token: find its closing quote, noting whether its text must be rebuilt.
      size_t t = ++i;
      bool rebuild = false;
      while (true) {
        // memchr jumps straight to the next quote; when there is none, qi becomes end and the
        // token runs to the end of the text.
        const void* q = std::memchr(data + i, '"', end - i);
        size_t qi = q ? static_cast<size_t>(static_cast<const char*>(q) - data) : end;
        // Line feeds inside the quotes still advance line_number_, so the next line's Number
        // counts physical lines.
        for (size_t k = i; k < qi; ++k) {
          if (data[k] == '\n') {
            ++line_number_;
          } else if (data[k] == '\r') {
            rebuild = true;
          }
        }
        // A quote followed by another quote is one escaped quote, so the scan resumes after the
        // pair. In a"b""c" the token ends only at the last quote.
        if (qi + 1 < end && data[qi + 1] == '"') {
          rebuild = true;
          i = qi + 2;
          continue;
        }
        i = qi;
        break;
      }
      std::string_view raw(data + t, i - t);
      if (i < end) ++i;  // past the closing quote
      if (!rebuild) {
        line.Tokens.push_back({raw, true});
        continue;
      }
      // A deque does not move its elements when it grows, so earlier tokens that view owned_
      // strings stay valid.
      std::string& text = owned_.emplace_back();
      text.reserve(raw.size());
      for (size_t k = 0; k < raw.size(); ++k) {
        if (raw[k] == '\r') continue;
        text.push_back(raw[k]);
        // Inside raw every quote belongs to a doubled pair, because a single quote would have
        // closed the token. Skipping the second quote turns a""b into a"b.
        if (raw[k] == '"') ++k;  // a doubled quote stands for one
      }
      line.Tokens.push_back({text, true});
    }
    pos_ = i;
    // pos_ has already moved past the empty line, so the loop simply reads the next one.
    if (line.Tokens.empty()) continue;
    size_t e = line_end;
    while (e > start && IsBlank(data[e - 1])) --e;
    line.Text = std::string_view(data + start, e - start);
    return true;
  }
  return false;
}

bool DfLexer::Next(DfStatement& out) {
  out.Size = 0;
  auto slot = [&]() -> DfLine& {
    // Lines only grows; entries past Size are reused, so their token vectors keep the capacity
    // they already have.
    if (out.Lines.size() <= out.Size) out.Lines.emplace_back();
    return out.Lines[out.Size++];
  };
  if (has_pending_) {
    // The swap moves the held header into the statement and hands the slot's old line back to
    // pending_ to read into.
    std::swap(slot(), pending_);
    has_pending_ = false;
  } else if (!ReadLine(slot())) {
    out.Size = 0;
    return false;
  }
  // An indented first line still becomes a header, since only later lines are tested for
  // indentation.
  while (ReadLine(pending_)) {
    if (!pending_.Indented) {
      has_pending_ = true;
      break;
    }
    std::swap(slot(), pending_);
  }
  return true;
}

}  // namespace vexo::schema
