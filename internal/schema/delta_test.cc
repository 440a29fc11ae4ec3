/*
 * Checks Delta's exact output on small hand-written .df texts, most of them edits of one customer
 * schema: the statements and their order, the count, the JSON shape, and the Manual, NotDropped
 * and Warnings lists. Edit derives a second schema by replacing substrings of a text, and DeltaOf
 * parses both texts and runs Delta. Body checks the trailer and that the output parses, then
 * returns only the statements, so each test can compare them as plain text.
 */
#include "internal/schema/delta.h"

#include <gtest/gtest.h>

#include "internal/schema/parse.h"
#include "internal/schema/testkit.h"

namespace vexo::schema {
namespace {

using testkit::Json;
using testkit::MustParse;

// The delta's text without its trailer, after checking that the trailer states where "PSC" begins
// and that the text reads back.
std::string Body(const DeltaDF& d) {
  // psc is the offset of the last line holding PSC, and the trailer's final line must state it as
  // ten zero-padded digits. For a one-statement sequence delta of 48 bytes before PSC, that line
  // is 0000000048.
  size_t psc = d.DF.rfind("\nPSC\n") + 1;
  char count[16];
  std::snprintf(count, sizeof count, "%010zu\n", psc);
  EXPECT_EQ(d.DF.substr(psc), std::string("PSC\ncpstream=UTF-8\n.\n") + count);
  base::Result<Database> again = Parse(d.DF);
  EXPECT_TRUE(again.ok()) << again.error().message();
  // Cutting at psc - 2 removes the ".\n" before PSC, so the body ends with the blank line after
  // its last statement. With psc 48, the first 46 bytes remain.
  return d.DF.substr(0, psc - 2);
}

// The defaults are the cautious modes: nothing is dropped, and new indexes are added active.
DeltaDF DeltaOf(const std::string& first, const std::string& second, bool allow_drops = false,
                bool inactive_indexes = false) {
  return Delta(MustParse(first), MustParse(second), allow_drops, inactive_indexes);
}

// The base schema is one table with area, label, description and a CREATE trigger, three fields, a
// unique primary index on CustNum and a second index on Name, and one sequence. It ends in a blank
// line so appended statements start cleanly.
const char* const kCustomerDf = R"df(ADD TABLE "Customer"
  AREA "Data"
  LABEL "Customer"
  DESCRIPTION "People who buy"
  TABLE-TRIGGER "CREATE" NO-OVERRIDE PROCEDURE "crcust.p" CRC "?"

ADD FIELD "CustNum" OF "Customer" AS integer
  FORMAT ">>>>9"
  INITIAL "0"
  LABEL "Cust Num"
  ORDER 10

ADD FIELD "Name" OF "Customer" AS character
  FORMAT "x(30)"
  INITIAL ""
  LABEL "Name"
  ORDER 20

ADD FIELD "Region" OF "Customer" AS character
  FORMAT "x(8)"
  INITIAL ""
  ORDER 30

ADD INDEX "CustNum" ON "Customer"
  AREA "Index"
  UNIQUE
  PRIMARY
  INDEX-FIELD "CustNum" ASCENDING

ADD INDEX "Name" ON "Customer"
  AREA "Index"
  INDEX-FIELD "Name" ASCENDING

ADD SEQUENCE "NextCustNum"
  INITIAL 1
  INCREMENT 1
  CYCLE-ON-LIMIT no
  MIN-VAL 1
  MAX-VAL ?

)df";

// kCustomerDf with `from` replaced by `to` (each must occur).
std::string Edit(std::string text, const std::vector<std::pair<std::string, std::string>>& edits) {
  // Each edit replaces only the first occurrence, in the given order, so later edits see the text
  // earlier ones made. A missing `from` fails the test and leaves the text as it was.
  for (const auto& [from, to] : edits) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// Empty lists are left out of the JSON, so an identical result shows only three keys.
TEST(DeltaTest, IdenticalSchemasGiveNothing) {
  DeltaDF d = DeltaOf(kCustomerDf, kCustomerDf, true, true);
  EXPECT_EQ(Json(d), R"j({"identical":true,"df":"","statements":0})j");
  // Layout and properties the reader does not take in don't count.
  d = DeltaOf(kCustomerDf, Edit(kCustomerDf, {{"  ORDER 10\n", "\tORDER 10\n  POSITION 2\n"}}));
  EXPECT_TRUE(d.Identical);
}

// Only the changed property is written. The statement is followed by a blank line, a "." line and
// the PSC trailer.
TEST(DeltaTest, SequenceChangeIsOneStatementWithItsCount) {
  DeltaDF d = DeltaOf(kCustomerDf, Edit(kCustomerDf, {{"INITIAL 1\n", "INITIAL 1000\n"}}));
  EXPECT_EQ(d.DF,
            "UPDATE SEQUENCE \"NextCustNum\"\n"
            "  INITIAL 1000\n"
            "\n"
            ".\n"
            "PSC\n"
            "cpstream=UTF-8\n"
            ".\n"
            "0000000048\n");
  EXPECT_EQ(d.Statements, 1);
  EXPECT_FALSE(d.Identical);

  // Four sequence properties change at once and share one UPDATE SEQUENCE, with ? written bare as
  // in the input.
  d = DeltaOf(kCustomerDf,
              Edit(kCustomerDf, {{"INCREMENT 1\n  CYCLE-ON-LIMIT no\n  MIN-VAL 1\n  MAX-VAL ?",
                                  "INCREMENT ?\n  CYCLE-ON-LIMIT yes\n  MIN-VAL 0\n  MAX-VAL 5"}}));
  EXPECT_EQ(Body(d),
            "UPDATE SEQUENCE \"NextCustNum\"\n  INCREMENT ?\n  CYCLE-ON-LIMIT yes\n  MIN-VAL 0\n"
            "  MAX-VAL 5\n\n");
}

TEST(DeltaTest, RemovedItemsAreDroppedOnlyWhenAllowed) {
  const std::string first =
      std::string(kCustomerDf) + "ADD TABLE \"Old\"\n\nADD SEQUENCE \"s\"\n\n";
  const std::string second = Edit(
      kCustomerDf,
      {{"ADD FIELD \"Region\" OF \"Customer\" AS character\n  FORMAT \"x(8)\"\n  INITIAL \"\"\n  "
        "ORDER 30\n",
        ""},
       {"ADD INDEX \"Name\" ON \"Customer\"\n  AREA \"Index\"\n  INDEX-FIELD \"Name\" ASCENDING\n",
        ""},
       {"LABEL \"Customer\"", "LABEL \"Client\""}});

  // Without drops only the label update is written. NotDropped lists tables, then indexes before
  // fields, then sequences.
  DeltaDF kept = DeltaOf(first, second);
  EXPECT_EQ(
      Json(kept),
      R"j({"identical":false,"df":"UPDATE TABLE \"Customer\"\n  LABEL \"Client\"\n\n.\nPSC\ncpstream=UTF-8\n.\n0000000044\n",)j"
      R"j("statements":1,"notDropped":["table Old","index Customer.Name","field Customer.Region","sequence s"]})j");

  // With drops, removed tables are dropped before any table update, and an index is dropped before
  // a field. The count, 5, is one per statement.
  DeltaDF dropped = DeltaOf(first, second, true);
  EXPECT_EQ(Body(dropped),
            "DROP TABLE \"Old\"\n\n"
            "UPDATE TABLE \"Customer\"\n  LABEL \"Client\"\n\n"
            "DROP INDEX \"Name\" ON \"Customer\"\n\n"
            "DROP FIELD \"Region\" OF \"Customer\"\n\n"
            "DROP SEQUENCE \"s\"\n\n");
  EXPECT_EQ(dropped.Statements, 5);
  EXPECT_TRUE(dropped.NotDropped.empty());

  // Only a table to drop: no statement, but not identical either.
  DeltaDF only = DeltaOf(first, kCustomerDf);
  EXPECT_EQ(
      Json(only),
      R"j({"identical":false,"df":"","statements":0,"notDropped":["table Old","sequence s"]})j");
}

// The input uses CRLF; the output uses LF, even inside the quoted description. INACTIVE is not
// added to indexes of a new table, although inactive_indexes is set.
TEST(DeltaTest, NewTableIsCopiedWhole) {
  const std::string added =
      "ADD TABLE \"Item\"\r\n  AREA \"Items\"\r\n  DESCRIPTION \"two\r\nlines\"\r\n\r\n"
      "ADD FIELD \"ItemNum\" OF \"Item\" AS integer\r\n  FORMAT \"9\"\r\n\r\n"
      "ADD INDEX \"ItemNum\" ON \"Item\"\r\n  AREA \"Item Index\"\r\n  UNIQUE\r\n"
      "  PRIMARY\r\n  INDEX-FIELD \"ItemNum\" ASCENDING\r\n\r\n"
      "ADD INDEX \"Second\" ON \"Item\"\r\n  AREA \"Index\"\r\n  INDEX-FIELD \"ItemNum\"\r\n";
  DeltaDF d = DeltaOf(kCustomerDf, std::string(kCustomerDf) + added, false, true);
  EXPECT_EQ(Body(d),
            "ADD TABLE \"Item\"\n  AREA \"Items\"\n  DESCRIPTION \"two\nlines\"\n\n"
            "ADD FIELD \"ItemNum\" OF \"Item\" AS integer\n  FORMAT \"9\"\n\n"
            "ADD INDEX \"ItemNum\" ON \"Item\"\n  AREA \"Item Index\"\n  UNIQUE\n  PRIMARY\n"
            "  INDEX-FIELD \"ItemNum\" ASCENDING\n\n"
            "ADD INDEX \"Second\" ON \"Item\"\n  AREA \"Index\"\n  INDEX-FIELD \"ItemNum\"\n\n");
  // The areas are listed once each, in sorted order, not in the order they appear in the input.
  EXPECT_EQ(d.Warnings, std::vector<std::string>{
                            "storage areas used by new tables and indexes, which must exist in the "
                            "target database: Index, Item Index, Items"});
}

// The FORMAT edit also changes CustNum, yet nothing is written for it. A field whose type or
// extent changes gets only the Manual sentence.
TEST(DeltaTest, TypeOrExtentChangesAreManual) {
  DeltaDF d = DeltaOf(
      kCustomerDf, Edit(kCustomerDf, {{"\"CustNum\" OF \"Customer\" AS integer",
                                       "\"CustNum\" OF \"Customer\" AS int64"},
                                      {"  FORMAT \">>>>9\"", "  FORMAT \">>>>>>9\""},
                                      {"  FORMAT \"x(8)\"\n", "  FORMAT \"x(8)\"\n  EXTENT 5\n"}}));
  EXPECT_EQ(
      Json(d),
      R"j({"identical":false,"df":"","statements":0,"manual":[)j"
      R"j("Customer.CustNum: int64 instead of integer: a field's data type or extent can't change in place; add a new field, copy the data, then drop the old one",)j"
      R"j("Customer.Region: character extent 5 instead of character: a field's data type or extent can't change in place; add a new field, copy the data, then drop the old one"]})j");
}

// Properties are written in a fixed order (FORMAT, INITIAL, LABEL, DESCRIPTION, MANDATORY)
// whatever their order in the input. A removed LABEL is written as ?.
TEST(DeltaTest, ChangedFieldPropertiesAreUpdated) {
  DeltaDF d = DeltaOf(
      kCustomerDf,
      Edit(kCustomerDf,
           {{"  INITIAL \"\"\n  LABEL", "  INITIAL ?\n  LABEL"},
            {"  LABEL \"Name\"\n", "  DESCRIPTION \"\"\"Full\"\" name\"\n  MANDATORY\n"},
            {"  FORMAT \"x(30)\"", "  FORMAT \"x(40)\""},
            {"  INITIAL \"0\"",
             "  INITIAL \"\"\n  DECIMALS 2\n  CASE-SENSITIVE\n  VIEW-AS \"VIEW-AS FILL-IN\""}}));
  EXPECT_EQ(
      Body(d),
      "UPDATE FIELD \"CustNum\" OF \"Customer\"\n  INITIAL \"\"\n  DECIMALS 2\n  CASE-SENSITIVE\n"
      "  VIEW-AS \"VIEW-AS FILL-IN\"\n\n"
      "UPDATE FIELD \"Name\" OF \"Customer\"\n  FORMAT \"x(40)\"\n  INITIAL ?\n  LABEL ?\n"
      "  DESCRIPTION \"\"\"Full\"\" name\"\n  MANDATORY\n\n");

  // Back again: empty texts are ? or "" by property, flags are NOT- words.
  d = DeltaOf(
      Edit(kCustomerDf, {{"  LABEL \"Name\"\n",
                          "  DESCRIPTION \"d\"\n  HELP \"h\"\n  MANDATORY\n  CASE-SENSITIVE\n  "
                          "COLUMN-LABEL \"c\"\n  VALEXP \"v\"\n  VALMSG \"m\"\n"}}),
      Edit(kCustomerDf, {{"  LABEL \"Name\"\n", ""}}));
  // COLUMN-LABEL, VALEXP and VALMSG go back to ?, while HELP and DESCRIPTION go back to "".
  EXPECT_EQ(
      Body(d),
      "UPDATE FIELD \"Name\" OF \"Customer\"\n  COLUMN-LABEL ?\n  HELP \"\"\n  DESCRIPTION \"\"\n"
      "  NOT-MANDATORY\n  NOT-CASE-SENSITIVE\n  VALEXP ?\n  VALMSG ?\n\n");
}

// Properties and triggers go in separate UPDATE TABLE statements. Changed and added triggers
// follow the second side's order, and the removed DELETE trigger comes last, written with DELETE
// in place of a procedure.
TEST(DeltaTest, TablePropertiesAndTriggersAreTwoStatements) {
  DeltaDF d =
      DeltaOf(Edit(kCustomerDf, {{"  TABLE-TRIGGER",
                                  "  TABLE-TRIGGER \"DELETE\" NO-OVERRIDE PROCEDURE \"del.p\" CRC "
                                  "\"1\"\n  TABLE-TRIGGER"}}),
              Edit(kCustomerDf, {{"  LABEL \"Customer\"\n  DESCRIPTION \"People who buy\"\n",
                                  "  DESCRIPTION \"\"\n  DUMP-NAME \"cust\"\n  HIDDEN\n  FROZEN\n"},
                                 {"NO-OVERRIDE PROCEDURE \"crcust.p\" CRC \"?\"",
                                  "OVERRIDE PROCEDURE \"crcust.p\"   CRC \"77\"\n  TABLE-TRIGGER "
                                  "\"WRITE\" NO-OVERRIDE PROCEDURE \"w.p\""}}));
  // The CRC text is copied as written, three spaces included.
  EXPECT_EQ(Body(d),
            "UPDATE TABLE \"Customer\"\n  LABEL ?\n  DESCRIPTION \"\"\n  DUMP-NAME \"cust\"\n  "
            "HIDDEN\n  FROZEN\n\n"
            "UPDATE TABLE \"Customer\"\n  TABLE-TRIGGER \"CREATE\" OVERRIDE PROCEDURE \"crcust.p\" "
            "  CRC \"77\"\n"
            "  TABLE-TRIGGER \"WRITE\" NO-OVERRIDE PROCEDURE \"w.p\"\n  TABLE-TRIGGER \"DELETE\" "
            "DELETE\n\n");

  // Only a trigger's CRC differs: nothing to write.
  EXPECT_TRUE(DeltaOf(kCustomerDf, Edit(kCustomerDf, {{"CRC \"?\"", "CRC \"5\""}})).Identical);
}

TEST(DeltaTest, AreaChangeIsManual) {
  // A table whose area differs gets only a Manual sentence and no statement.
  DeltaDF d = DeltaOf(kCustomerDf, Edit(kCustomerDf, {{"AREA \"Data\"", "AREA \"Data2\""}}));
  EXPECT_EQ(
      Json(d),
      R"j({"identical":false,"df":"","statements":0,"manual":["Customer: area Data2 instead of Data (move it with proutil tablemove)"]})j");
  // An area on one side only is nothing to report.
  EXPECT_TRUE(DeltaOf(kCustomerDf, Edit(kCustomerDf, {{"  AREA \"Data\"\n", ""}})).Identical);
}

// Flipping one key column's direction changes the key. The old index is renamed aside, the new one
// is added without PRIMARY, made primary, and then the old one is dropped. The drop is written
// even though drops are not allowed, since the index itself is kept.
TEST(DeltaTest, IndexWithNewKeyIsRebuiltUnderItsName) {
  const std::string second =
      Edit(kCustomerDf,
           {{"  INDEX-FIELD \"CustNum\" ASCENDING", "  INDEX-FIELD \"CustNum\" DESCENDING"}});
  const std::string want =
      "RENAME INDEX \"CustNum\" TO \"vexo-old-CustNum\" ON \"Customer\"\n\n"
      "ADD INDEX \"CustNum\" ON \"Customer\"\n  AREA \"Index\"\n  UNIQUE\n  INDEX-FIELD "
      "\"CustNum\" DESCENDING\n\n"
      "UPDATE PRIMARY INDEX \"CustNum\" ON \"Customer\"\n\n"
      "DROP INDEX \"vexo-old-CustNum\" ON \"Customer\"\n\n";
  DeltaDF d = DeltaOf(kCustomerDf, second);
  EXPECT_EQ(Body(d), want);
  // inactive_indexes is off, so the rebuild is warned about as a build under lock.
  EXPECT_EQ(d.Warnings,
            (std::vector<std::string>{
                "Customer: index CustNum is built while the .df loads, the table locked; on a "
                "large table, use inactiveIndexes and proutil idxbuild",
                "storage areas used by new tables and indexes, which must exist in the "
                "target database: Index"}));

  // The temporary name must not be one the table already uses.
  const std::string clash =
      "ADD INDEX \"vexo-old-custnum\" ON \"Customer\"\n  INDEX-FIELD \"Region\"\n\n";
  d = DeltaOf(std::string(kCustomerDf) + clash, second + clash);
  EXPECT_EQ(Body(d).substr(0, Body(d).find("\n\n")),
            "RENAME INDEX \"CustNum\" TO \"vexo-old-CustNum-2\" ON \"Customer\"");
  EXPECT_NE(Body(d).find("DROP INDEX \"vexo-old-CustNum-2\" ON \"Customer\"\n"), std::string::npos);
}

TEST(DeltaTest, NewIndexesOfExistingTables) {
  const std::string second =
      std::string(kCustomerDf) +
      "ADD INDEX \"Region\" ON \"Customer\"\n  INDEX-FIELD \"Region\"\n\n"
      "ADD INDEX \"Both\" ON \"Customer\"\n  DESCRIPTION \"PRIMARY\n  primary\"\n"
      "  INDEX-FIELD \"Region\"\n  INDEX-FIELD \"Name\"\n";
  // Both new indexes of the table share one warning, which names them in order.
  DeltaDF active = DeltaOf(kCustomerDf, second);
  // The description holds PRIMARY inside quotes, which is copied as text and does not make the
  // index primary.
  EXPECT_EQ(Body(active),
            "ADD INDEX \"Region\" ON \"Customer\"\n  INDEX-FIELD \"Region\"\n\n"
            "ADD INDEX \"Both\" ON \"Customer\"\n  DESCRIPTION \"PRIMARY\n  primary\"\n"
            "  INDEX-FIELD \"Region\"\n  INDEX-FIELD \"Name\"\n\n");
  EXPECT_EQ(active.Warnings,
            std::vector<std::string>{
                "Customer: index Region, Both is built while the .df loads, the table "
                "locked; on a large table, use inactiveIndexes and proutil idxbuild"});

  DeltaDF inactive = DeltaOf(kCustomerDf, second, false, true);
  // INACTIVE goes right after the ADD INDEX line. With nothing built during the load, no warning
  // is given.
  EXPECT_EQ(Body(inactive),
            "ADD INDEX \"Region\" ON \"Customer\"\n  INACTIVE\n  INDEX-FIELD \"Region\"\n\n"
            "ADD INDEX \"Both\" ON \"Customer\"\n  INACTIVE\n  DESCRIPTION \"PRIMARY\n  primary\"\n"
            "  INDEX-FIELD \"Region\"\n  INDEX-FIELD \"Name\"\n\n");
  EXPECT_TRUE(inactive.Warnings.empty());
}

TEST(DeltaTest, NewPrimaryIndexIsAddedThenMadePrimary) {
  const std::string second =
      Edit(kCustomerDf, {{"  UNIQUE\n  PRIMARY\n", "  UNIQUE\n"}}) +
      "ADD INDEX \"Main\" ON \"Customer\"\n  UNIQUE\n  PRIMARY\n  INDEX-FIELD \"Name\"\n\n";
  // The new primary index is written without INACTIVE, although inactive_indexes is set. The old
  // primary loses the flag through UPDATE PRIMARY, with no statement of its own.
  DeltaDF d = DeltaOf(kCustomerDf, second, false, true);
  EXPECT_EQ(Body(d),
            "ADD INDEX \"Main\" ON \"Customer\"\n  UNIQUE\n  INDEX-FIELD \"Name\"\n\n"
            "UPDATE PRIMARY INDEX \"Main\" ON \"Customer\"\n\n");
}

TEST(DeltaTest, IndexActivity) {
  const std::string inactive =
      Edit(kCustomerDf, {{"  INDEX-FIELD \"Name\"", "  INACTIVE\n  INDEX-FIELD \"Name\""}});
  DeltaDF off = DeltaOf(kCustomerDf, inactive);
  // Deactivating is a statement; the index is named with OF here, not ON.
  EXPECT_EQ(Body(off), "UPDATE INACTIVE INDEX \"Name\" OF \"Customer\"\n\n");

  // Reactivating and changing an index's description can't be written, so both become Manual
  // sentences and no statement is written.
  DeltaDF on = DeltaOf(
      inactive, Edit(kCustomerDf,
                     {{"  INDEX-FIELD \"Name\"", "  DESCRIPTION \"x\"\n  INDEX-FIELD \"Name\""}}));
  EXPECT_EQ(
      Json(on),
      R"j({"identical":false,"df":"","statements":0,"manual":["Customer.Name: active instead of inactive (build it with proutil idxbuild)",)j"
      R"j("Customer.Name: description changed (a .df can only change it by building the index again)"]})j");
}

// The hints come in both modes, the table's before the field's, whether or not the removals are
// written as drops.
TEST(DeltaTest, RemovedAndAddedItemsMayBeRenames) {
  const std::string second =
      Edit(kCustomerDf, {{"\"Region\" OF \"Customer\"", "\"Area\" OF \"Customer\""}}) +
      "ADD TABLE \"Client\"\n\n";
  const std::string first = std::string(kCustomerDf) + "ADD TABLE \"Clients\"\n\n";
  for (bool allow_drops : {false, true}) {
    DeltaDF d = DeltaOf(first, second, allow_drops);
    EXPECT_EQ(d.Warnings,
              (std::vector<std::string>{
                  "table Clients removed and Client added: if it's a rename, write RENAME "
                  "TABLE instead, to keep the data",
                  "Customer: field Region removed and Area added: if it's a rename, write "
                  "RENAME FIELD instead, to keep the data"}))
        << allow_drops;
  }
}

// Rules that the rows already in a table may break: the delta is written, and the warning
// says what to check before loading it. New tables have no rows, so they get no such warning.
TEST(DeltaTest, WarnsOfNewRulesThatExistingRowsMayBreak) {
  const char* const kMandatory =
      "Customer: field Name made mandatory: existing rows that hold the unknown value (?) there "
      "don't meet it; fill them before loading the .df";
  const char* const kNewMandatory =
      "Customer: mandatory field Phone added: existing rows take its initial value, which must "
      "not be the unknown value (?)";
  const char* const kUnique =
      "Customer: unique index Name added: existing rows that share a key make its build fail; "
      "remove the duplicates before loading the .df";
  const std::string phone =
      "ADD FIELD \"Phone\" OF \"Customer\" AS character\n  FORMAT \"x(20)\"\n  MANDATORY\n\n";
  struct Case {
    const char* Label;
    std::string First, Second;
    std::vector<std::string> Want;
  } cases[] = {
      {"field made mandatory",
       kCustomerDf,
       Edit(kCustomerDf, {{"  LABEL \"Name\"\n", "  LABEL \"Name\"\n  MANDATORY\n"}}),
       {kMandatory}},
      {"mandatory no more",
       Edit(kCustomerDf, {{"  LABEL \"Name\"\n", "  LABEL \"Name\"\n  MANDATORY\n"}}),
       kCustomerDf,
       {}},
      {"mandatory field added", kCustomerDf, std::string(kCustomerDf) + phone, {kNewMandatory}},
      {"optional field added",
       kCustomerDf,
       std::string(kCustomerDf) + "ADD FIELD \"Phone\" OF \"Customer\" AS character\n\n",
       {}},
      {"index made unique",
       kCustomerDf,
       Edit(kCustomerDf, {{"  INDEX-FIELD \"Name\"", "  UNIQUE\n  INDEX-FIELD \"Name\""}}),
       {kUnique}},
      {"unique key moved to other fields",
       kCustomerDf,
       Edit(kCustomerDf, {{"  INDEX-FIELD \"CustNum\" ASCENDING", "  INDEX-FIELD \"Region\""}}),
       {"Customer: unique index CustNum added: existing rows that share a key make its build "
        "fail; remove the duplicates before loading the .df"}},
      // A unique key that keeps every field of the unique key it replaces can't find duplicates.
      {"unique key widened",
       kCustomerDf,
       Edit(kCustomerDf,
            {{"  INDEX-FIELD \"CustNum\" ASCENDING",
              "  INDEX-FIELD \"CustNum\" ASCENDING\n  INDEX-FIELD \"Name\" ASCENDING"}}),
       {}},
      {"new table", "", std::string(kCustomerDf) + phone, {}},
  };
  // The storage area warning is filtered out so each case compares only its rule warnings. Every
  // case must still write at least one statement.
  for (const Case& c : cases) {
    DeltaDF d = DeltaOf(c.First, c.Second, false, true);
    std::vector<std::string> got;
    for (const std::string& w : d.Warnings) {
      if (!w.starts_with("storage areas")) got.push_back(w);
    }
    EXPECT_EQ(got, c.Want) << c.Label;
    EXPECT_GT(d.Statements, 0) << c.Label;
  }
}

TEST(DeltaTest, NamesAreQuotedWithQuotesDoubled) {
  const std::string first =
      "ADD TABLE \"a\"\"b\"\n  LABEL \"x\"\n\nADD FIELD \"f\"\"g\" OF \"a\"\"b\" AS integer\n";
  const std::string second =
      "ADD TABLE \"A\"\"B\"\n  LABEL \"y\"\n\nADD FIELD \"f\"\"g\" OF \"a\"\"b\" AS integer\n  "
      "LABEL \"l\"\n";
  // The table's name differs only in case, which is not a rename. Both statements use the second
  // side's spelling, even in the field's OF clause, which read "a""b".
  DeltaDF d = DeltaOf(first, second);
  EXPECT_EQ(Body(d),
            "UPDATE TABLE \"A\"\"B\"\n  LABEL \"y\"\n\n"
            "UPDATE FIELD \"f\"\"g\" OF \"A\"\"B\"\n  LABEL \"l\"\n\n");
}

TEST(DeltaTest, CopiedTextCannotAddStatements) {
  // A sequence value read from a quoted token is written quoted, not as bare lines of its own.
  DeltaDF d = DeltaOf(kCustomerDf,
                      Edit(kCustomerDf, {{"MAX-VAL ?", "MAX-VAL \"9\n\nDROP TABLE Customer\""}}));
  EXPECT_EQ(Body(d), "UPDATE SEQUENCE \"NextCustNum\"\n  MAX-VAL \"9\n\nDROP TABLE Customer\"\n\n");
  Database again = MustParse(d.DF);
  EXPECT_EQ(again.Skipped, 1);

  // A statement cut off inside quotes is closed, so that the trailer stays a trailer.
  d = DeltaOf(kCustomerDf, std::string(kCustomerDf) + "ADD SEQUENCE \"cut\n  INITIAL 5");
  EXPECT_EQ(Body(d), "ADD SEQUENCE \"cut\n  INITIAL 5\"\n\n");
  EXPECT_EQ(MustParse(d.DF).CodePage, "UTF-8");
}

}  // namespace
}  // namespace vexo::schema
