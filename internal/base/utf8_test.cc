#include "internal/base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vexo::base {
namespace {

// The test reads runs of ASCII eight bytes at a time: a bad byte is found wherever it stands
// against those words, and a sequence that crosses one is read whole.
TEST(UTF8Test, IsValidUTF8FindsABadByteAtAnyOffset) {
  struct Case {
    std::string Tail;
    bool Valid;
  } cases[] = {
      {"", true},
      {"\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xe9", false},
      {"\xc3\x28", false},
      {"\xe2\x82", false},
      {"\xed\xa0\x80", false},  // a surrogate
  };
  for (const auto& c : cases) {
    for (size_t lead = 0; lead < 20; ++lead) {
      std::string text = std::string(lead, 'a') + c.Tail + std::string(lead % 9, 'b');
      EXPECT_EQ(IsValidUTF8(text), c.Valid) << lead << " " << text;
    }
  }
}

// One case rule for all text compared without regard to case beyond ASCII: the Unicode simple
// mapping, one character for one, so the dotted capital I lowers to a plain i (never to the
// dotless i) and a byte that is not UTF-8 passes through.
TEST(UTF8Test, UnicodeCaseMapsOneCharacterForOne) {
  struct Case {
    std::string Text, Lower, Upper;
  } cases[] = {
      {"CustNum", "custnum", "CUSTNUM"},
      {"İstanbul", "istanbul", "İSTANBUL"},
      {"ı", "ı", "I"},
      {"Ÿ-Ω-Ж-Đ", "ÿ-ω-ж-đ", "Ÿ-Ω-Ж-Đ"},
      {"a×b", "a×b", "A×B"},
      {"ß", "ß", "ß"},  // no single upper-case character
      {"x\xe9Y", "x\xe9y", "X\xe9Y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnicodeLower(c.Text), c.Lower) << c.Text;
    EXPECT_EQ(UnicodeUpper(c.Text), c.Upper) << c.Text;
  }
  EXPECT_TRUE(IsLetterOrDigit(U'ж'));
  EXPECT_TRUE(IsLetterOrDigit('7'));
  EXPECT_FALSE(IsLetterOrDigit(U'×'));
  EXPECT_FALSE(IsLetterOrDigit('-'));
}

}  // namespace
}  // namespace vexo::base
