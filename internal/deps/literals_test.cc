#include "internal/deps/literals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vexo::deps {
namespace {

// The names a text holds, read the slow way: tildes taken as escapes from the start, letters
// folded, every name looked for everywhere.
std::vector<int> Held(const std::vector<std::string>& names, const std::string& text) {
  std::string read;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '~' && i + 1 < text.size()) c = text[++i];
    read.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  std::vector<int> out;
  for (size_t n = 0; n < names.size(); ++n) {
    if (read.find(names[n]) != std::string::npos) out.push_back(static_cast<int>(n));
  }
  return out;
}

// A long text is searched in parts at once: a name is found wherever it lies, across the middle
// too, written with tildes or in capitals, after runs of tildes that change how the bytes after
// them pair, and a name that is only there when the tildes are read from the start is not.
TEST(NameSearchTest, FindsEveryNameWhereverItLies) {
  const std::vector<std::string> names = {"calc", "orders", "p00017", "a"};
  NameSearch search(names);
  ASSERT_TRUE(search.ok());
  const std::string filler = "DEFINE VARIABLE x AS INTEGER NO-UNDO. /* a comment */\n";
  const std::vector<std::string> pieces = {"calc",         "ca~lc",    "~c~a~l~c",
                                           "ORDERS",       "~~calc",   "~~~~~calc",
                                           "~~~~~~p00017", "P00017.p", "cal~~c"};
  for (size_t size : {0, 40, 300, 2000, 2001}) {
    std::string base;
    while (base.size() < size) base += filler;
    base.resize(size);
    for (char& c : base) {
      if (c == 'a' || c == 'A') c = 'b';  // no name but where it is put
    }
    for (const auto& piece : pieces) {
      for (size_t at = 0; at <= base.size(); at += at + 40 < base.size() / 2 ? 37 : 1) {
        if (at > base.size() / 2 + 60 && at + 40 < base.size()) at = base.size() - 40;
        std::string text = base;
        text.insert(at, piece);
        std::vector<int> got = search.Pass(text).Names;
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, Held(names, text)) << piece << " at " << at << " of " << text.size();
      }
    }
  }
}

}  // namespace
}  // namespace vexo::deps
