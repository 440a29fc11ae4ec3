#include "internal/deps/literals.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <map>

#include "internal/abl/lexer.h"
#include "internal/base/strings.h"

namespace vexo::deps {
namespace {

// The words that may start a dynamic reference, lower-cased; numbered -2, -3, ...
constexpr std::array<std::string_view, 4> kKeywords = {"value", "dynamic-new", "dynamic-invoke",
                                                       "dynamic-property"};

// The mark of a move into a state where a name ends (see next_).
constexpr int32_t kEnds = int32_t{1} << 30;

// The most states times byte classes an automaton may take (32 MB).
constexpr size_t kMaxCells = size_t{8} << 20;
// The longest brace construct read to its end, and the bytes all of a file's constructs may take
// before the file is kept unread (a text of unclosed braces would take quadratic time).
constexpr size_t kMaxBrace = 4096;

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A byte that continues the word before or after it as the lexer reads words (a "/" or "." may
// also end a comment or a word, so they don't count).
bool Joins(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '#' || c == '$' || c == '%' || c == '&' || c == '\\' || c >= 0x80;
}

}  // namespace

NameSearch::NameSearch(const std::vector<std::string>& names) : names_(names.size()) {
  std::vector<std::pair<std::string_view, int>> all;
  for (size_t i = 0; i < names.size(); ++i) all.emplace_back(names[i], static_cast<int>(i));
  for (size_t k = 0; k < kKeywords.size(); ++k) all.emplace_back(kKeywords[k], -2 - int(k));
  for (const auto& [name, id] : all) {
    longest_ = std::max(longest_, name.size());
    for (char c : name) {
      auto b = static_cast<unsigned char>(Fold(c));
      if (class_of_[b] == 0) {
        if (classes_ == 255) {
          ok_ = false;
          return;
        }
        class_of_[b] = static_cast<uint8_t>(classes_++);
      }
    }
  }
  for (int c = 'A'; c <= 'Z'; ++c) class_of_[c] = class_of_[c - 'A' + 'a'];
  // The trie, then the failure links breadth first, each state's missing moves taken from its
  // failure state's.
  const size_t width = static_cast<size_t>(classes_);
  auto add_state = [&] {
    next_.resize(next_.size() + width, -1);
    name_.push_back(-1);
    keyword_.push_back(-1);
    output_.push_back(0);
    return static_cast<int32_t>(name_.size() - 1);
  };
  add_state();
  for (const auto& [name, id] : all) {
    int32_t s = 0;
    for (char c : name) {
      size_t cell = static_cast<size_t>(s) * width + class_of_[static_cast<unsigned char>(c)];
      if (next_[cell] < 0) {
        if ((name_.size() + 1) * width > kMaxCells) {
          ok_ = false;
          return;
        }
        int32_t n = add_state();
        next_[cell] = n;
      }
      s = next_[cell];
    }
    // A name given twice (two files with one stem) keeps its first number; a stem that is also
    // a keyword is both.
    if (id < -1) {
      keyword_[s] = static_cast<int8_t>(-2 - id);
    } else if (name_[s] == -1) {
      name_[s] = id;
    }
  }
  std::vector<int32_t> fail(name_.size(), 0);
  std::deque<int32_t> queue;
  for (size_t c = 0; c < width; ++c) {
    int32_t& to = next_[c];
    if (to < 0) {
      to = 0;
    } else {
      queue.push_back(to);
    }
  }
  std::vector<int32_t> by_depth{0};  // the states, shallowest first
  while (!queue.empty()) {
    int32_t s = queue.front();
    queue.pop_front();
    by_depth.push_back(s);
    const int32_t f = fail[s];
    output_[s] = Ends(f) ? f : output_[f];
    for (size_t c = 0; c < width; ++c) {
      int32_t& to = next_[static_cast<size_t>(s) * width + c];
      const int32_t via = next_[static_cast<size_t>(f) * width + c];
      if (to < 0) {
        to = via;
      } else {
        fail[to] = via;
        queue.push_back(to);
      }
    }
  }
  // The states renumbered shallowest first: most bytes of a text move among the few shallow
  // states, whose rows then lie together and stay in the cache.
  std::vector<int32_t> number(name_.size());
  for (size_t k = 0; k < by_depth.size(); ++k)
    number[static_cast<size_t>(by_depth[k])] = int32_t(k);
  {
    std::vector<int32_t> moves(next_.size()), names(name_.size()), outputs(name_.size());
    std::vector<int8_t> keywords(name_.size());
    for (size_t old = 0; old < name_.size(); ++old) {
      const auto now = static_cast<size_t>(number[old]);
      for (size_t c = 0; c < width; ++c) {
        moves[now * width + c] = number[static_cast<size_t>(next_[old * width + c])];
      }
      names[now] = name_[old];
      keywords[now] = keyword_[old];
      outputs[now] = number[static_cast<size_t>(output_[old])];
    }
    next_ = std::move(moves);
    name_ = std::move(names);
    keyword_ = std::move(keywords);
    output_ = std::move(outputs);
  }
  // Moves lead to their state's row (no product a byte), marked when a word ends there, so that
  // a pass reads one table a byte.
  for (int32_t& to : next_) {
    const bool ends = Ends(to) || output_[to] != 0;
    to *= classes_;
    if (ends) to |= kEnds;
  }
}

void NameSearch::Report(int state, std::string_view text, size_t end, Literals& out,
                        std::vector<uint64_t>& seen) const {
  for (int32_t s = Ends(state) ? state : output_[state]; s != 0; s = output_[s]) {
    if (const int32_t id = name_[s]; id >= 0) {
      uint64_t& word = seen[static_cast<size_t>(id) / 64];
      const uint64_t bit = uint64_t{1} << (id % 64);
      if (!(word & bit)) {
        word |= bit;
        out.Names.push_back(id);
      }
    }
    if (keyword_[s] < 0) continue;
    // A keyword counts only as a word of its own, written without tildes.
    std::string_view k = kKeywords[static_cast<size_t>(keyword_[s])];
    if (end + 1 < k.size()) continue;
    const size_t begin = end + 1 - k.size();
    if (!base::EqualFold(text.substr(begin, k.size()), k)) continue;
    if (begin > 0 && Joins(static_cast<unsigned char>(text[begin - 1]))) continue;
    if (end + 1 < text.size() && (Joins(static_cast<unsigned char>(text[end + 1])) ||
                                  (text[end + 1] == '/' && abl::ContinuesWord(text, end + 1)))) {
      continue;
    }
    out.Dynamic = true;
  }
}

Literals NameSearch::Pass(std::string_view text) const {
  Literals out;
  std::vector<uint64_t> seen(names_ / 64 + 1, 0);
  const size_t n = text.size();
  // Each move waits for the one before it, so the two halves of a text are searched at once,
  // their moves interleaved. The second starts early enough to find whatever ends in it (a name
  // with a tilde before each byte takes twice its length), after a byte that is no tilde, where
  // the reading of tildes is the same as from the start.
  size_t half = n, second = n;
  if (n >= 8 * longest_ + 256) {
    half = n / 2;
    second = half - 2 * longest_;
    while (second > 0 && text[second - 1] == '~') --second;
  }
  auto step = [&](size_t& i, int32_t& row) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // In a string a tilde takes the next byte as it is, so "ca~lc" names calc.
    if (c == '~' && i + 1 < n) c = static_cast<unsigned char>(text[++i]);
    row = next_[static_cast<size_t>(row) + class_of_[c]];
    if (row & kEnds) {
      row &= ~kEnds;
      Report(row / classes_, text, i, out, seen);
    }
    ++i;
  };
  size_t i = 0, j = second;
  int32_t row = 0, row2 = 0;
  while (i < half && j < n) {
    step(i, row);
    step(j, row2);
  }
  while (i < half) step(i, row);
  while (j < n) step(j, row2);
  // Brace constructs, each read as the lexer reads one that starts there (most starts are in
  // code; those in strings and comments only add names).
  size_t budget = 16 * n + 65536;
  for (const char* p = static_cast<const char*>(std::memchr(text.data(), '{', n)); p != nullptr;
       p = static_cast<const char*>(
           std::memchr(p + 1, '{', n - static_cast<size_t>(p + 1 - text.data())))) {
    const size_t start = static_cast<size_t>(p - text.data()) + 1;
    const size_t limit = std::min(n, start + kMaxBrace);
    size_t j = start;
    for (int depth = 1; j < limit; ++j) {
      if (text[j] == '{') ++depth;
      if (text[j] == '}' && --depth == 0) break;
    }
    const std::string_view content = text.substr(start, j - start);
    const bool cut = j == limit && limit < n;
    if (j - start > budget) {
      out.Unknown = true;
      break;
    }
    budget -= j - start;
    std::string_view name = abl::IncludeName(content);
    if (cut) {
      std::string_view t = base::TrimSpace(content);
      const bool reference =
          !t.empty() && (t[0] == '&' || t[0] == '*' || (t[0] >= '0' && t[0] <= '9'));
      const bool whole =
          !name.empty() && (t[0] == '"' || t[0] == '\'' ||
                            name.data() + name.size() < content.data() + content.size());
      if (!reference && !whole) {
        out.Unknown = true;
        break;
      }
    }
    if (name.empty()) continue;
    if (name.find_first_of("{&") != std::string_view::npos) {
      out.Dynamic = true;
    } else {
      out.Includes.emplace_back(name);
    }
  }
  std::sort(out.Includes.begin(), out.Includes.end());
  out.Includes.erase(std::unique(out.Includes.begin(), out.Includes.end()), out.Includes.end());
  return out;
}

}  // namespace vexo::deps
