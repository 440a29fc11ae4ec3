/*
 * Tests DecodeCodePage, which turns bytes in a named code page into UTF-8 text, and
 * DecodesUnchanged, which says whether that text would equal the input bytes. The single-byte
 * cases check one byte at a time under several spellings of each code page name. The UTF-8 cases
 * compare whole texts. The last test checks that other names are refused with a fixed message and
 * a fixed error kind.
 */
#include "internal/schema/codepage.h"

#include <gtest/gtest.h>

#include "internal/base/utf8.h"

namespace vexo::schema {
namespace {

// Each byte sits between 'a' and 'z'. A pass therefore shows that the decoder turns it into
// exactly the one expected rune, without changing or shifting its neighbours. The expected text is
// built with AppendRune from the rune number.
TEST(DecodeCodePageTest, SingleByteTables) {
  struct Case {
    const char* CodePage;
    unsigned char Byte;
    int32_t Rune;
  } cases[] = {
      {"1252", 0x80, 0x20ac},
      {"CP1252", 0x81, 0x81},
      {"windows-1252", 0x8d, 0x8d},
      {"Windows_1252", 0x8f, 0x8f},
      {"1252", 0x90, 0x90},
      {"1252", 0x9d, 0x9d},
      {"1252", 0x9f, 0x0178},
      {"1252", 0x8a, 0x0160},
      {"1252", 0xa4, 0xa4},
      {"1252", 0xe9, 0xe9},
      {"ISO8859-1", 0x80, 0x80},
      {"iso-8859-1", 0xa4, 0xa4},
      {"ISO8859-15", 0xa4, 0x20ac},
      {"iso8859_15", 0xa6, 0x0160},
      {"ISO-8859-15", 0xa8, 0x0161},
      {"ISO8859-15", 0xb4, 0x017d},
      {"ISO8859-15", 0xb8, 0x017e},
      {"ISO8859-15", 0xbc, 0x0152},
      {"ISO8859-15", 0xbd, 0x0153},
      {"ISO8859-15", 0xbe, 0x0178},
      {"ISO8859-15", 0xa5, 0xa5},
      {"ISO8859-15", 0x80, 0x80},
      {"", 0xe9, 0xe9},
      {"undefined", 0x80, 0x20ac},
  };
  for (const Case& tc : cases) {
    // Every case runs inside one test, so on a failure the trace names the code page and the byte
    // in hex.
    SCOPED_TRACE(testing::Message() << tc.CodePage << " byte " << std::hex << int(tc.Byte));
    std::string bytes = {'a', static_cast<char>(tc.Byte), 'z'};
    base::Result<std::string> text = DecodeCodePage(bytes, tc.CodePage);
    ASSERT_TRUE(text.ok()) << text.error().message();
    std::string want = "a";
    base::AppendRune(want, tc.Rune);
    want += "z";
    EXPECT_EQ(*text, want);
  }
}

TEST(DecodeCodePageTest, UTF8) {
  struct Case {
    const char* CodePage;
    std::string Bytes;
    std::string Text;
  } cases[] = {
      {"UTF-8",
       "\xef\xbb\xbf"
       "caf\xc3\xa9",
       "caf\xc3\xa9"},
      {"utf8",
       "a\xc3\xa9\xff\xfe"
       "b\xe2\x82"
       "c",
       "a\xc3\xa9\xef\xbf\xbd"
       "b\xef\xbf\xbd"
       "c"},
      {"",
       "\xef\xbb\xbf"
       "\xe2\x82\xac",
       "\xe2\x82\xac"},                                   // valid: read as UTF-8
      {"UNDEFINED", "\xe2\x82", "\xc3\xa2\xe2\x80\x9a"},  // not valid: read as Windows-1252
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.CodePage);
    base::Result<std::string> text = DecodeCodePage(tc.Bytes, tc.CodePage);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, tc.Text);
  }
}

// A text the parser keeps as it is, uncopied, must be exactly what decoding would give.
TEST(DecodesUnchangedTest, OnlyWhenDecodingGivesTheBytesBack) {
  struct Case {
    const char* Bytes;
    const char* CodePage;
    bool Want;
  } cases[] = {
      {"ADD TABLE \"t\"\n", "UTF-8", true},
      {"LABEL \"Client \xc3\xa9\"\n", "utf8", true},
      {"LABEL \"Client \xc3\xa9\"\n", "", true},
      {"\xef\xbb\xbf"
       "ADD TABLE \"t\"\n",
       "UTF-8", false},
      {"\xef\xbb\xbf"
       "ADD TABLE \"t\"\n",
       "", false},
      {"LABEL \"Client \xe9\"\n", "UTF-8", false},
      {"LABEL \"Client \xe9\"\n", "", false},
      {"ADD TABLE \"t\"\n", "1252", true},
      {"LABEL \"Client \xe9\"\n", "ISO8859-1", false},
      {"LABEL \"Client \xc3\xa9\"\n", "ISO8859-15", false},
      {"ADD TABLE \"t\"\n", "EBCDIC", false},
  };
  // DecodesUnchanged must agree with DecodeCodePage. When it answers true, the decoded text is
  // byte for byte the input. When it answers false, a successful decode must give something else.
  for (const Case& c : cases) {
    EXPECT_EQ(DecodesUnchanged(c.Bytes, c.CodePage), c.Want) << c.Bytes << " " << c.CodePage;
    auto decoded = DecodeCodePage(c.Bytes, c.CodePage);
    if (c.Want) EXPECT_EQ(*decoded, c.Bytes) << c.CodePage;
    // A refused code page gives no text, so in that case only the false answer is checked.
    if (decoded.ok() && !c.Want) EXPECT_NE(*decoded, c.Bytes) << c.Bytes << " " << c.CodePage;
  }
}

TEST(DecodeCodePageTest, OtherCodePagesAreRefused) {
  // Names are taken as given, not trimmed: UTF-8 with a leading blank is refused too, and the
  // message repeats the name exactly as passed.
  for (const char* cp : {"ibm850", "UTF-16", "big-5", " UTF-8"}) {
    base::Result<std::string> text = DecodeCodePage("x", cp);
    ASSERT_FALSE(text.ok()) << cp;
    EXPECT_EQ(text.error().message(), std::string("the .df file is in code page ") + cp +
                                          ", which VE-XO can't read: dump it in UTF-8");
    // Is lets a caller recognise the refusal by its error kind rather than by matching the message
    // text.
    EXPECT_TRUE(text.error().Is(ErrUnreadableCodePage())) << cp;
  }
}

}  // namespace
}  // namespace vexo::schema
