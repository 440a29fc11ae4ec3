/*
 * Tests Parse and ParseOwned on .df texts. It covers code-page choice from the trailer or by
 * guess, property lines and how they read into the model's JSON form, and the order and
 * case-folded merging of tables. It also checks raw statement texts that outlive their database,
 * cancellation through a context, and malformed headers that stop the parse with their line
 * number. Most cases parse through testkit::MustParse and compare testkit::Json output.
 */
#include "internal/schema/parse.h"

#include <gtest/gtest.h>

#include "internal/schema/testkit.h"

namespace vexo::schema {
namespace {

using testkit::Json;
using testkit::MustParse;
using testkit::ReadTestData;

TEST(ParseTest, CodePagesOfOneTextDecodeAlike) {
  // The sports files hold one schema in several code pages, so every decoded value should equal
  // this UTF-8 reading.
  Database utf8 = MustParse(ReadTestData("sports.utf-8.df"));
  ASSERT_EQ(utf8.Tables.size(), 1u);
  const Table& c = utf8.Tables[0];
  EXPECT_EQ(c.Label, "Client é");
  EXPECT_EQ(c.Description, "Kunde für Bücher\n  zweite Zeile °");
  EXPECT_EQ(c.Field("name")->ColumnLabel, "Señor");
  EXPECT_EQ(c.Field("NAME")->Help, "Ça va ¿sí?");
  // CodePage keeps the trailer's spelling rather than a normalized name, as the ISO8859-1 and
  // iso8859_15 cases below show.
  EXPECT_EQ(utf8.CodePage, "UTF-8");

  struct Case {
    const char* File;
    const char* CodePage;
  } cases[] = {
      {"sports.1252.df", "1252"},
      {"sports.iso8859-1.df", "ISO8859-1"},
      {"sports.iso8859-15.df", "iso8859_15"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.File);
    Database db = MustParse(ReadTestData(tc.File));
    EXPECT_EQ(db.CodePage, tc.CodePage);
    // CodePage is the one field expected to differ, so it is checked, then overwritten before the
    // whole JSON forms are compared.
    db.CodePage = utf8.CodePage;
    EXPECT_EQ(Json(db), Json(utf8));
  }
}

TEST(ParseTest, UnknownCodePageIsRefused) {
  // The trailer's cpstream setting names a code page the decoder refuses, and Parse returns that
  // error instead of a Database.
  base::Result<Database> db = Parse("ADD TABLE \"t\"\n\n.\nPSC\ncpstream=ibm850\n.\n0000000017\n");
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().message(),
            "the .df file is in code page ibm850, which VE-XO can't read: dump it in UTF-8");
}

TEST(ParseTest, TextWithoutTrailerIsGuessed) {
  // Valid UTF-8 (with a byte-order mark) reads as UTF-8; anything else as Windows-1252.
  Database utf8 = MustParse(
      "\xef\xbb\xbf"
      "ADD TABLE \"Caf\xc3\xa9\"\n");
  ASSERT_EQ(utf8.Tables.size(), 1u);
  EXPECT_EQ(utf8.Tables[0].Name, "Café");
  // Without a trailer no code page is named, so CodePage stays empty even though the text was read
  // as UTF-8.
  EXPECT_EQ(utf8.CodePage, "");

  Database cp1252 = MustParse("ADD TABLE \"Caf\xe9\"\n  LABEL \"\x80 \x81\"\n");
  ASSERT_EQ(cp1252.Tables.size(), 1u);
  EXPECT_EQ(cp1252.Tables[0].Name, "Café");
  EXPECT_EQ(cp1252.Tables[0].Label, "€ \xc2\x81");
}

TEST(ParseTest, InvalidUTF8RunBecomesOneReplacement) {
  Database db = MustParse(
      "ADD TABLE \"a\xff\xfe\xfd"
      "b\"\n.\nPSC\ncpstream=utf_8\n.\n0000000000\n");
  ASSERT_EQ(db.Tables.size(), 1u);
  // The run of three invalid bytes between a and b yields a single replacement character, not one
  // per byte.
  EXPECT_EQ(db.Tables[0].Name,
            "a\xef\xbf\xbd"
            "b");
}

// One property line of an ADD FIELD statement, and the field's JSON form it gives.
TEST(ParseTest, PropertyReadings) {
  // The cases cover several readings. An unquoted ? reads as empty, while a quoted "?" is kept.
  // Empty values are left out of the JSON. A repeated keyword overwrites the earlier value, and
  // keywords match in any case. INITIAL takes its token raw, so ? stays, and an INITIAL without a
  // value keeps the earlier one.
  struct Case {
    const char* Lines;
    // Integers outside int64, trailing letters or a lone sign read as 0, which the JSON leaves
    // out. Unknown keywords are ignored. In a trigger the last PROCEDURE wins, and only OVERRIDE,
    // not NO-OVERRIDE, sets the flag.
    const char* JSON;
  } cases[] = {
      {"  LABEL ?", R"({"name":"f","dataType":"character"})"},
      {"  LABEL \"?\"", R"({"name":"f","dataType":"character","label":"?"})"},
      {"  LABEL", R"({"name":"f","dataType":"character"})"},
      {"  LABEL \"say \"\"hi\"\"\"", R"({"name":"f","dataType":"character","label":"say \"hi\""})"},
      {"  LABEL \"\"", R"({"name":"f","dataType":"character"})"},
      {"  label \"a\"\n  LABEL \"b\"", R"({"name":"f","dataType":"character","label":"b"})"},
      {"\tLABEL \"tab\"", R"({"name":"f","dataType":"character","label":"tab"})"},
      {"  INITIAL ?", R"({"name":"f","dataType":"character","initial":"?"})"},
      {"  INITIAL \"?\"", R"({"name":"f","dataType":"character","initial":"?"})"},
      {"  INITIAL \"x\"\n  INITIAL", R"({"name":"f","dataType":"character","initial":"x"})"},
      {"  EXTENT ?", R"({"name":"f","dataType":"character"})"},
      {"  EXTENT 5\n  DECIMALS -2\n  ORDER +30",
       R"({"name":"f","dataType":"character","extent":5,"decimals":-2,"order":30})"},
      {"  EXTENT 9223372036854775807",
       R"({"name":"f","dataType":"character","extent":9223372036854775807})"},
      {"  EXTENT -9223372036854775808",
       R"({"name":"f","dataType":"character","extent":-9223372036854775808})"},
      {"  EXTENT 9223372036854775808", R"({"name":"f","dataType":"character"})"},
      {"  ORDER 99999999999999999999999", R"({"name":"f","dataType":"character"})"},
      {"  DECIMALS 3x", R"({"name":"f","dataType":"character"})"},
      {"  DECIMALS -", R"({"name":"f","dataType":"character"})"},
      {"  MANDATORY yes\n  CASE-SENSITIVE",
       R"({"name":"f","dataType":"character","mandatory":true,"caseSensitive":true})"},
      {"  UNKNOWN-KEYWORD \"x\"\n  VIEW-AS \"VIEW-AS TOGGLE-BOX\"",
       R"({"name":"f","dataType":"character","viewAs":"VIEW-AS TOGGLE-BOX"})"},
      {"  FIELD-TRIGGER \"ASSIGN\" NO-OVERRIDE PROCEDURE \"a.p\" CRC \"?\"\n"
       "  FIELD-TRIGGER \"DELETE\" override procedure \"b.p\" PROCEDURE \"c.p\"",
       R"({"name":"f","dataType":"character","triggers":[{"event":"ASSIGN","procedure":"a.p"},)"
       R"({"event":"DELETE","procedure":"c.p","override":true}]})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.Lines);
    // The data type CHARACTER comes out as character because the parser lowercases it.
    Database db =
        MustParse(std::string("ADD FIELD \"f\" OF \"t\" AS CHARACTER\n") + tc.Lines + "\n");
    ASSERT_EQ(db.Tables.size(), 1u);
    ASSERT_EQ(db.Tables[0].Fields.size(), 1u);
    EXPECT_EQ(Json(db.Tables[0].Fields[0]), tc.JSON);
  }
}

TEST(ParseTest, TablesIndexesAndSequencesTakeTheirProperties) {
  Database db = MustParse(R"(ADD TABLE "t"
  AREA "Data"
  LABEL ?
  DESCRIPTION "d"
  DUMP-NAME "t1"
  VALEXP "x > 0"
  VALMSG "bad"
  HIDDEN
  FROZEN
  TABLE-TRIGGER "WRITE" OVERRIDE PROCEDURE "w.p" CRC "123"

ADD INDEX "i" ON "t"
  AREA "Idx"
  UNIQUE
  PRIMARY
  WORD
  INACTIVE
  DESCRIPTION "by a"
  INDEX-FIELD "a" DESCENDING ABBREVIATED
  INDEX-FIELD "b" ASCENDING

ADD INDEX "bare" ON "t"

ADD SEQUENCE "s"
  INITIAL 0
  INCREMENT "?"
  CYCLE-ON-LIMIT YES
  MIN-VAL ?
  MAX-VAL 99
)");
  // INCREMENT "?" keeps the quoted question mark, while MIN-VAL ? and LABEL ? are dropped.
  // ASCENDING sets no flag, so field b shows only its name. An index without INDEX-FIELD lines
  // still writes an empty fields list.
  EXPECT_EQ(Json(db),
            R"({"tables":[{"name":"t","description":"d","dumpName":"t1","area":"Data",)"
            R"("validation":"x > 0","validationMessage":"bad","hidden":true,"frozen":true,)"
            R"("triggers":[{"event":"WRITE","procedure":"w.p","override":true}],)"
            R"("indexes":[{"name":"i","description":"by a","area":"Idx","unique":true,)"
            R"("primary":true,"word":true,"inactive":true,"fields":[)"
            R"({"name":"a","descending":true,"abbreviated":true},{"name":"b"}]},)"
            R"({"name":"bare","fields":[]}]}],)"
            R"("sequences":[{"name":"s","initial":"0","increment":"?","max":"99","cycle":true}]})");
  // A trigger's raw text is its line trimmed of surrounding white space, with the CRC kept even
  // though the model reads no CRC.
  EXPECT_EQ(db.Tables[0].Triggers[0].Raw(),
            R"(TABLE-TRIGGER "WRITE" OVERRIDE PROCEDURE "w.p" CRC "123")");
}

TEST(ParseTest, StatementsBuildTablesInFirstNamedOrder) {
  Database db = MustParse(R"(ADD TABLE "Order"

ADD FIELD "CustNum" OF "Customer" AS integer

UPDATE TABLE "Order"
  LABEL "x"

ADD TABLE "Customer"
  LABEL "first"

ADD TABLE "CUSTOMER"
  DUMP-NAME "cust"

ADD SEQUENCE "s"
DROP FIELD "x" OF "y"
ADD SOMETHING "else"
RENAME TABLE "a" TO "b"
)");
  // The ADD FIELD naming Customer creates that table before its ADD TABLE, which puts Customer
  // second; ADD TABLE "CUSTOMER" then reaches the same entry through the folded name.
  ASSERT_EQ(db.Tables.size(), 2u);
  EXPECT_EQ(db.Tables[0].Name, "Order");
  const Table& c = db.Tables[1];
  EXPECT_EQ(c.Name, "Customer");
  EXPECT_EQ(c.Label, "first");
  EXPECT_EQ(c.DumpName, "cust");
  // Each ADD TABLE overwrites the raw text, so the last one shows, while properties from both
  // statements accumulate.
  EXPECT_EQ(c.Raw(), "ADD TABLE \"CUSTOMER\"\n  DUMP-NAME \"cust\"");
  EXPECT_EQ(c.Fields.size(), 1u);
  EXPECT_EQ(db.Table("customer"), &c);
  EXPECT_EQ(db.Table("ORDER"), &db.Tables[0]);
  EXPECT_EQ(db.Table("Cust"), nullptr);
  // UPDATE TABLE, DROP FIELD, ADD SOMETHING and RENAME TABLE are skipped, and the LABEL under
  // UPDATE TABLE reaches no table.
  EXPECT_EQ(db.Skipped, 4);
  EXPECT_EQ(db.Sequences.size(), 1u);
}

// The raw texts view the one text the database was read from (or, for statements whose lines
// carried trailing blanks or carriage returns, their lines joined), in whatever code page it came,
// and stay readable in an item copied out of a database that is gone.
TEST(ParseTest, RawTextsOutliveTheirDatabase) {
  struct Case {
    const char* Name;
    std::string Text;
    const char* WantField;
    const char* WantTrigger;
  } cases[] = {
      {"line feeds",
       "ADD FIELD \"f\" OF \"t\" AS character\n  LABEL \"l\"\n"
       "  FIELD-TRIGGER \"ASSIGN\" NO-OVERRIDE PROCEDURE \"a.p\" CRC \"?\"\n\n"
       ".\nPSC\ncpstream=UTF-8\n.\n0000000110\n",
       "ADD FIELD \"f\" OF \"t\" AS character\n  LABEL \"l\"\n"
       "  FIELD-TRIGGER \"ASSIGN\" NO-OVERRIDE PROCEDURE \"a.p\" CRC \"?\"",
       "FIELD-TRIGGER \"ASSIGN\" NO-OVERRIDE PROCEDURE \"a.p\" CRC \"?\""},
      {"carriage returns and blanks",
       "ADD FIELD \"f\" OF \"t\" AS character  \r\n  LABEL \"l\"\r\n\r\n"
       "  FIELD-TRIGGER \"ASSIGN\" NO-OVERRIDE PROCEDURE \"a.p\" CRC \"?\" \r\n",
       "ADD FIELD \"f\" OF \"t\" AS character\n  LABEL \"l\"\n"
       "  FIELD-TRIGGER \"ASSIGN\" NO-OVERRIDE PROCEDURE \"a.p\" CRC \"?\"",
       "FIELD-TRIGGER \"ASSIGN\" NO-OVERRIDE PROCEDURE \"a.p\" CRC \"?\""},
      {"decoded from Latin-1",
       "ADD FIELD \"f\" OF \"t\" AS character\n  LABEL \"caf\xe9\"\n\n"
       ".\nPSC\ncpstream=ISO8859-1\n.\n0000000050\n",
       "ADD FIELD \"f\" OF \"t\" AS character\n  LABEL \"caf\xc3\xa9\"", ""},
  };
  // Line feeds alone let a raw text view the source directly. Trailing blanks and carriage returns
  // make the lines non-adjacent, so their joined copy is kept beside the source. Latin-1 input is
  // viewed after decoding.
  for (const Case& c : cases) {
    Field field;
    {
      auto db = ParseOwned(c.Text);
      ASSERT_TRUE(db.ok()) << c.Name << ": " << db.error().message();
      ASSERT_EQ(db->Tables.size(), 1u) << c.Name;
      // The field is copied out and the database destroyed at the block's end, so the Raw calls
      // below rely on the copy keeping the source alive.
      field = db->Tables[0].Fields.at(0);
    }
    EXPECT_EQ(field.Raw(), c.WantField) << c.Name;
    // An empty WantTrigger means the case checks no trigger.
    if (*c.WantTrigger) {
      ASSERT_EQ(field.Triggers.size(), 1u) << c.Name;
      EXPECT_EQ(field.Triggers[0].Raw(), c.WantTrigger) << c.Name;
    }
  }
}

// A .df may be hundreds of megabytes: its reading ends with the call.
TEST(ParseTest, StopsWhenTheContextEnds) {
  std::string text;
  // 5000 statements pass statement 4096, the first at which ParseOwned checks the context.
  for (int i = 0; i < 5000; ++i) text += "ADD SEQUENCE \"s" + std::to_string(i) + "\"\n";
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Before cancel the same context lets the parse run to its end.
  ASSERT_TRUE(ParseOwned(text, ctx).ok());
  cancel();
  auto db = ParseOwned(text, ctx);
  ASSERT_FALSE(db.ok());
  EXPECT_TRUE(db.error().Is(base::ErrCanceled())) << db.error().message();
}

// Only ADD TABLE sets a table's raw text; a table first named by an ADD INDEX has an empty one,
// while the index keeps its own.
TEST(ParseTest, OnlyTableNamedByFieldHasNoRawText) {
  Database db = MustParse("ADD INDEX \"i\" ON \"t\"\n  INDEX-FIELD \"a\"\n");
  ASSERT_EQ(db.Tables.size(), 1u);
  EXPECT_EQ(db.Tables[0].Raw(), "");
  EXPECT_EQ(db.Tables[0].Indexes[0].Raw(), "ADD INDEX \"i\" ON \"t\"\n  INDEX-FIELD \"a\"");
}

TEST(ParseTest, MultiLineTextKeepsLineFeedsAndLineNumbers) {
  // The description spans lines 2 and 3 (with CR LF line ends); the bad statement is on line 6.
  base::Result<Database> db = Parse(
      "ADD TABLE \"t\"\r\n"
      "  DESCRIPTION \"one\r\n"
      "UPDATE TABLE two\"   \r\n"
      "  LABEL \"l\"\r\n"
      "\r\n"
      "ADD INDEX \"i\" OF \"t\"\r\n");
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().message(), "line 6: unexpected ADD INDEX statement");

  Database ok = MustParse(
      "ADD TABLE \"t\"\r\n"
      "  DESCRIPTION \"one\r\n"
      "UPDATE TABLE two\"   \r\n"
      "  LABEL \"l\"\r\n");
  ASSERT_EQ(ok.Tables.size(), 1u);
  // The quoted break reads as a line feed in the value, and the UPDATE TABLE inside the quotes is
  // text, not a statement.
  EXPECT_EQ(ok.Tables[0].Description, "one\nUPDATE TABLE two");
  EXPECT_EQ(ok.Tables[0].Label, "l");
  EXPECT_EQ(ok.Skipped, 0);
  // The raw text joins lines with bare line feeds and drops trailing blanks and carriage returns,
  // but keeps the carriage return inside the quotes.
  EXPECT_EQ(ok.Tables[0].Raw(),
            "ADD TABLE \"t\"\n  DESCRIPTION \"one\r\nUPDATE TABLE two\"\n  LABEL \"l\"");
}

TEST(ParseTest, MalformedStatementsStopTheParse) {
  struct Case {
    const char* Text;
    const char* Message;
  } cases[] = {
      {"ADD FIELD \"f\" ON \"t\" AS integer\n", "line 1: unexpected ADD FIELD statement"},
      {"ADD TABLE \"t\"\n\nADD FIELD \"f\" OF \"t\" integer\n",
       "line 3: unexpected ADD FIELD statement"},
      {"ADD FIELD \"f\" OF\n", "line 1: unexpected ADD FIELD statement"},
      {"\n\n\n\n\n\n\n\n\n\n\nADD INDEX \"i\" OF \"t\"\n  UNIQUE\n",
       "line 12: unexpected ADD INDEX statement"},
      {"ADD INDEX \"i\"\n", "line 1: unexpected ADD INDEX statement"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.Text);
    base::Result<Database> db = Parse(tc.Text);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().message(), tc.Message);
  }
}

TEST(ParseTest, TrailerEndsTheStatements) {
  struct Case {
    const char* Name;
    std::string Text;
    size_t Tables;
    // Each case sets whether the trailer is honoured. Text after the byte count is never read.
    // Settings match case-insensitively, but cpstream with a blank before = is not taken, so 1252
    // wins. A trailer without settings gives an empty code page. One cut short before its count
    // reads as statements.
    const char* CodePage;
  } cases[] = {
      {"text after the count is not read",
       "ADD TABLE \"a\"\n\n.\r\nPSC\r\ncpstream=ISO8859-1\r\nfoo=bar\r\n.\r\n0000000016  \nADD "
       "TABLE \"b\"\n",
       1, "ISO8859-1"},
      {"the last cpstream wins, its name touching the =",
       "ADD TABLE \"a\"\n.\nPSC\nCPSTREAM=1252\ncpstream =ibm850\n.\n0000000000\n", 1, "1252"},
      {"a trailer without settings", "ADD TABLE \"a\"\n.\nPSC\n.\n0000000000\n", 1, ""},
      {"an incomplete trailer is statements", "ADD TABLE \"a\"\n.\nPSC\n\nADD TABLE \"b\"\n", 2,
       ""},
      // A description whose lines look like a trailer does not end the schema.
      {"a trailer inside quotes is text",
       "ADD TABLE \"a\"\n  DESCRIPTION \"notes:\n.\nPSC\ncpstream=ibm850\n.\n0000000001\nend\"\n\n"
       "ADD TABLE \"b\"\n.\nPSC\ncpstream=UTF-8\n.\n0000000099\n",
       2, "UTF-8"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.Name);
    Database db = MustParse(tc.Text);
    EXPECT_EQ(db.Tables.size(), tc.Tables);
    EXPECT_EQ(db.CodePage, tc.CodePage);
  }
  Database quoted = MustParse(cases[4].Text);
  // The description keeps the trailer-like lines verbatim, and only the trailer after table b sets
  // the code page.
  EXPECT_EQ(quoted.Tables[0].Description, "notes:\n.\nPSC\ncpstream=ibm850\n.\n0000000001\nend");
}

TEST(ParseTest, LineBeginningWithBlankBeforeAnyStatementIsAStatement) {
  Database db = MustParse("  ADD TABLE \"a\"\n  LABEL \"x\"\nADD TABLE \"b\"\n");
  ASSERT_EQ(db.Tables.size(), 2u);
  // The leading blank does not make the first line a property: it still opens statement a, and the
  // indented line that follows becomes a's LABEL.
  EXPECT_EQ(db.Tables[0].Label, "x");
}

TEST(ParseTest, TokensSplitAtQuotes) {
  // A quote right after unquoted characters opens a new token; so do characters after a closing
  // quote; an unclosed quote runs to the end of the text.
  Database db = MustParse("ADD FIELD\"x\"OF t AS integer\nADD TABLE \"open\n  LABEL \"x\"\n");
  ASSERT_EQ(db.Tables.size(), 2u) << Json(db);
  // ADD FIELD"x"OF splits into ADD, FIELD, x and OF, so field x joins table t even though t is
  // unquoted.
  EXPECT_EQ(db.Tables[0].Name, "t");
  EXPECT_EQ(db.Tables[0].Fields[0].Name, "x");
  // The quote before open closes at the quote before x, so the name spans the line feed; the quote
  // after x then runs to the end.
  EXPECT_EQ(db.Tables[1].Name, "open\n  LABEL ");
}

}  // namespace
}  // namespace vexo::schema
