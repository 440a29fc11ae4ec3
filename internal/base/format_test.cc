/*
 * Checks the formatting helpers against fixed expectations: each table row computes its result
 * when the table is built, and the loop only compares. The cases cover every verb and its flags,
 * Quote's escapes, the shortening of long values by %q, Errorf and Bounded, the compact duration
 * form, the hint and plural counts.
 */
#include "internal/base/format.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vexo::base {
namespace {

using namespace std::chrono_literals;

// A failure shows the two strings but not which row they came from. "%.1f" of 2.25 gives "2.2"
// through snprintf's rounding, and the largest uint64 prints in full because unsigned arguments
// keep their own kind.
TEST(FormatTest, Verbs) {
  struct Case {
    std::string Got, Want;
  } cases[] = {
      {Format("%s and %d", "text", 42), "text and 42"},
      {Format("%v %v %v", true, -7, 2.5), "true -7 2.5"},
      {Format("%q", "a\"b\\c\n"), R"("a\"b\\c\n")"},
      {Format("%d%%", 50), "50%"},
      {Format("%x", 255), "ff"},
      {Format("0x%02X 0x%02X", 233, 7u), "0xE9 0x07"},
      {Format("%.1f", 2.25), "2.2"},
      {Format("%5d|%-3s|%03d", 42, "a", 7), "   42|a  |007"},
      {Format("%s %s", "one"), "one %!s(MISSING)"},
      {Format("%s", std::string("owned")), "owned"},
      {Format("took %s", 2500ms), "took 2.5s"},
      {Format("%w", ErrNotFound()), "not found"},
      {Format("%d", uint64_t{18446744073709551615ULL}), "18446744073709551615"},
      {Format("trailing %"), "trailing %"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Got, c.Want);
}

TEST(FormatTest, QuoteEscapesAsGo) {
  struct Case {
    std::string In, Want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"tab\there", R"("tab\there")"},
      {"\a\b\f\r\v", R"("\a\b\f\r\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},            // printable non-ASCII stays
      {"bad\xff", R"("bad\xff")"},                   // not UTF-8
      {"\xc2\x85", R"("\u0085")"},                   // C1 control
      {"\xe2\x80\xa8", R"("\u2028")"},               // line separator
      {"\xef\xbb\xbf", R"("\ufeff")"},               // byte-order mark
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji is printable
      {"\xe0\x80\x80", R"("\xe0\x80\x80")"},         // overlong form
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.In), c.Want) << c.In;
}

// A message names a caller's value by %q: a long one by its two ends and its size, cut between
// characters, never whole.
TEST(FormatTest, QuotedValuesAreBounded) {
  // Two bytes make one character, so 200 of them are 400 bytes yet still kept whole, because the
  // limit counts characters.
  const std::string e = "\xc3\xa9";  // one character of two bytes
  auto times = [](const std::string& piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* What;
    std::string In, Want;
  } cases[] = {
      {"200 characters: whole", std::string(200, 'a'), Quote(std::string(200, 'a'))},
      {"200 characters of two bytes: whole", times(e, 200), Quote(times(e, 200))},
      {"201 characters", std::string(150, 'a') + "b" + std::string(50, 'c'),
       "\"" + std::string(150, 'a') + "…" + std::string(50, 'c') + "\" (201 bytes)"},
      {"1 MiB", std::string(1 << 20, 'x'),
       "\"" + std::string(150, 'x') + "…" + std::string(50, 'x') + "\" (1048576 bytes)"},
      {"characters of two bytes", times(e, 1000),
       "\"" + times(e, 150) + "…" + times(e, 50) + "\" (2000 bytes)"},
      {"escaped characters count as one", std::string(300, '\n'),
       "\"" + times("\\n", 150) + "…" + times("\\n", 50) + "\" (300 bytes)"},
  };
  // Format's %q and Errorf's message must shorten the same way.
  for (const auto& c : cases) {
    EXPECT_EQ(Format("%q", c.In), c.Want) << c.What;
    EXPECT_EQ(Errorf("unknown environment %q", c.In).message(), "unknown environment " + c.Want)
        << c.What;
  }
  // Quote itself keeps the whole text.
  EXPECT_EQ(Quote(std::string(1000, 'a')).size(), 1002u);
  // A message that shows a value as it stands (a path) shortens it the same way, unquoted.
  EXPECT_EQ(Bounded("src/a b.p"), "src/a b.p");
  // Bounded keeps the same 150 and 50 characters and the byte count, without quotes.
  EXPECT_EQ(Bounded(std::string(1 << 20, 'x')),
            std::string(150, 'x') + "…" + std::string(50, 'x') + " (1048576 bytes)");
}

// Below a second, the unit follows the magnitude and trailing fraction zeros are dropped. From one
// minute up, the lower units are always present, as in "1m0s".
TEST(FormatTest, CompactDurations) {
  struct Case {
    std::chrono::nanoseconds D;
    const char* Want;
  } cases[] = {
      {0ns, "0s"},      {120ms, "120ms"},         {1500us, "1.5ms"},  {999ms, "999ms"},
      {1s, "1s"},       {2500ms, "2.5s"},         {4200ms, "4.2s"},   {60s, "1m0s"},
      {10min, "10m0s"}, {3630s, "1h0m30s"},       {90min, "1h30m0s"}, {-1500ms, "-1.5s"},
      {1ns, "1ns"},     {1100ns, "1.1\xc2\xb5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.D), c.Want);
}

TEST(FormatTest, DidYouMeanHint) {
  EXPECT_EQ(DidYouMean({}), "");
  EXPECT_EQ(DidYouMean({"customer"}), "; did you mean customer?");
  EXPECT_EQ(DidYouMean({"a", "b"}), "; did you mean a, b?");
}

// Zero takes the plural, and the "s" goes at the end of a noun of several words.
TEST(FormatTest, CountsTakeThePluralForZeroAndMany) {
  EXPECT_EQ(Counted(0, "file"), "0 files");
  EXPECT_EQ(Counted(1, "file"), "1 file");
  EXPECT_EQ(Counted(2, "changed file"), "2 changed files");
}

}  // namespace
}  // namespace vexo::base
