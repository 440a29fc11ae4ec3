// Mangled .df text must never crash the reader; whatever it reads must give a delta that reads
// back.
#include <gtest/gtest.h>

#include <random>

#include "internal/schema/delta.h"
#include "internal/schema/parse.h"
#include "internal/schema/testkit.h"

namespace vexo::schema {
namespace {

TEST(MangledInputTest, ParseNeverCrashes) {
  const std::vector<std::string> seeds = {
      testkit::ReadTestData("delta-first.df"), testkit::ReadTestData("delta-second.df"),
      testkit::ReadTestData("sports.1252.df"), testkit::ReadTestData("sports.utf-8.df")};
  const Database reference = testkit::MustParse(seeds[1]);
  const char kSpecial[] = {'"', '\n', '\r', ' ', '\t', '.', '?', '\0', '\xff', '\xc3'};
  std::mt19937 rng(20240601);
  auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 2000; ++round) {
    std::string text = seeds[below(seeds.size())];
    int edits = 1 + static_cast<int>(below(8));
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t at = below(text.size());
      switch (below(5)) {
        case 0:  // flip a bit
          text[at] = static_cast<char>(text[at] ^ (1 << below(8)));
          break;
        case 1:  // put in a character that matters to the format
          text.insert(at, 1, kSpecial[below(sizeof kSpecial)]);
          break;
        case 2:  // cut the text short
          text.resize(at);
          break;
        case 3:  // remove a run
          text.erase(at, below(40));
          break;
        default:  // repeat a run elsewhere
          text.insert(below(text.size()), text.substr(at, below(60)));
          break;
      }
    }
    base::Result<Database> db = Parse(text);
    if (!db.ok()) continue;
    for (bool forward : {true, false}) {
      DeltaDF d = forward ? Delta(*db, reference, true, true) : Delta(reference, *db, true, false);
      if (d.DF.empty()) continue;
      base::Result<Database> again = Parse(d.DF);
      ASSERT_TRUE(again.ok()) << again.error().message() << "\n--- input:\n" << text;
      ASSERT_EQ(again->CodePage, "UTF-8") << d.DF;
    }
  }
}

}  // namespace
}  // namespace vexo::schema
