// The search for lines that name a file or class as a word, over the scanned files.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>

#include "internal/base/strings.h"
#include "internal/deps/graph.h"
#include "internal/deps/parallel.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/system.h"

namespace vexo::deps {
namespace {

// Only lower-case letters are needed because both sides are lower-cased before comparing. "." and
// "/" do not join words, so "calc" stands as a word in "calc.p".
bool WordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c >= 128;
}

}  // namespace

/// Whether `word` stands in `line` (both lower-cased) with no word byte on either side.
bool WordIn(std::string_view line, std::string_view word) {
  // An empty word would match at every position.
  if (word.empty()) return false;
  for (size_t pos = line.find(word); pos != std::string_view::npos;
       pos = line.find(word, pos + 1)) {
    bool before = pos > 0 && WordByte(static_cast<unsigned char>(line[pos - 1]));
    size_t end = pos + word.size();
    bool after = end < line.size() && WordByte(static_cast<unsigned char>(line[end]));
    if (!before && !after) return true;
  }
  return false;
}

std::pair<std::vector<Mention>, int> Graph::Mentions(const std::string& target,
                                                     const std::string& class_name, int max) const {
  // A line counts when it names the target's stem or, if one is given, its lower-cased class name.
  std::vector<std::string> names{TargetStem(target)};
  if (!class_name.empty()) names.push_back(base::Lower(class_name));
  std::vector<std::string> keys;
  // The target itself is left out of the files searched.
  std::string own = Normalize(target);
  for (const auto& k : order_) {
    if (k != own) keys.push_back(k);
  }

  std::mutex mu;
  std::vector<std::pair<std::string, std::vector<Mention>>> hits;
  platform::InsideReader reader({opts_.Root});
  ParallelFor(keys.size(), PassThreads(keys.size()), [&](size_t i) {
    const std::string& path = paths_.at(keys[i]);
    auto text = reader.Read(path, platform::FileKind::kSource);
    if (!text.ok()) return;
    std::string lower = base::Lower(*text);
    // A whole-file test first, so most files are dropped without being split into lines.
    bool any = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      return !n.empty() && lower.find(n) != std::string::npos;
    });
    if (!any) return;
    std::vector<Mention> lines;
    std::string_view orig(*text), low(lower);
    size_t start = 0;
    // start may equal the size, so the empty line after a final newline is also visited. Lines are
    // numbered from 1.
    for (int number = 1; start <= orig.size(); ++number) {
      size_t end = orig.find('\n', start);
      if (end == std::string_view::npos) end = orig.size();
      std::string_view lline = low.substr(start, end - start);
      bool named = std::any_of(names.begin(), names.end(),
                               [&](const std::string& n) { return WordIn(lline, n); });
      if (named) {
        std::string t(base::TrimSpace(orig.substr(start, end - start)));
        // Shown text is cut at 200 bytes and an ellipsis is appended.
        if (t.size() > 200) t = t.substr(0, 200) + "…";
        lines.push_back({Display(path), number, std::move(t)});
      }
      start = end + 1;
    }
    if (!lines.empty()) {
      std::lock_guard<std::mutex> lock(mu);
      hits.emplace_back(Display(path), std::move(lines));
    }
  });

  // Hits arrive in whatever order the threads finish, and sorting by display name gives a fixed
  // order.
  std::sort(hits.begin(), hits.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Mention> out;
  for (auto& [file, lines] : hits) {
    for (auto& m : lines) {
      // max caps only the lines returned. The second value still counts every file with a hit.
      if (static_cast<int>(out.size()) >= max) break;
      out.push_back(std::move(m));
    }
  }
  return {out, static_cast<int>(hits.size())};
}

}  // namespace vexo::deps
