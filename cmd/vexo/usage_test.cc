#include "cmd/vexo/usage.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <set>

#include "cmd/vexo/cli.h"

namespace vexo::cli {
namespace {

// The usage text is laid out by hand, so the command table can't write it: each word of the
// table has its entry (which its --help prints), and each entry a word that runs it.
TEST(UsageTest, EntriesMatchTheCommandTable) {
  std::set<std::string> words;
  for (const auto& [word, command] : Commands()) {
    words.insert(std::string(word));
    EXPECT_TRUE(FindUsageEntry(word).has_value()) << "the usage text has no entry for " << word;
  }
  ASSERT_FALSE(words.empty());
  words.insert("version");  // answered by Main itself
  re2::StringPiece rest(kUsage.data(), kUsage.size());
  std::string word;
  static const re2::RE2 kEntry(R"((?m)^  vexo ([a-z-]+))");
  int entries = 0;
  while (re2::RE2::FindAndConsume(&rest, kEntry, &word)) {
    ++entries;
    EXPECT_EQ(words.count(word), 1u) << "the usage text's entry " << word << " runs no command";
  }
  EXPECT_GE(entries, static_cast<int>(Commands().size()));
}

}  // namespace
}  // namespace vexo::cli
